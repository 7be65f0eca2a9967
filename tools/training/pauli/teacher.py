"""The greedy teacher of the Pauli-network policies.

Rotations first: among the front rotations the policy can see (the first `horizon` pending ones
that wait for no other), those with the fewest cx to go are reduced one cx at a time towards a
single qubit along the tree. The cx count of a rotation is a function of the qubits it acts on
alone (one-qubit gates turn any non-identity letter into any other): removing one of two
neighbouring qubits or spreading to a neighbour costs one cx, and `reduction_distance` is that
breadth-first distance from every qubit set to a single qubit. A cx with the one-qubit gates
that prepare it (sx where it does, since sx is free in the metrics) is chosen when it brings the
rotation one cx closer; among those the one that leaves the visible rotations with the fewest cx
to go, then fewest counted one-qubit gates, then (4 qubits) the cheapest Clifford block, wins;
the rest of the ties by the generator.

Then the Clifford block: on 4 qubits the exact cx-count table of the Clifford models of the same
tree (cosets.py), whose labels are followed to the identity; on more qubits a greedy clean-up
(`greedy_clifford`) until the Clifford heuristic teacher takes over.
"""
from __future__ import annotations

from collections import deque
from typing import Sequence

import numpy as np

from .network import Network, Op

# One-qubit preparations (gate words) that give a qubit's letter a property, by letter
# (X = x only, Z = z only, Y = both): "Z" only z, "X" only x, "z" some z, "x" some x.
_PREP = {
    "Z": {"X": [("h",)], "Y": [("sx",)], "Z": [()]},
    "X": {"Z": [("h",)], "Y": [("s",)], "X": [()]},
    "z": {"X": [("h",), ("s",)], "Y": [()], "Z": [()]},
    "x": {"Z": [("h",), ("sx",)], "Y": [()], "X": [()]},
}


def reduction_distance(n: int, edges: Sequence[tuple[int, int]], targets: Sequence[int] | None = None) -> np.ndarray:
    """cx count from every qubit set (bit mask) to a single qubit of `targets` (all qubits when not
    given) with cx on `edges` only."""
    dist = np.full(1 << n, 99, dtype=np.int64)
    queue = deque()
    for q in (range(n) if targets is None else targets):
        dist[1 << q] = 0
        queue.append(1 << q)
    while queue:
        s = queue.popleft()
        for a, b in edges:
            ina, inb = s >> a & 1, s >> b & 1
            if ina and inb:
                nexts = (s & ~(1 << a), s & ~(1 << b))
            elif ina or inb:
                nexts = (s | 1 << a | 1 << b,)
            else:
                continue
            for t in nexts:
                if dist[t] > dist[s] + 1:
                    dist[t] = dist[s] + 1
                    queue.append(t)
    dist[0] = 0
    return dist


# ---------------------------------------------------------------------------- rotations as bit masks

def _apply_masks(x: int, z: int, op: Op) -> tuple[int, int]:
    name, q = op
    if name == "h":
        bit = 1 << q[0]
        dx, dz = x & bit, z & bit
        return (x & ~bit) | dz, (z & ~bit) | dx
    if name == "s":
        return x, z ^ (x & (1 << q[0]))
    if name == "sx":
        return x ^ (z & (1 << q[0])), z
    c, t = q
    if x >> t & 1:
        x ^= 1 << c
    if z >> c & 1:
        z ^= 1 << t
    return x, z


def _letter(x: int, z: int, q: int) -> str:
    return "IXZY"[(x >> q & 1) + 2 * (z >> q & 1)]


def candidates(x: int, z: int, edges: Sequence[tuple[int, int]], dist: np.ndarray) -> list[list[Op]]:
    """Gate words (one-qubit preparation, then one cx on an edge) that take the Pauli (x, z) one
    step closer by `dist`."""
    s = x | z
    d = dist[s]
    out = []
    for a, b in edges:
        for c, t in ((a, b), (b, a)):
            inc, int_ = s >> c & 1, s >> t & 1
            if inc and int_:
                # clear t: t only z, c some z; clear c: c only x, t some x
                needs = [((t, "Z"), (c, "z"), s & ~(1 << t)), ((c, "X"), (t, "x"), s & ~(1 << c))]
            elif inc:
                needs = [((c, "z"), None, s | 1 << t)]
            elif int_:
                needs = [((t, "x"), None, s | 1 << c)]
            else:
                continue
            for first, second, after in needs:
                if dist[after] != d - 1:
                    continue
                words1 = _PREP[first[1]][_letter(x, z, first[0])]
                words2 = _PREP[second[1]][_letter(x, z, second[0])] if second else [()]
                for w1 in words1:
                    for w2 in words2:
                        word = [(g, (first[0],)) for g in w1]
                        if second:
                            word += [(g, (second[0],)) for g in w2]
                        out.append(word + [("cx", (c, t))])
    return out


class Teacher:
    """Greedy solutions of Pauli-network problems on one model's tree."""

    def __init__(self, n: int, edges: Sequence[tuple[int, int]], ops: Sequence[Op], horizon: int,
                 clifford_table=None):
        self.n, self.horizon = n, horizon
        self.edges = [tuple(e) for e in edges]
        self.ops = [(name, tuple(q)) for name, q in ops]
        self.index = {op: a for a, op in enumerate(self.ops)}
        self.dist = reduction_distance(n, self.edges)
        self.table = clifford_table  # cosets.CosetTable of the same tree, or None

    # ------------------------------------------------------------------ Clifford block

    def cells(self, block: np.ndarray) -> np.ndarray:
        """The block as Clifford tableau cells: cell (k, q) holds rows q, n + q of columns k, n + k,
        so that the network's h(q), s(q) and cx(a, b) are the tableau's column-side h(q), s(q) and
        cx(b, a)."""
        n = self.n
        b = block.astype(np.uint8)
        out = np.zeros(n * n, dtype=np.uint8)
        for k in range(n):
            for q in range(n):
                out[k * n + q] = b[q, k] | b[n + q, k] << 1 | b[q, n + k] << 2 | b[n + q, n + k] << 3
        return out

    def clifford_cost(self, block: np.ndarray) -> int:
        if self.table is None:
            return 0
        return int(self.table.cx_count(self.cells(block)[None])[0])

    def clean_clifford(self, net: Network, rng: np.random.Generator, good: list | None = None) -> list[Op]:
        """Gates that take the block to the identity (rotations all absorbed); with `good`, the set
        of equally good first gates of every step is appended to it."""
        if self.table is None:
            out = self.heuristic_clifford(net, rng)
            if good is not None:
                good += [{op} for op in out]
            return out
        from ..clifford import cosets
        cell_ops = [(name, (q[1], q[0]) if name == "cx" else q) for name, q in self.ops if name != "sx"]
        net_ops = [op for op in self.ops if op[0] != "sx"]
        out: list[Op] = []
        for _ in range(200):
            if net.clifford_done():
                return out
            labels = np.flatnonzero(cosets.labels(self.table, self.cells(net.block)[None], cell_ops)[0])
            choice = net_ops[int(rng.choice(labels))]
            if good is not None:
                good.append({net_ops[int(a)] for a in labels})
            net.step(choice)
            out.append(choice)
        raise RuntimeError("the Clifford teacher did not reach the identity")

    def heuristic_clifford(self, net: Network, rng: np.random.Generator) -> list[Op]:
        """The Clifford heuristic teacher's solution for the block (tools/training/clifford/heuristic),
        or the plain greedy clean-up when it is not there."""
        try:
            from ..clifford import heuristic
        except ImportError:
            return greedy_clifford(net, self.edges, rng)
        edges = tuple(sorted({tuple(sorted(e)) for e in self.edges}))
        cell_ops = tuple((name, (q[1], q[0]) if name == "cx" else q) for name, q in self.ops if name != "sx")
        tree = heuristic.Tree(self.n, edges, cell_ops)
        gates = heuristic.solve_gates(tree, self.cells(net.block), tries=2, rng=rng)
        out = [(name, (q[1], q[0]) if name == "cx" else tuple(q)) for name, q in gates]
        for op in out:
            net.step(op)
        if not net.clifford_done():
            raise RuntimeError("the Clifford heuristic teacher missed the identity")
        return out

    # ------------------------------------------------------------------ rotations

    def _candidates(self, x: int, z: int) -> list[list[Op]]:
        """Gate words (preparation, then one cx) that bring the rotation (x, z) one cx closer."""
        return candidates(x, z, self.edges, self.dist)


    def _visible(self, net: Network) -> list[int]:
        return [int(r) for r in net.pending_indices(self.horizon)]

    def _score(self, net: Network, visible: list[int], word: list[Op]) -> tuple[int, int]:
        n = self.n
        total = 0
        for r in visible:
            col = net.paulis[:, r]
            x = int(sum(int(col[k]) << k for k in range(n)))
            z = int(sum(int(col[n + k]) << k for k in range(n)))
            for op in word:
                x, z = _apply_masks(x, z, op)
            total += int(self.dist[x | z])
        return total, sum(1 for g, _ in word if g in ("h", "s"))

    def rotation_step(self, net: Network, rng: np.random.Generator) -> tuple[list[Op], set[Op]]:
        """The gates of one greedy move (one cx and its preparation), and the first gates of all the
        moves that tie with it."""
        n = self.n
        visible = self._visible(net)
        front = set(net.front()) & set(visible)
        dists = {}
        for r in front:
            w = net.weight(r)
            if w >= 2:
                dists[r] = int(self.dist[net.support(r)])
        words: list[list[Op]] = []
        if dists:
            least = min(dists.values())
            for r, d in dists.items():
                if d != least:
                    continue
                col = net.paulis[:, r]
                x = int(sum(int(col[k]) << k for k in range(n)))
                z = int(sum(int(col[n + k]) << k for k in range(n)))
                words += self._candidates(x, z)
        if not words:
            # Every visible front rotation already acts on one qubit: any cx lets them go.
            words = [[("cx", (c, t))] for a, b in self.edges for c, t in ((a, b), (b, a))]
        scored = [(self._score(net, visible, w), k) for k, w in enumerate(words)]
        best = min(s for s, _ in scored)
        tied = [k for s, k in scored if s == best]
        if self.table is not None and len(tied) > 1:
            costs = []
            for k in tied:
                trial = net.block.copy()
                probe = Network.__new__(Network)
                probe.n, probe.block = n, trial
                probe.paulis, probe.phase = np.zeros((2 * n, 0), np.uint8), np.zeros(0, np.int64)
                for op in words[k]:
                    probe.apply(op)
                costs.append(self.clifford_cost(trial))
            least = min(costs)
            tied = [k for k, c in zip(tied, costs) if c == least]
        return words[int(rng.choice(tied))], {words[k][0] for k in tied}

    def solve(self, net: Network, rng: np.random.Generator, good: list | None = None,
              limit: int = 10_000) -> list[Op]:
        """A solution from `net` (changed in place to the solved state); with `good`, the set of
        equally good gates of every step is appended to it (a move's later gates alone)."""
        out: list[Op] = []
        while net.pending.any():
            word, first = self.rotation_step(net, rng)
            for k, op in enumerate(word):
                net.step(op)
                out.append(op)
                if good is not None:
                    good.append(first if k == 0 else {op})
            if len(out) > limit:
                raise RuntimeError("the rotation teacher went past its limit")
        out += self.clean_clifford(net, rng, good)
        return out


def _masks(net: Network, column: int) -> tuple[int, int]:
    n = net.n
    col = net.block[:, column]
    return int(sum(int(col[k]) << k for k in range(n))), int(sum(int(col[n + k]) << k for k in range(n)))


def _reduce(net: Network, column: int, edges, target: int, rng: np.random.Generator, out: list[Op],
            keep: int = -1) -> None:
    """Gates that make block column `column` act on `target` alone (besides qubit `keep`, which
    no gate touches), with cx on `edges` only."""
    dist = reduction_distance(net.n, edges, [target])
    rest = ~(1 << keep) if keep >= 0 else -1
    while True:
        x, z = _masks(net, column)
        x, z = x & rest, z & rest
        if dist[x | z] == 0:
            return
        words = candidates(x, z, edges, dist)
        fewest = min(sum(1 for g, _ in w if g != "sx") for w in words)
        words = [w for w in words if sum(1 for g, _ in w if g != "sx") == fewest]
        for op in words[int(rng.integers(len(words)))]:
            net.step(op)
            out.append(op)


def greedy_clifford(net: Network, edges: Sequence[tuple[int, int]], rng: np.random.Generator) -> list[Op]:
    """A plain clean-up of the block for trees without an exact table, correct but not short: qubits
    are taken leaf first; qubit q's X column is reduced to q along the remaining tree and made X_q,
    then its Z column (which anticommutes with X_q, so it holds Z or Y on q) is reduced to q's
    neighbour without touching q, cleared from the neighbour by cx(q, neighbour) (which keeps X_q)
    and made Z_q by sx. Columns fixed this way keep every later gate, which avoids their qubit."""
    n = net.n
    out: list[Op] = []
    left = set(range(n))
    tree = [tuple(e) for e in edges]
    while left:
        inside = [e for e in tree if e[0] in left and e[1] in left]
        degree = {q: sum(q in e for e in inside) for q in left}
        q = min(left, key=lambda v: (degree[v], v))
        _reduce(net, q, inside, q, rng, out)
        x, z = _masks(net, q)
        if z >> q & 1:
            fix = ("h",) if not x >> q & 1 else ("s",)
            for g in fix:
                net.step((g, (q,)))
                out.append((g, (q,)))
        rest = [e for e in inside if q not in e]
        neighbours = [a if b == q else b for a, b in inside if q in (a, b)]
        x, z = _masks(net, n + q)
        if (x | z) & ~(1 << q):
            p = neighbours[0]
            _reduce(net, n + q, rest, p, rng, out, keep=q)
            x, z = _masks(net, n + q)
            if (x | z) >> p & 1:
                letter = _letter(x, z, p)
                prep = {"X": [("h", (p,))], "Y": [("sx", (p,))], "Z": []}[letter]
                for op in prep + [("cx", (q, p))]:
                    net.step(op)
                    out.append(op)
        x, z = _masks(net, n + q)
        if x >> q & 1:
            net.step(("sx", (q,)))
            out.append(("sx", (q,)))
        left.remove(q)
    if not net.clifford_done():
        raise RuntimeError("the greedy Clifford clean-up missed the identity")
    return out
