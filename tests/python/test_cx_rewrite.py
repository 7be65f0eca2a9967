"""The local CX rewrite: same product, never longer, on the graph's edges, and shortest wherever
the whole circuit is one block."""
import random
from collections import deque

import pytest

from velkor_tandu_ai_local_transpiler._cx_rewrite import CxRewriter, _distances
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph


def product(gates, n):
    """Row masks of the identity after the row operations `gates` (row t ^= row c) in order."""
    rows = [1 << r for r in range(n)]
    for c, t in gates:
        rows[t] ^= rows[c]
    return rows


def exact_distance(rows, n, edges):
    """Breadth-first search from the identity, written out plainly."""
    moves = [(a, b) for e in edges for a, b in (e, e[::-1])]
    start, goal = tuple(1 << r for r in range(n)), tuple(rows)
    seen, todo = {start: 0}, deque([start])
    while todo:
        state = todo.popleft()
        if state == goal:
            return seen[state]
        for c, t in moves:
            nxt = list(state)
            nxt[t] ^= nxt[c]
            nxt = tuple(nxt)
            if nxt not in seen:
                seen[nxt] = seen[state] + 1
                todo.append(nxt)
    raise AssertionError("unreachable")


def test_distance_tables_reach_the_whole_group():
    # |GL(3, 2)| = 168 and |GL(4, 2)| = 20,160: a connected graph's CX gates generate all of it.
    assert int((_distances(3, ((0, 1), (1, 2))) != 255).sum()) == 168
    for star_or_path in (((0, 1), (0, 2), (0, 3)), ((0, 1), (1, 2), (2, 3))):
        assert int((_distances(4, star_or_path) != 255).sum()) == 20160


@pytest.mark.parametrize("n, edges", [
    (3, [(0, 1), (1, 2)]),
    (4, [(1, 0), (0, 3), (3, 2)]),          # a path, not in label order
    (4, [(3, 0), (3, 1), (3, 2)]),          # a star
    (4, [(0, 1), (1, 2), (2, 3), (3, 0)]),  # a ring: the tables are not only for trees
])
def test_a_circuit_on_at_most_four_qubits_becomes_shortest(n, edges):
    """All its gates are one block, so the rewrite is an exact synthesis of the product."""
    rewriter = CxRewriter(n, edges)
    undirected = {tuple(sorted(e)) for e in edges}
    rng = random.Random(3)
    for length in (0, 1, 2, 5, 12, 30):
        gates = [rng.choice(edges)[::rng.choice((1, -1))] for _ in range(length)]
        out = rewriter.rewrite(gates)
        assert product(out, n) == product(gates, n)
        assert all(tuple(sorted(g)) in undirected for g in out)
        assert len(out) == exact_distance(product(gates, n), n, undirected)


@pytest.mark.parametrize("model_id", [5, 9, 19, 26])
def test_rewrites_keep_the_product_on_the_model_graphs(model_id):
    graph = linear_function_graph(model_id)
    n, edges = graph.num_qubits, graph.directed_edges()
    rewriter = CxRewriter(n, graph.edges)
    rng = random.Random(model_id)
    shorter = 0
    for _ in range(40):
        gates = [rng.choice(edges) for _ in range(rng.randrange(1, 80))]
        before = list(gates)
        out = rewriter.rewrite(gates)
        assert gates == before
        assert product(out, n) == product(gates, n)
        assert len(out) <= len(gates) and all(tuple(sorted(g)) in graph.edge_set() for g in out)
        shorter += len(out) < len(gates)
    assert shorter > 20  # random walks are full of local slack


@pytest.mark.parametrize("gates, length", [
    # A twin past gates that share its control or touch other qubits: both go.
    ([(1, 2), (1, 0), (3, 4), (1, 2)], 2),
    # A twin behind a gate that does not commute with it: nothing to do.
    ([(1, 2), (2, 3), (1, 2)], 3),
    # Six gates that swap qubits 0 and 1 twice.
    ([(0, 1), (1, 0), (0, 1)] * 2, 0),
    # The pair in the middle cancels, then the outer twins meet.
    ([(2, 1), (4, 3), (1, 0), (1, 0), (2, 1)], 1),
    # A block that gathers only by moving gates to the right: found by the reverse scan.
    ([(1, 2), (3, 4), (2, 1), (1, 0), (1, 2), (2, 1)], 5),
])
def test_fixtures_on_a_path(gates, length):
    out = CxRewriter(5, [(i, i + 1) for i in range(4)]).rewrite(gates)
    assert len(out) == length and product(out, 5) == product(gates, 5)


def test_engine_gates_keep_their_other_gates_as_barriers():
    """In a Clifford or Pauli-network engine's gate list a one-qubit gate stays where it is and no
    cx touching its qubit passes it; the circuit's Clifford is unchanged."""
    from qiskit.quantum_info import Clifford

    from velkor_tandu_ai_local_transpiler.clifford import gates_to_circuit

    path = CxRewriter(4, [(0, 1), (1, 2), (2, 3)])
    cx01, h = ("cx", (0, 1), (0, 0)), ("h", (1, 0), (0, 0))
    assert path.rewrite_engine_gates([cx01, h, cx01]) == [cx01, h, cx01]
    h3 = ("h", (3, 0), (0, 0))
    assert path.rewrite_engine_gates([cx01, h3, cx01]) == [h3]
    for bad in (("cx", (1, -1), (0, 0)), ("cx", (2, 2), (0, 0)), ("cx", (0, 4), (0, 0)), ("s", (7, 0), (0, 0)),
                ("h", ("x", 0), (0, 0)), ("h", (), (0, 0))):
        assert path.rewrite_engine_gates([cx01, h3, cx01, bad]) == [cx01, h3, cx01, bad]  # left to the caller
    rng = random.Random(2)
    edges = [(0, 1), (1, 2), (2, 3), (1, 0), (2, 1), (3, 2)]
    shorter = 0
    for _ in range(30):
        gates = [("cx", rng.choice(edges), (0, 0)) if rng.random() < 0.8
                 else (rng.choice("hs"), (rng.randrange(4), 0), (0, 0)) for _ in range(rng.randrange(1, 40))]
        out = path.rewrite_engine_gates(gates)
        assert Clifford(gates_to_circuit(out, 4)) == Clifford(gates_to_circuit(gates, 4))
        assert [g for g in out if g[0] != "cx"] == [g for g in gates if g[0] != "cx"]
        shorter += len(out) < len(gates)
    assert shorter > 10
