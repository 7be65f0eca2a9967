"""Local rewriting of CX circuits on a coupling graph: every run of gates that can be brought
together on at most four connected qubits is replaced by a shortest circuit for its product.

A sampled policy reduction is short overall but locally loose now and then: a gate and its twin a
few commuting gates later, or six gates on three qubits that four would do. This pass finds such
blocks and rewrites them; it never lengthens a circuit and keeps its product exactly.

Gates are (control, target) pairs applied in list order as row operations (row t ^= row c). Two
CX gates commute unless the target of one is the control of the other, so a later gate may join a
block when it commutes with every gate it would move past. A block's product is looked up in the
breadth-first distance table of its qubits' induced graph (at most 4 × 4 bits: 20,160 invertible
matrices), built once per graph shape.
"""
from __future__ import annotations

import itertools
from functools import lru_cache
from typing import TYPE_CHECKING, Any, Iterable, Sequence

import numpy as np

if TYPE_CHECKING:
    from .coupling_maps import CouplingGraph

Gate = tuple[int, int]

_MAX_QUBITS = 4        # a block's qubits: GL(4, 2) has 20,160 elements, a table of 2^16 bytes
# Gates a block may pass before the scan from its first gate stops, and passes over the circuit in
# alternate directions. On 9 qubits (100 answers of 64 CX) the second pass takes off another 0.3 CX;
# a third pass, or blocks passing 20 gates, under 0.05 each for a third more time.
_MAX_SKIPPED = 10
_MAX_PASSES = 2
_UNREACHED = 255


@lru_cache(maxsize=None)
def _distances(k: int, edges: tuple[Gate, ...]) -> np.ndarray:
    """Gates to the identity for every k×k matrix over GF(2) on the graph with these undirected
    local edges (row r at bits k·r … k·r + k − 1 of the index); _UNREACHED for singular ones."""
    moves = [(c, t) for a, b in edges for c, t in ((a, b), (b, a))]
    dist = np.full(1 << (k * k), _UNREACHED, dtype=np.uint8)
    identity = sum(1 << (k * r + r) for r in range(k))
    dist[identity] = 0
    frontier = np.array([identity], dtype=np.int64)
    level = 0
    mask = (1 << k) - 1
    while frontier.size:
        level += 1
        # Row t ^= row c on every frontier matrix at once.
        reached = np.concatenate([frontier ^ (((frontier >> (k * c)) & mask) << (k * t)) for c, t in moves])
        reached = np.unique(reached[dist[reached] == _UNREACHED])
        dist[reached] = level
        frontier = reached
    return dist


def _canonical(subset: tuple[int, ...], edges: set[Gate]) -> tuple[tuple[int, ...], tuple[Gate, ...]]:
    """An order of `subset` under which its induced graph has the least sorted edge list, and that
    list: isomorphic induced graphs share one table."""
    def local_edges(order: tuple[int, ...]) -> tuple[Gate, ...]:
        local = {q: i for i, q in enumerate(order)}
        return tuple(sorted((min(local[a], local[b]), max(local[a], local[b]))
                            for a, b in edges if a in local and b in local))

    order = min(itertools.permutations(subset), key=local_edges)
    return order, local_edges(order)


def _connected_sets(edges: set[Gate], most: int) -> set[frozenset[int]]:
    """Every set of 2 … `most` qubits whose induced graph is connected, grown edge by edge from the
    graph's edges (so the work follows the graph's size, not n choose 4)."""
    neighbours: dict[int, set[int]] = {}
    for a, b in edges:
        neighbours.setdefault(a, set()).add(b)
        neighbours.setdefault(b, set()).add(a)
    found: set[frozenset[int]] = set()
    frontier = {frozenset(e) for e in edges}
    while frontier:
        found |= frontier
        frontier = {s | {w} for s in frontier if len(s) < most for v in s for w in neighbours[v] if w not in s}
        frontier -= found
    return found


class CxRewriter:
    """The block tables of one coupling graph (n qubits, undirected edges)."""

    def __init__(self, n: int, edges: Iterable[Sequence[int]]):
        self.n = n
        undirected = {(min(int(a), int(b)), max(int(a), int(b))) for a, b in edges}
        # Every connected qubit set a block may span (a bit mask): its qubits in table order, its
        # table, its gates in table order and each qubit's place in that order.
        self.blocks: dict[int, tuple[tuple[int, ...], bytes, tuple[Gate, ...], dict[int, int]]] = {}
        for qubits in _connected_sets(undirected, _MAX_QUBITS):
            order, local_edges = _canonical(tuple(sorted(qubits)), undirected)
            moves = tuple(m for a, b in local_edges for m in ((a, b), (b, a)))
            table = _distances(len(order), local_edges).tobytes()  # bytes index faster than numpy
            self.blocks[sum(1 << q for q in qubits)] = (order, table, moves, {q: r for r, q in enumerate(order)})

    @staticmethod
    def _shortest(order: tuple[int, ...], dist: bytes, moves: tuple[Gate, ...], key: int) -> list[Gate]:
        """Gates that, applied in order to the identity, give the matrix `key`: a descent from it
        to the identity along the table, reversed (every CX is its own inverse)."""
        k = len(order)
        mask = (1 << k) - 1
        descent: list[Gate] = []
        while dist[key]:
            for c, t in moves:
                nxt = key ^ (((key >> (k * c)) & mask) << (k * t))
                if dist[nxt] == dist[key] - 1:
                    descent.append((order[c], order[t]))
                    key = nxt
                    break
        return descent[::-1]

    def _rewrite_from(self, gates: list[Gate], bits: list[tuple[int, int, bool]], i: int) -> list[Gate] | None:
        """The circuit with the block that starts at gate i rewritten, or None when it is already
        shortest (or gate i is a barrier). `bits` holds each gate's control and target as bit
        masks and whether it is a CX: this loop runs for every gate of every pass."""
        blocks = self.blocks
        control, target, cx = bits[i]
        if not cx:
            return None
        qubits = control | target
        block = [i]
        skipped_controls = skipped_targets = 0
        skipped = 0
        for j in range(i + 1, len(gates)):
            control, target, cx = bits[j]
            if cx and not (skipped_controls & target or skipped_targets & control):
                grown = qubits | control | target
                if grown in blocks:
                    qubits = grown
                    block.append(j)
                    continue
            skipped += 1
            if skipped > _MAX_SKIPPED:
                break
            skipped_controls |= control
            skipped_targets |= target
        if len(block) < 2:
            return None
        order, dist, moves, local = blocks[qubits]
        k = len(order)
        rows = [1 << r for r in range(k)]
        for j in block:
            c, t = gates[j]
            rows[local[t]] ^= rows[local[c]]
        key = 0
        for r in range(k):
            key |= rows[r] << (k * r)
        if dist[key] >= len(block):
            return None
        # The block's gates commute with every gate they pass, so the block may stand at i.
        taken = set(block)
        rest = [g for j, g in enumerate(gates[i:], start=i) if j not in taken]
        return gates[:i] + self._shortest(order, dist, moves, key) + rest

    def _pass(self, gates: list[Gate]) -> list[Gate]:
        """One scan from every gate in turn. A gate (m, b) with b < 0 is a barrier on the qubits
        of the bit mask m: no CX that touches one of them passes it."""
        def masks(gates: list[Gate]) -> list[tuple[int, int, bool]]:
            return [(c, c, False) if t < 0 else (1 << c, 1 << t, True) for c, t in gates]

        bits = masks(gates)
        i = 0
        while i < len(gates):
            rewritten = self._rewrite_from(gates, bits, i)
            if rewritten is None:
                i += 1
            else:
                gates = rewritten
                bits = masks(gates)
        return gates

    def _passes(self, gates: list[Gate]) -> list[Gate]:
        # The scans alternate direction: the gates in reverse order have the inverse product, and
        # a block that gathers only by moving gates to the right is found there.
        for _ in range(_MAX_PASSES):
            gates = self._pass(gates)[::-1]
        return gates[::-1] if _MAX_PASSES % 2 else gates

    def rewrite(self, gates: Sequence[Sequence[int]]) -> list[Gate]:
        """The CX circuit `gates` with every block rewritten that the scans find; never longer,
        and the same product.

            >>> path = CxRewriter(4, [(0, 1), (1, 2), (2, 3)])
            >>> path.rewrite([(1, 2), (1, 0), (1, 2)])   # the twins meet past a gate of the same control
            [(1, 0)]
            >>> path.rewrite([(0, 1), (1, 0), (0, 1)] * 2)   # a swap, twice
            []
        """
        return self._passes([(int(c), int(t)) for c, t in gates])

    def rewrite_engine_gates(self, gates: Sequence[Sequence[Any]]) -> list[Any]:
        """A gate list of the Clifford or Pauli-network engine, (name, (q0, q1), extra) in circuit
        order, with its "cx" gates rewritten: every other gate stays where it is, a barrier on its
        qubit q0, and new CX gates are ("cx", (q0, q1), (0, 0)). The operator is unchanged: a CX
        circuit with the same matrix over GF(2) is the same permutation of basis states, and a
        CX only moves past gates on other qubits. A list with a gate outside the graph's qubits
        (or a cx on one qubit) comes back as it is, for the caller's own check to refuse."""
        def on_graph(g: Sequence[Any]) -> bool:
            try:
                q0, q1 = int(g[1][0]), int(g[1][1])
            except (TypeError, ValueError, IndexError):
                return False
            return 0 <= q0 < self.n and (g[0] != "cx" or (0 <= q1 < self.n and q1 != q0))

        if not all(map(on_graph, gates)):
            return list(gates)
        # Each run of other gates between two cx is one barrier on all their qubits: a cx passes
        # the run exactly when it passes each of them, and the scans step over one gate instead
        # of many.
        tokens: list[Gate] = []
        runs: list[list[Any]] = []
        for g in gates:
            if g[0] == "cx":
                tokens.append((int(g[1][0]), int(g[1][1])))
            elif tokens and tokens[-1][1] < 0:
                runs[-1].append(g)
                tokens[-1] = (tokens[-1][0] | 1 << int(g[1][0]), tokens[-1][1])
            else:
                runs.append([g])
                tokens.append((1 << int(g[1][0]), ~(len(runs) - 1)))
        out: list[Any] = []
        for c, t in self._passes(tokens):
            if t >= 0:
                out.append(("cx", (c, t), (0, 0)))
            else:
                out.extend(runs[~t])
        return out


@lru_cache(maxsize=64)
def rewriter(n: int, edges: frozenset[Gate]) -> CxRewriter:
    """The shared rewriter of a graph (its tables are only read)."""
    return CxRewriter(n, edges)


def graph_rewriter(graph: "CouplingGraph") -> CxRewriter:
    """The shared rewriter of a model's coupling graph."""
    return rewriter(graph.num_qubits, graph.edge_set())
