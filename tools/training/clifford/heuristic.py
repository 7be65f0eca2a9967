"""A heuristic Clifford teacher for any tree (n = 2 … 9): full solutions in a model's actions.

    from tools.training.clifford import heuristic
    actions = heuristic.solve("mc_ft_5qL_v1", cells)   # or a catalogue Model
    # applying ops[a] for a in actions, in order, on the column side leaves the identity

The tableau is reduced one qubit at a time. Block row r holds the two Paulis the operator's
r-th pair is mapped to (the cell's two rows, each an (x, z) pair per qubit); once both are
X_r and Z_r, row r and column r are those of the identity (the other rows commute with both),
and no later gate may touch r. So r must be a leaf of the tree of the qubits still left, and
its row is cleared onto it along the tree: rooted at r, every other qubit's cell in row r is
merged into its parent's, deepest first. One merge is the cheapest gate word on that edge
(h and s on either end, cx both ways) that zeroes the child's cell; which parent cell it leaves
matters for the next merge, so a small dynamic programme over the 16 cell codes of every
qubit picks the words of the whole tree at once, ending with the one-qubit word that turns
the root's cell into the identity block. The merge words come from a shortest-path search
over the 256 cell pairs of an edge, cost `cx_weight` per cx plus 1 per gate.

Which qubit goes next, and on which side (the column side of the tableau, or of its inverse,
which is the row side of the tableau: the engine's back steps), is a beam search over
those choices by the cost spent so far; `tries` > 1 runs it again with random tie breaks and
cost noise and keeps the best. Back-side words enter the column-side solution reversed at its
end: if A·T·B = I with column words B and row words A, then T·B·A⁻¹ = I, and every action is
its own inverse on the phase-free tableau.

`solve_many` gives `solve`'s answers (tries = 1) for many tableaux at once from the C++ tool
clifford_teacher (tools/training/clifford/clifford_teacher.cc), the same search gate for gate.
"""
from __future__ import annotations

import heapq
import subprocess
import tempfile
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Sequence

import numpy as np

from ..trainkit.tools import call, find_tool
from . import tableau as tb
from .catalogue import KIND, Model, action_words, model as catalogue_model

INF = 1 << 40
Gate = tuple[str, tuple[int, ...]]


# ---------------------------------------------------------------------------- one edge, one row

def _cx_pair(a: int, b: int) -> tuple[int, int]:
    """Cells (control, target) of one row after a column-side cx."""
    a ^= b & 0b1010
    return a, b ^ (a & 0b0101)


# Gates on an edge (j = child, p = parent) as cell-pair maps; names for the gate list.
_EDGE_GATES = (("h", 0), ("s", 0), ("h", 1), ("s", 1), ("cx", 0), ("cx", 1))


def _edge_step(a: int, b: int, gate: int) -> tuple[int, int]:
    name, which = _EDGE_GATES[gate]
    if name == "h":
        return (int(tb.COL_H[a]), b) if which == 0 else (a, int(tb.COL_H[b]))
    if name == "s":
        return (int(tb.COL_S[a]), b) if which == 0 else (a, int(tb.COL_S[b]))
    if which == 0:  # cx child → parent
        return _cx_pair(a, b)
    b, a = _cx_pair(b, a)
    return a, b


@lru_cache(maxsize=None)
def merge_tables(cx_weight: int) -> tuple[np.ndarray, np.ndarray]:
    """(cost[a, b, b'], pred): the cheapest word on an edge taking the child's cell a and the
    parent's cell b to (0, b'), INF where there is none; pred[start][state] = (previous state,
    gate) of the shortest-path tree from each start."""
    cost = np.full((16, 16, 16), INF, dtype=np.int64)
    pred = np.full((256, 256, 2), -1, dtype=np.int32)
    weight = [1, 1, 1, 1, cx_weight + 1, cx_weight + 1]
    for start in range(256):
        dist = np.full(256, INF, dtype=np.int64)
        dist[start] = 0
        heap = [(0, start)]
        while heap:
            d, s = heapq.heappop(heap)
            if d > dist[s]:
                continue
            a, b = divmod(s, 16)
            for g in range(6):
                na, nb = _edge_step(a, b, g)
                t = na * 16 + nb
                if d + weight[g] < dist[t]:
                    dist[t] = d + weight[g]
                    pred[start, t] = (s, g)
                    heapq.heappush(heap, (d + weight[g], t))
        a, b = divmod(start, 16)
        cost[a, b] = dist[:16]  # states (0, b')
    return cost, pred


def _edge_word(a: int, b: int, b_after: int, child: int, parent: int, cx_weight: int) -> list[Gate]:
    """The gates of the cheapest word taking (a, b) to (0, b_after) on edge child–parent."""
    _, pred = merge_tables(cx_weight)
    start, state, word = a * 16 + b, b_after, []
    while state != start:
        prev, g = pred[start, state]
        name, which = _EDGE_GATES[g]
        if name == "cx":
            word.append(("cx", (child, parent) if which == 0 else (parent, child)))
        else:
            word.append((name, (child if which == 0 else parent,)))
        state = int(prev)
    return word[::-1]


@lru_cache(maxsize=None)
def _local_words() -> tuple[np.ndarray, tuple[tuple[str, ...], ...]]:
    """Per cell code, the shortest h/s word (column side) that turns it into the identity block."""
    words: list[tuple[str, ...] | None] = [None] * 16
    words[9] = ()
    frontier = [9]
    # Breadth-first from the identity block; h and s are involutions on cells, so a word that
    # reaches c from 9 undoes c when read backwards.
    while frontier:
        nxt = []
        for c in frontier:
            for name, table in (("h", tb.COL_H), ("s", tb.COL_S)):
                d = int(table[c])
                if words[d] is None:
                    words[d] = (name,) + words[c]
                    nxt.append(d)
        frontier = nxt
    cost = np.array([len(w) if w is not None else INF for w in words], dtype=np.int64)
    return cost, tuple(w if w is not None else () for w in words)


def _tree_dp(row: Sequence[int], adjacency: dict[int, list[int]], root: int, parent: int, cx_weight: int,
             rng: np.random.Generator | None):
    """(dist, back) of the subtree below `root` (away from `parent`): dist[c] the least cost of
    merging every cell of the subtree into the root's so that the root's cell is c, back(c) its
    gates."""
    merge, _ = merge_tables(cx_weight)

    def node(v: int, up: int):
        dist = np.full(16, INF, dtype=np.int64)
        dist[int(row[v])] = 0
        steps = []
        children = [u for u in adjacency[v] if u != up]
        if rng is not None:
            rng.shuffle(children)
        for u in children:
            child_cost, child_back = node(u, v)
            total = child_cost[:, None, None] + dist[None, :, None] + merge   # [a, b, b']
            flat = total.reshape(256, 16)
            arg = flat.argmin(axis=0)
            dist = np.minimum(flat.min(axis=0), INF)
            steps.append((u, child_back, arg))

        def back(final: int) -> list[Gate]:
            chain, cur = [], final
            for u, child_back, arg in reversed(steps):
                a, b = divmod(int(arg[cur]), 16)
                chain.append((u, child_back, a, b, cur))
                cur = b
            gates: list[Gate] = []
            for u, child_back, a, b, after in reversed(chain):
                gates += child_back(a)
                gates += _edge_word(a, b, after, u, v, cx_weight)
            return gates
        return dist, back

    return node(root, parent)


def _row_after(row: np.ndarray, gates: Sequence[Gate]) -> np.ndarray:
    """One block row (n cells) after column-side gates."""
    out = [int(c) for c in row]
    for name, q in gates:
        if name == "h":
            out[q[0]] = int(tb.COL_H[out[q[0]]])
        elif name == "s":
            out[q[0]] = int(tb.COL_S[out[q[0]]])
        else:
            out[q[0]], out[q[1]] = _cx_pair(out[q[0]], out[q[1]])
    return np.array(out, dtype=np.uint8)


# The three Paulis of a cell's pair as a one-row cell: the first row, the second, their sum.
_PICK = (lambda c: c & 3, lambda c: c >> 2, lambda c: (c & 3) ^ (c >> 2))


def decouple(row: Sequence[int], adjacency: dict[int, list[int]], root: int, cx_weight: int = 3,
             rng: np.random.Generator | None = None) -> tuple[int, list[Gate]]:
    """(cost, gates): merge words that turn block row `root` (its n cells) into the identity's
    along the tree `adjacency` (the qubits still left; `root` one of its leaves).

    Two independent Paulis that commute on an edge cannot both be moved onto one qubit, so the
    pair is cleared in two sweeps: first one of its three Paulis (whichever is cheapest) is
    merged onto the root along the whole tree; the other then lives on the rest of the tree only
    (one Pauli per cell, always mergeable), is merged onto the root's neighbour without touching
    the root, and a last word on that edge, where the two anticommute, clears the neighbour."""
    merge, _ = merge_tables(cx_weight)
    local_cost, local_words = _local_words()
    row = np.asarray(row, dtype=np.uint8)
    n = len(row)
    near = adjacency[root]
    best: tuple[int, list[Gate]] | None = None
    for pick in _PICK:
        first = np.array([pick(int(c)) for c in row], dtype=np.uint8)
        dist, back = _tree_dp(first, adjacency, root, -1, cx_weight, rng)
        dist = dist.copy()
        dist[0] = INF
        c1 = int(np.argmin(dist))
        gates = back(c1)
        cost = int(dist[c1])
        after = _row_after(row, gates)
        if near:
            u = near[0]
            sub, sub_back = _tree_dp(after, adjacency, u, root, cx_weight, rng)
            total = sub[:, None] + merge[:, int(after[root]), :] + local_cost[None, :]   # [c_u, c']
            cu, c = divmod(int(np.argmin(total)), 16)
            if total[cu, c] >= INF:
                continue
            cost += int(total[cu, c])
            gates = gates + sub_back(cu) + _edge_word(cu, int(after[root]), c, u, root, cx_weight)
        else:
            c = int(after[root])
            if local_cost[c] >= INF:
                continue
            cost += int(local_cost[c])
        gates = gates + [(name, (root,)) for name in local_words[c]]
        if best is None or cost < best[0]:
            best = (cost, gates)
    if best is None:
        raise ValueError("not a symplectic tableau: its row cannot be cleared")
    return best


# ---------------------------------------------------------------------------- whole tableaux

@dataclass(frozen=True)
class Tree:
    """A model's qubits, tree edges and actions (the action ids `solve` answers in)."""
    n: int
    edges: tuple[tuple[int, int], ...]
    ops: tuple[tb.Op, ...]

    @classmethod
    def of(cls, model: Model | str) -> "Tree":
        m = catalogue_model(model) if isinstance(model, str) else model
        edges = tuple(sorted({tuple(sorted(q)) for name, q in m.ops if name in ("cx", "cnot")}))
        return cls(m.n, edges, tuple((name, tuple(q)) for name, q in m.ops))

    def adjacency(self, alive: frozenset[int]) -> dict[int, list[int]]:
        adj: dict[int, list[int]] = {q: [] for q in alive}
        for a, b in self.edges:
            if a in alive and b in alive:
                adj[a].append(b)
                adj[b].append(a)
        return adj

    @classmethod
    def from_edges(cls, n: int, edges: Sequence[tuple[int, int]], ops: Sequence[tb.Op] | None = None) -> "Tree":
        """A tree given by its edges; the actions default to the catalogue's order (h on every
        qubit, s on every qubit, cx both ways on every edge, sorted). Other action lists (a Pauli
        network's, with sx) answer in their own ids as long as they hold those gates."""
        edges = tuple(sorted({tuple(sorted(e)) for e in edges}))
        if ops is None:
            ops = [("h", (q,)) for q in range(n)] + [("s", (q,)) for q in range(n)]
            ops += sorted(("cx", pair) for a, b in edges for pair in ((a, b), (b, a)))
        return cls(n, edges, tuple((name, tuple(q)) for name, q in ops))

    def action_ids(self, gates: Sequence[Gate]) -> list[int]:
        index = {(("cx" if name == "cnot" else name), tuple(q)): k for k, (name, q) in enumerate(self.ops)}
        missing = {g for g in gates if (g[0], tuple(g[1])) not in index}
        if missing:
            raise ValueError(f"the tree's actions lack {sorted(missing)}")
        return [index[(name, tuple(q))] for name, q in gates]


def _apply(cells: np.ndarray, n: int, gates: Sequence[Gate]) -> np.ndarray:
    out = cells[None].copy()
    for g in gates:
        out = tb.apply_columns(out, n, g)
    return out[0]


def solve_gates(tree: Tree, cells: np.ndarray, beam: int = 4, cx_weight: int = 3, tries: int = 1,
                rng: np.random.Generator | None = None, noise: float = 2.0) -> list[Gate]:
    """The best column-side gate list found (by cx count, then length) for one tableau."""
    cells = np.asarray(cells, dtype=np.uint8).reshape(-1)
    if cells.size != tree.n * tree.n or cells.max(initial=0) > 15:
        raise ValueError(f"expected {tree.n * tree.n} cell codes 0 … 15")
    if not symplectic(cells, tree.n):
        raise ValueError("not a symplectic tableau")
    best: list[Gate] | None = None
    for attempt in range(max(1, tries)):
        r = rng if (attempt > 0 and rng is not None) else None
        found = _beam(tree, cells, beam, cx_weight, r, noise)
        if best is None or _score(found) < _score(best):
            best = found
    assert best is not None
    return best


def symplectic(cells: np.ndarray, n: int) -> bool:
    """Whether the n² cell codes are a tableau: the two Paulis of each block row (code & 3 and
    code >> 2 on every qubit) anticommute and every other two commute."""
    blocks = np.asarray(cells, dtype=np.int64).reshape(n, n)
    paulis = np.stack([blocks & 3, blocks >> 2], axis=1).reshape(2 * n, n)
    x, z = paulis & 1, paulis >> 1
    form = (x @ z.T + z @ x.T) % 2
    return bool(np.array_equal(form, np.kron(np.eye(n, dtype=np.int64), [[0, 1], [1, 0]])))


def _score(gates: Sequence[Gate]) -> tuple[int, int]:
    return sum(name == "cx" for name, _ in gates), len(gates)


def _beam(tree: Tree, cells: np.ndarray, width: int, cx_weight: int, rng: np.random.Generator | None,
          noise: float) -> list[Gate]:
    n = tree.n
    # (rank, cost, tableau, front gates, back gates, qubits left)
    states = [(0.0, 0, cells, [], [], frozenset(range(n)))]
    for _ in range(n):
        children, seen = [], set()
        for _, cost, tab, front, back, alive in states:
            adj = tree.adjacency(alive)
            # Ascending, so ties between leaves break the same way on every Python.
            leaves = [q for q in sorted(alive) if len(adj[q]) <= 1]
            inverse = tb.inverse(tab[None], n)[0]
            for side, view in ((0, tab), (1, inverse)):
                for r in leaves:
                    step, gates = decouple(view[r * n:(r + 1) * n], adj, r, cx_weight, rng)
                    after = _apply(view, n, gates)
                    new_tab = after if side == 0 else tb.inverse(after[None], n)[0]
                    key = (new_tab.tobytes(), alive - {r})
                    if key in seen:
                        continue
                    seen.add(key)
                    rank = cost + step + (float(rng.uniform(0, noise)) if rng is not None else 0.0)
                    children.append((rank, cost + step, new_tab,
                                     front + gates if side == 0 else front,
                                     back + gates if side == 1 else back, alive - {r}))
        children.sort(key=lambda c: c[0])
        states = children[:width]
    _, _, tab, front, back, _ = min(states, key=lambda s: s[1])
    assert tb.is_identity(tab[None], n)[0]
    return front + back[::-1]


def solve(model: Model | Tree | str, cells: np.ndarray, beam: int = 4, cx_weight: int = 3, tries: int = 1,
          rng: np.random.Generator | None = None) -> list[int]:
    """Action ids of the model (its catalogue order; or of a `Tree`, e.g. Tree.from_edges) that,
    applied in order on the column side of the tableau `cells` (n² cell codes, row-major), leave
    the identity. A tableau of the wrong size, with codes above 15 or not symplectic raises
    ValueError; `cells` is not changed. `beam` is the width
    of the search over the order in which qubits are cleared; `tries` > 1 repeats it with
    random tie breaks drawn from `rng` and keeps the solution with the fewest cx, then gates."""
    tree = model if isinstance(model, Tree) else Tree.of(model)
    return tree.action_ids(solve_gates(tree, cells, beam, cx_weight, tries, rng))


TEACHER_RECORD = 256   # bytes per tableau in clifford_teacher's answer: a status, then the ids


def solve_many(model: Model | Tree | str, cells: np.ndarray, beam: int = 4, cx_weight: int = 3,
               tool: Path | None = None) -> list[list[int]]:
    """`solve(model, c, beam, cx_weight)` (one try, no noise) for every row c of `cells` (N, n²),
    the same action lists, from the C++ tool clifford_teacher: `tool`, or the one find_tool names
    ($CLIFFORD_TEACHER, else the newest build). A row that is not a tableau of the model, or whose
    solution needs a gate the actions lack, raises ValueError as `solve` does."""
    tree = model if isinstance(model, Tree) else Tree.of(model)
    n = tree.n
    cells = np.asarray(cells)
    if cells.ndim != 2 or cells.shape[1] != n * n or (cells.size and (cells.min() < 0 or cells.max() > 15)):
        raise ValueError(f"expected rows of {n * n} cell codes 0 … 15")
    if beam < 1 or cx_weight < 0:
        raise ValueError("the beam is 1 or more and cx_weight 0 or more")
    if not len(cells):
        return []
    unknown = sorted({name for name, _ in tree.ops if name not in KIND})
    if unknown:
        raise ValueError(f"clifford_teacher takes h, s, sx and cx actions, not {unknown}")
    words = action_words(n, 0, tree.ops)
    edges = ",".join(f"{a}-{b}" for a, b in tree.edges) or "-"
    tool = tool if tool is not None else find_tool("clifford_teacher", "CLIFFORD_TEACHER")
    with tempfile.TemporaryDirectory() as folder:
        description = Path(folder) / "model.txt"
        description.write_text(" ".join(words) + "\n")
        try:
            out = call(tool, [str(description), edges, str(beam), str(cx_weight)],
                       np.ascontiguousarray(cells, dtype=np.uint8), "u1", TEACHER_RECORD)
        except subprocess.CalledProcessError as e:
            raise RuntimeError(f"{Path(tool).name}: {e.stderr.decode(errors='replace').strip()}") from e
    solutions = []
    for i, record in enumerate(out):
        if record[0] == 1:
            raise ValueError(f"row {i} is not a symplectic tableau")
        if record[0] == 2:
            raise ValueError(f"the tree's actions lack a gate that row {i}'s solution needs")
        ids = record[1:]
        padding = np.flatnonzero(ids == 0xFF)
        solutions.append(ids[:padding[0] if padding.size else len(ids)].tolist())
    return solutions
