"""The shared coupling maps: shapes, distances, symmetries and names."""
import itertools

import pytest

from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from velkor_tandu_ai_local_transpiler.permutation import catalogue

# (graph, qubits, edges, automorphisms, diameter)
KNOWN = [
    (cm.line(1), 1, 0, 1, 0),
    (cm.line(2), 2, 1, 2, 1),
    (cm.line(8), 8, 7, 2, 7),
    (cm.ring(3), 3, 3, 6, 1),
    (cm.ring(12), 12, 12, 24, 6),
    (cm.star(4), 4, 3, 6, 2),
    (cm.star(5), 5, 4, 24, 2),
    (cm.grid(3, 3), 9, 12, 8, 4),
    (cm.grid(3, 4), 12, 17, 4, 5),
    (cm.grid(1, 5), 5, 4, 2, 4),
    (cm.binary_tree(15), 15, 14, 128, 6),  # swap the children of any of the 7 inner qubits
    (cm.wheel(10), 10, 18, 18, 2),  # the ring's dihedral group; the hub stays
    (cm.heavy_hex_27(), 27, 28, 2, None),
    (cm.heavy_hex_33(), 33, 34, 4, None),
    (cm.heavy_hex(3), 19, 20, 2, None),
    (cm.heavy_hex(7), 115, 132, 2, None),
    (cm.tree(4, "T"), 4, 3, 6, 2),
    (cm.tree(7, "Y"), 7, 6, 6, 4),  # three legs of two qubits: only the legs' order
    (cm.tree(7, "H"), 7, 6, 8, 4),  # swap the leaves at either end, swap the ends
]

CLIFFORD_TREES = ("3qL 4qL 4qT 5qL 5qT 6qL 6qT 6qY 7qH 7qL 7qT2 7qT 7qY 8qL 8qH 8qT2 8qT 8qY2 8qY "
                  "9qH3 9qL 9qT 9qH2 9qH4 9qH 9qY2 9qY").split()
PAULI_TREES = [f"{n}q{s}" for n in (4, 5, 6) for s in ("L", "T", "Y") if (n, s) not in ((4, "Y"), (5, "Y"))]


@pytest.mark.parametrize("g, n, m, autos, diameter", KNOWN, ids=[k[0].name for k in KNOWN])
def test_known_maps(g, n, m, autos, diameter):
    assert (g.num_qubits, len(g.edges)) == (n, m)
    assert g.is_connected()
    assert len(g.automorphisms()) == autos
    if diameter is not None:
        assert max(max(row) for row in g.distances()) == diameter


ALL = [k[0] for k in KNOWN] + [cm.linear_function_graph(i) for i in range(cm.LINEAR_FUNCTION_GRAPH_COUNT)]


@pytest.mark.parametrize("g", ALL, ids=[g.name for g in ALL])
def test_derived_tables_agree_with_the_edges(g):
    n = g.num_qubits
    edges = g.edge_set()
    assert len(edges) == len(g.edges)
    nbr = g.neighbours()
    assert nbr == [sorted(v for v in range(n) if (min(u, v), max(u, v)) in edges) for u in range(n)]
    assert g.directed_edges() == sorted([(u, v) for u, v in edges] + [(v, u) for u, v in edges])
    d = g.distances()
    for u in range(n):
        assert d[u][u] == 0
        for v in range(n):
            assert d[u][v] == d[v][u]
            assert (d[u][v] == 1) == ((min(u, v), max(u, v)) in edges)
            # Breadth-first: every qubit at distance k > 0 has a neighbour at k - 1.
            if d[u][v] > 0:
                assert min(d[u][w] for w in nbr[v]) == d[u][v] - 1
            for w in nbr[v]:
                assert abs(d[u][v] - d[u][w]) <= 1
    autos = g.automorphisms()
    assert autos[0] == tuple(range(n)) and list(autos) == sorted(set(autos))
    for p in autos:
        assert sorted(p) == list(range(n))
        assert {(min(p[u], p[v]), max(p[u], p[v])) for u, v in edges} == edges


@pytest.mark.parametrize("g", [cm.ring(6), cm.grid(2, 3), cm.linear_function_graph(9), cm.tree(6, "Y")],
                         ids=lambda g: g.name)
def test_automorphisms_match_brute_force(g):
    edges = g.edge_set()
    brute = [p for p in itertools.permutations(range(g.num_qubits))
             if {(min(p[u], p[v]), max(p[u], p[v])) for u, v in edges} == edges]
    assert list(g.automorphisms()) == brute


def test_disconnected_maps():
    g = cm.CouplingGraph("two_pairs_and_a_lone_qubit", 5, [(0, 1), (2, 3)])
    assert not g.is_connected()
    assert g.distances()[0] == [0, 1, -1, -1, -1]
    # Swap within each pair, swap the pairs: 8; the lone qubit stays.
    assert len(g.automorphisms()) == 8
    assert cm.CouplingGraph("empty", 0, ()).is_connected()


def test_results_are_the_callers_to_change():
    g = cm.line(4)
    g.distances()[0][1] = 99
    g.neighbours()[0].append(3)
    assert g.distances()[0][1] == 1 and g.neighbours()[0] == [1]
    assert g == cm.line(4) and hash(g) == hash(cm.line(4))
    assert isinstance(cm.CouplingGraph("x", 2, [[0, 1]]).edges, tuple)


@pytest.mark.parametrize("n, edges, problem", [
    (2, [(0, 2)], "distinct qubits below"),
    (2, [(1, 1)], "distinct qubits below"),
    (3, [(0, 1), (1, 0)], "listed twice"),
    (3, [(0, 1, 2)], "two ends"),
    (-1, [], "non-negative"),
])
def test_bad_graphs_are_refused(n, edges, problem):
    with pytest.raises(ValueError, match=problem):
        cm.CouplingGraph("bad", n, edges)


@pytest.mark.parametrize("make, args", [
    (cm.line, (0,)), (cm.ring, (2,)), (cm.grid, (0, 3)), (cm.star, (1,)), (cm.line, (2.0,)), (cm.wheel, (3,)),
    (cm.binary_tree, (0,)),
    (cm.heavy_hex, (4,)), (cm.heavy_hex, (1,)), (cm.heavy_hex, (True,)),
    (cm.linear_function_graph, (29,)), (cm.linear_function_graph, (-1,)),
])
def test_bad_sizes_are_refused(make, args):
    with pytest.raises(ValueError):
        make(*args)


LINEAR_FUNCTION_QUBITS = [3] + [4] * 2 + [5] * 2 + [6] * 3 + [7] * 5 + [8] * 6 + [9] * 10


def test_linear_function_graphs_are_trees_of_the_right_size():
    assert cm.LINEAR_FUNCTION_GRAPH_COUNT == 29
    for i, n in enumerate(LINEAR_FUNCTION_QUBITS):
        g = cm.linear_function_graph(i)
        assert g.num_qubits == n and len(g.edges) == n - 1 and g.is_connected(), i
        assert list(g.edges) == sorted(g.edges) and all(u < v for u, v in g.edges)
        assert len(g.directed_edges()) <= 16  # 17 action slots, one of them spare
    # Two fixed points of the table: the star of model 2 and model 0's actions.
    assert cm.linear_function_graph(2).directed_edges() == [(0, 3), (1, 3), (2, 3), (3, 0), (3, 1), (3, 2)]
    assert cm.linear_function_graph(0).directed_edges() == [(0, 2), (1, 2), (2, 0), (2, 1)]
    # No two graphs of the same size are the same tree up to relabelling.
    for i, j in itertools.combinations(range(29), 2):
        gi, gj = cm.linear_function_graph(i), cm.linear_function_graph(j)
        if gi.num_qubits == gj.num_qubits:
            assert _canonical_tree(gi) != _canonical_tree(gj), (i, j)


def _canonical_tree(g):
    """An isomorphism invariant of a tree strong enough here: sorted (degree, sorted neighbour degrees)."""
    nbr = g.neighbours()
    return sorted((len(nbr[u]), sorted(len(nbr[v]) for v in nbr[u]), sorted(g.distances()[u])) for u in range(g.num_qubits))


@pytest.mark.parametrize("name", sorted(set(CLIFFORD_TREES + PAULI_TREES)))
def test_every_policy_tree_has_a_graph(name):
    n, shape = int(name.split("q")[0]), name.split("q")[1]
    g = cm.tree(n, shape)
    assert g is cm.by_name(name) or g == cm.by_name(name)
    assert g.name.startswith("linear_function_") and g.num_qubits == n
    nbr = g.neighbours()
    branch_points = sum(len(row) >= 3 for row in nbr)
    assert branch_points == {"L": 0, "T": 1, "Y": 1, "H": 2}[shape[0]]
    assert max(len(row) for row in nbr) <= 3


def test_tree_shapes_follow_the_documented_legs():
    # (n, shape) -> sorted leg lengths of the one branch point
    legs = {(4, "T"): [1, 1, 1], (6, "Y"): [1, 2, 2], (7, "T2"): [1, 2, 3], (7, "Y"): [2, 2, 2],
            (8, "T2"): [1, 2, 4], (8, "Y"): [2, 2, 3], (8, "Y2"): [1, 3, 3], (9, "T"): [1, 1, 6],
            (9, "Y"): [2, 3, 3], (9, "Y2"): [2, 2, 4]}
    for (n, shape), want in legs.items():
        g = cm.tree(n, shape)
        d = g.distances()
        (hub,) = [u for u, row in enumerate(g.neighbours()) if len(row) == 3]
        leaves = [u for u, row in enumerate(g.neighbours()) if len(row) == 1]
        assert sorted(d[hub][leaf] for leaf in leaves) == want, (n, shape)
    names = cm.tree_names()
    assert len(names) == len(set(names)) == 28
    assert {f"{cm.linear_function_graph(i).num_qubits}q" for i in range(29)} == {n[:2] for n in names}


@pytest.mark.parametrize("n, shape", [(3, "T"), (9, "H5"), (10, "L"), ("9", "L"), (9, "")])
def test_unknown_trees_raise_key_error(n, shape):
    with pytest.raises(KeyError):
        cm.tree(n, shape)


def test_names_resolve_to_their_maps():
    for name in cm.names():
        assert cm.by_name(name).name == name or name in cm.tree_names()
    assert cm.by_name("grid_3x4") == cm.grid(3, 4)
    assert cm.by_name("heavy_hex_115") == cm.heavy_hex(7)
    assert cm.by_name("star_6") == cm.star(6) and cm.by_name("wheel_5") == cm.wheel(5)
    for bad in ("heavy_hex_28", "line_0", "ring_x", "nothing", "linear_function_29", "2qZ", None):
        with pytest.raises(KeyError):
            cm.by_name(bad)


def test_permutation_catalogue_uses_these_maps_in_action_order():
    maps = {"permutation_sb3_8qL_v1": cm.line(8), "permutation_sb3_12qO_v1": cm.ring(12),
            "permutation_sb3_27q_dunmere_v1": cm.heavy_hex_27(), "permutation_sb3_33q_halvik_v1": cm.heavy_hex_33()}
    models = {m["model_info"]["model_name"]: m for m in catalogue()["models"]}
    assert set(maps) <= set(models)
    for name, g in maps.items():
        assert [tuple(e) for e in models[name]["coupling_map"]] == list(g.edges), name
        assert int(models[name]["model_info"]["qubits"]) == g.num_qubits
        # The catalogue offers the involutive symmetries of the map.
        involutions = [list(p) for p in g.automorphisms() if all(p[p[i]] == i for i in range(g.num_qubits))]
        assert sorted(models[name]["valid_perms"]) == sorted(involutions), name


def test_heavy_hex_matches_qiskit():
    coupling_map = pytest.importorskip("qiskit.transpiler").CouplingMap
    for d in (3, 5, 7):
        theirs = coupling_map.from_heavy_hex(d)
        ours = cm.heavy_hex(d)
        assert theirs.size() == ours.num_qubits
        assert {(min(u, v), max(u, v)) for u, v in theirs.get_edges()} == ours.edge_set()
    assert cm.heavy_hex(7).num_qubits == 115
