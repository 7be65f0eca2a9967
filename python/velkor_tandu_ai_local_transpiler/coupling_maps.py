"""Every coupling map the project names, in one place.

    from velkor_tandu_ai_local_transpiler import coupling_maps as cm
    g = cm.heavy_hex_27()
    g.edges, g.distances(), g.automorphisms()

A `CouplingGraph` is a qubit count and an ordered tuple of undirected edges.
The order matters to the model that uses the map: for a permutation policy
edge i is action i, exactly as the permutation catalogue lists it. Only the
standard library is used, so training scripts, benchmarks and tests can import
this module without the extension being built.

Named maps
----------
line(n), ring(n), grid(rows, cols)
    Qubit r * cols + c sits at row r, column c. A ring's last edge is (n-1, 0).
heavy_hex_27()
    The 27-qubit heavy-hex device, numbered as the routing tests, the demo and
    the 27-qubit permutation policy have always numbered it (drawn below).
heavy_hex_33()
    The 33-qubit patch of the 33-qubit permutation policy: two rows of 15
    qubits joined by three bridges.
heavy_hex(d)
    The distance-d heavy-hex lattice (d odd), numbered like Qiskit's
    ``CouplingMap.from_heavy_hex(d)``: data qubits r * d + c first, then the
    (d*d - 1) / 2 vertical connectors row by row, then the d * (d - 1)
    horizontal connectors row by row. heavy_hex(7) has 115 qubits.
linear_function_graph(i)
    The 29 coupling graphs (ids 0 ... 28) of the linear-function policies,
    3 to 9 qubits, all trees; edges in increasing order.
tree(n, shape)
    The tree shapes of the Clifford and Pauli policies, each one of the
    linear-function graphs of the same qubit count (the very same object).
star(n), binary_tree(n), wheel(n)
    Qubit 0 joined to every other qubit; the complete binary tree in heap
    order; a hub 0 joined to every qubit of the ring 1-2-...-(n-1)-1.

The 27-qubit heavy-hex map (two 12-qubit hexagons)::

     0 - 1 - 2 - 3 - 5 - 8 - 9
         |               |
         4              11
         |               |
     6 - 7 -10 -12 -13 -14 -16 -19 -20
                 |               |
                15              22
                 |               |
            17 -18 -21 -23 -24 -25 -26

Tree shapes
-----------
A tree with one branch point has three legs (paths hanging off the branch
point); write their lengths in qubits, shortest first, as (a, b, c) with
a + b + c = n - 1. A tree with two branch points u, v has a middle path of m
edges between them and two legs at each end. The rule, for every n:

    L    the path (no branch point)
    T    one branch point, legs (1, 1, n-3): two legs of one qubit
    T2   one branch point, legs (1, 2, n-4) with n-4 > 2
    Y    one branch point, legs as equal as possible (c - a <= 1)
    Y2   one branch point, two equal legs, neither T nor Y
    H    two branch points, m = 2, legs (1, 1) at one end and (1, n-6) at the other
    H2   two branch points, m = 2, legs (1, 1) and (2, 2)
    H3   two branch points, m = 2, legs (1, 2) and (1, 2)
    H4   two branch points, m = 4, all four legs of one qubit

A shape exists for a given n only when the linear-function graphs hold a tree
of that form (tree(n, shape) raises KeyError otherwise). Every shape, with the
linear-function graph it is (branch points drawn +, qubits o; numbering aside):

    3qL   graph 0   o-o-o
    4qL   graph 1   o-o-o-o
    4qT   graph 2   o-+-o
                      o
    5qL   graph 3   o-o-o-o-o
    5qT   graph 4   o-+-o-o
                      o
    6qL   graph 5   o-o-o-o-o-o
    6qT   graph 6   o-+-o-o-o
                      o
    6qY   graph 7   o-o-+-o-o
                        o
    7qL   graph 10  o-o-o-o-o-o-o
    7qT   graph 11  o-+-o-o-o-o
                      o
    7qT2  graph 8   o-o-+-o-o-o
                        o
    7qY   graph 12  o-o-+-o-o
                        o
                        o
    7qH   graph 9   o-+-o-+-o
                      o   o
    8qL   graph 15  o-o-o-o-o-o-o-o
    8qT   graph 16  o-+-o-o-o-o-o
                      o
    8qT2  graph 13  o-o-+-o-o-o-o
                        o
    8qY   graph 17  o-o-o-+-o-o
                          o
                          o
    8qY2  graph 18  o-o-o-+-o-o-o
                          o
    8qH   graph 14  o-+-o-+-o-o
                      o   o
    9qL   graph 25  o-o-o-o-o-o-o-o-o
    9qT   graph 26  o-+-o-o-o-o-o-o
                      o
    9qT2  graph 19  o-o-+-o-o-o-o-o
                        o
    9qY   graph 28  o-o-o-+-o-o-o
                          o
                          o
    9qY2  graph 27  o-o-+-o-o-o-o
                        o
                        o
    9qH   graph 24  o-+-o-+-o-o-o
                      o   o
    9qH2  graph 23  o-+-o-+-o-o
                      o   o
                          o
    9qH3  graph 22  o-o-+-o-+-o-o
                        o   o
    9qH4  graph 21  o-+-o-o-o-+-o
                      o       o

Graph 20 (legs 1, 3, 4) fits no shape; 9qT2 serves no policy today.
"""
from __future__ import annotations

import functools
import re
from collections import deque
from dataclasses import dataclass

__all__ = [
    "CouplingGraph", "line", "ring", "grid", "star", "binary_tree", "wheel",
    "heavy_hex_27", "heavy_hex_33", "heavy_hex",
    "linear_function_graph", "LINEAR_FUNCTION_GRAPH_COUNT", "tree", "TREE_SHAPES", "tree_names",
    "by_name", "names",
]

Edge = tuple[int, int]


@dataclass(frozen=True)
class CouplingGraph:
    """A named coupling map: qubits 0 ... num_qubits-1 and ordered undirected edges.

        >>> g = CouplingGraph("bent", 3, [(2, 1), (0, 1)])
        >>> g.edges, sorted(g.edge_set())
        (((2, 1), (0, 1)), [(0, 1), (1, 2)])
        >>> g.neighbours(), g.distances()[0], g.automorphisms()
        ([[1], [0, 2], [1]], [0, 1, 2], ((0, 1, 2), (2, 1, 0)))
    """
    name: str
    num_qubits: int
    edges: tuple[Edge, ...]

    def __post_init__(self) -> None:
        n = self.num_qubits
        if not isinstance(n, int) or isinstance(n, bool) or n < 0:
            raise ValueError(f"{self.name}: qubit count must be a non-negative int, got {n!r}")
        edges = []
        seen = set()
        for e in self.edges:
            if len(e) != 2:
                raise ValueError(f"{self.name}: edge {e!r} does not have two ends")
            u, v = (int(x) for x in e)
            if not (0 <= u < n and 0 <= v < n) or u == v:
                raise ValueError(f"{self.name}: edge ({u}, {v}) is not a pair of distinct qubits below {n}")
            key = (min(u, v), max(u, v))
            if key in seen:
                raise ValueError(f"{self.name}: edge ({u}, {v}) is listed twice")
            seen.add(key)
            edges.append((u, v))
        # Accept any sequence of pairs but store tuples: the graph is hashable and immutable.
        object.__setattr__(self, "edges", tuple(edges))

    def neighbours(self) -> list[list[int]]:
        """Sorted neighbour list of every qubit."""
        return [list(row) for row in _neighbours(self.num_qubits, self.edges)]

    def edge_set(self) -> frozenset[Edge]:
        """The edges as (smaller, larger) pairs, for order-free comparison."""
        return frozenset((min(u, v), max(u, v)) for u, v in self.edges)

    def edge_index(self) -> dict[Edge, int]:
        """Position of each edge in `edges`, keyed by its ends in increasing order."""
        return {(min(u, v), max(u, v)): k for k, (u, v) in enumerate(self.edges)}

    def directed_edges(self) -> list[Edge]:
        """Every ordered pair (c, t) with {c, t} an edge, sorted by c and then t."""
        return sorted([(u, v) for u, v in self.edges] + [(v, u) for u, v in self.edges])

    def distances(self) -> list[list[int]]:
        """Breadth-first hop counts between every pair of qubits; -1 when unreachable."""
        return [list(row) for row in _distances(self.num_qubits, self.edges)]

    def is_connected(self) -> bool:
        """True when every qubit reaches every other (an empty or one-qubit map is connected)."""
        return self.num_qubits == 0 or all(d >= 0 for d in _distances(self.num_qubits, self.edges)[0])

    def automorphisms(self) -> tuple[tuple[int, ...], ...]:
        """Every permutation p of the qubits with {p[u], p[v]} an edge for every edge.

        Sorted, so the identity comes first. Computed once per edge set.
        """
        return _automorphisms(self.num_qubits, tuple(sorted(self.edge_set())))


@functools.lru_cache(maxsize=None)
def _neighbours(n: int, edges: tuple[Edge, ...]) -> tuple[tuple[int, ...], ...]:
    adj: list[list[int]] = [[] for _ in range(n)]
    for u, v in edges:
        adj[u].append(v)
        adj[v].append(u)
    return tuple(tuple(sorted(row)) for row in adj)


@functools.lru_cache(maxsize=64)
def _distances(n: int, edges: tuple[Edge, ...]) -> tuple[tuple[int, ...], ...]:
    adj = _neighbours(n, edges)
    table = []
    for source in range(n):
        dist = [-1] * n
        dist[source] = 0
        queue = deque([source])
        while queue:
            u = queue.popleft()
            for v in adj[u]:
                if dist[v] < 0:
                    dist[v] = dist[u] + 1
                    queue.append(v)
        table.append(tuple(dist))
    return tuple(table)


@functools.lru_cache(maxsize=64)
def _automorphisms(n: int, edges: tuple[Edge, ...]) -> tuple[tuple[int, ...], ...]:
    adj = [set(row) for row in _neighbours(n, edges)]
    # Assign qubits in breadth-first order so that each one after the first of
    # its component has an assigned neighbour (its parent): its image must then
    # be a neighbour of the parent's image, which keeps the search small.
    order: list[int] = []
    parent = [-1] * n
    placed = [False] * n
    for root in range(n):
        if placed[root]:
            continue
        placed[root] = True
        start = len(order)
        order.append(root)
        k = start
        while k < len(order):
            u = order[k]
            for v in sorted(adj[u]):
                if not placed[v]:
                    placed[v] = True
                    parent[v] = u
                    order.append(v)
            k += 1
    found: list[tuple[int, ...]] = []
    image = [-1] * n
    used = [False] * n

    def extend(k: int) -> None:
        if k == n:
            found.append(tuple(image))
            return
        u = order[k]
        candidates = adj[image[parent[u]]] if parent[u] >= 0 else range(n)
        for cand in sorted(candidates):
            if used[cand] or len(adj[cand]) != len(adj[u]):
                continue
            if any(image[w] >= 0 and image[w] not in adj[cand] for w in adj[u]):
                continue
            image[u] = cand
            used[cand] = True
            extend(k + 1)
            image[u] = -1
            used[cand] = False

    extend(0)
    return tuple(sorted(found))


# ---------------------------------------------------------------------------
# Families


def line(n: int) -> CouplingGraph:
    """The path 0-1-...-(n-1).

        >>> line(4)
        CouplingGraph(name='line_4', num_qubits=4, edges=((0, 1), (1, 2), (2, 3)))
    """
    _check_count("line", n, 1)
    return CouplingGraph(f"line_{n}", n, tuple((k, k + 1) for k in range(n - 1)))


def ring(n: int) -> CouplingGraph:
    """The cycle 0-1-...-(n-1)-0; the closing edge (n-1, 0) comes last.

        >>> ring(4).edges
        ((0, 1), (1, 2), (2, 3), (3, 0))
    """
    _check_count("ring", n, 3)
    return CouplingGraph(f"ring_{n}", n, tuple((k, (k + 1) % n) for k in range(n)))


def grid(rows: int, cols: int) -> CouplingGraph:
    """A rows × cols lattice, qubit r * cols + c; each qubit's right then lower edge.

        >>> grid(2, 3).edges
        ((0, 1), (0, 3), (1, 2), (1, 4), (2, 5), (3, 4), (4, 5))
    """
    _check_count("grid rows", rows, 1)
    _check_count("grid columns", cols, 1)
    edges = []
    for r in range(rows):
        for c in range(cols):
            q = r * cols + c
            if c + 1 < cols:
                edges.append((q, q + 1))
            if r + 1 < rows:
                edges.append((q, q + cols))
    return CouplingGraph(f"grid_{rows}x{cols}", rows * cols, tuple(edges))


def binary_tree(n: int) -> CouplingGraph:
    """The complete binary tree in heap order: qubit i > 0 hangs below (i - 1) // 2.

        >>> binary_tree(6).edges
        ((0, 1), (0, 2), (1, 3), (1, 4), (2, 5))
    """
    _check_count("binary tree", n, 1)
    return CouplingGraph(f"binary_tree_{n}", n, tuple(((i - 1) // 2, i) for i in range(1, n)))


def wheel(n: int) -> CouplingGraph:
    """A hub 0 joined to every other qubit, then the ring 1-2-...-(n-1)-1.

        >>> wheel(4).edges
        ((0, 1), (0, 2), (0, 3), (1, 2), (2, 3), (3, 1))
    """
    _check_count("wheel", n, 4)
    edges = [(0, i) for i in range(1, n)] + [(i, i + 1 if i + 1 < n else 1) for i in range(1, n)]
    return CouplingGraph(f"wheel_{n}", n, tuple(edges))


def star(n: int) -> CouplingGraph:
    """Qubit 0 joined to each of 1 ... n-1.

        >>> star(4).edges
        ((0, 1), (0, 2), (0, 3))
    """
    _check_count("star", n, 2)
    return CouplingGraph(f"star_{n}", n, tuple((0, k) for k in range(1, n)))


_HEAVY_HEX_27_EDGES = (
    (0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9),
    (8, 11), (10, 12), (11, 14), (12, 13), (12, 15), (13, 14), (14, 16), (15, 18),
    (16, 19), (17, 18), (18, 21), (19, 20), (19, 22), (21, 23), (22, 25), (23, 24),
    (24, 25), (25, 26),
)


def heavy_hex_27() -> CouplingGraph:
    """The 27-qubit heavy-hex device, in the 27-qubit permutation policy's action order.

        >>> g = heavy_hex_27()
        >>> g.num_qubits, len(g.edges), g.edges[:3], g.is_connected()
        (27, 28, ((0, 1), (1, 2), (1, 4)), True)
    """
    return CouplingGraph("heavy_hex_27", 27, _HEAVY_HEX_27_EDGES)


def heavy_hex_33() -> CouplingGraph:
    """Two rows of 15 qubits joined by 3 bridge qubits (the 33-qubit permutation policy).

    Top row 0..14 left to right, bridges 15, 16, 17 below columns 3, 7 and 11,
    bottom row 18..32 left to right (column k of the bottom row is 18 + k).
    The two hexagons are 12-cycles; each row ends in a tail of three qubits.
    Edges sorted, which is the policy's action order.

        >>> g = heavy_hex_33()
        >>> g.num_qubits, len(g.edges), g.neighbours()[15]
        (33, 34, [3, 21])
    """
    edges = [(k, k + 1) for k in range(14)]
    edges += [(18 + k, 18 + k + 1) for k in range(14)]
    for bridge, column in ((15, 3), (16, 7), (17, 11)):
        edges += [(column, bridge), (bridge, 18 + column)]
    return CouplingGraph("heavy_hex_33", 33, tuple(sorted(edges)))


def heavy_hex(distance: int) -> CouplingGraph:
    """The distance-d heavy-hex lattice (d odd, at least 3), numbered as Qiskit numbers it.

    d rows of d data qubits (r * d + c). Between data rows i and i+1 sit (d+1)/2
    vertical connectors: on even i one at column 0 joining the data qubits
    directly, then one at each odd column joining the horizontal connectors
    above and below; on odd i one at each even column below d-1, then one at
    column d-1 joining the data qubits. Within a data row, horizontal connector
    (r, c) joins data qubits (r, c) and (r, c+1). Edges sorted.

        >>> g = heavy_hex(3)
        >>> g.name, len(g.edges), g.edges[:4]
        ('heavy_hex_19', 20, ((0, 9), (0, 13), (1, 13), (1, 14)))
    """
    d = distance
    if not isinstance(d, int) or isinstance(d, bool) or d < 3 or d % 2 == 0:
        raise ValueError(f"heavy-hex distance must be an odd int of at least 3, got {d!r}")
    data = d * d
    vertical = (d * d - 1) // 2
    n = data + vertical + d * (d - 1)

    def horizontal(r: int, c: int) -> int:
        return data + vertical + r * (d - 1) + c

    edges = []
    for r in range(d):
        for c in range(d - 1):
            h = horizontal(r, c)
            edges += [(r * d + c, h), (r * d + c + 1, h)]
    q = data
    for i in range(d - 1):
        if i % 2 == 0:
            edges += [(i * d, q), ((i + 1) * d, q)]
            q += 1
            for c in range(1, d - 1, 2):
                edges += [(horizontal(i, c), q), (horizontal(i + 1, c), q)]
                q += 1
        else:
            for c in range(0, d - 1, 2):
                edges += [(horizontal(i, c), q), (horizontal(i + 1, c), q)]
                q += 1
            edges += [(i * d + d - 1, q), ((i + 1) * d + d - 1, q)]
            q += 1
    assert q == data + vertical
    edges = sorted((min(u, v), max(u, v)) for u, v in edges)
    return CouplingGraph(f"heavy_hex_{n}", n, tuple(edges))


# ---------------------------------------------------------------------------
# The linear-function graphs and the tree shapes

_LINEAR_FUNCTION_EDGES: tuple[tuple[int, str], ...] = (
    (3, "0-2 1-2"),
    (4, "0-1 0-3 2-3"),
    (4, "0-3 1-3 2-3"),
    (5, "0-1 1-2 2-3 3-4"),
    (5, "0-2 1-2 2-3 3-4"),
    (6, "0-1 1-2 2-3 3-4 4-5"),
    (6, "0-2 1-2 2-3 3-4 4-5"),
    (6, "0-1 1-3 2-3 3-4 4-5"),
    (7, "0-1 1-3 2-3 3-4 4-5 5-6"),
    (7, "0-2 1-2 2-3 3-4 4-5 4-6"),
    (7, "0-1 1-2 2-4 3-6 4-5 5-6"),
    (7, "0-2 1-2 2-3 3-4 4-5 5-6"),
    (7, "0-1 1-2 2-3 2-5 3-4 5-6"),
    (8, "0-1 1-3 2-3 3-4 4-5 5-6 6-7"),
    (8, "0-2 1-2 2-3 3-4 4-5 4-6 6-7"),
    (8, "0-1 1-3 2-4 3-5 4-7 5-6 6-7"),
    (8, "0-2 1-2 2-3 3-5 4-7 5-6 6-7"),
    (8, "0-1 1-2 2-3 3-4 3-6 4-5 6-7"),
    (8, "0-1 1-2 2-4 3-6 4-5 4-7 5-6"),
    (9, "0-1 1-3 2-4 3-5 4-7 5-6 6-7 7-8"),
    (9, "0-1 1-3 2-4 3-5 4-7 5-6 5-8 6-7"),
    (9, "0-2 1-2 2-3 3-5 4-7 5-6 6-7 7-8"),
    (9, "0-1 1-3 2-3 3-4 4-5 5-6 5-7 7-8"),
    (9, "0-2 1-2 2-3 3-4 4-5 4-7 5-6 7-8"),
    (9, "0-2 1-2 2-3 3-5 4-7 5-6 5-8 6-7"),
    (9, "0-1 1-4 2-3 2-5 4-6 5-8 6-7 7-8"),
    (9, "0-2 1-2 2-4 3-5 4-6 5-8 6-7 7-8"),
    (9, "0-2 1-3 2-4 3-6 4-5 4-7 5-6 7-8"),
    (9, "0-1 1-2 2-4 3-6 4-5 4-7 5-6 7-8"),
)

LINEAR_FUNCTION_GRAPH_COUNT = len(_LINEAR_FUNCTION_EDGES)


@functools.lru_cache(maxsize=None)
def linear_function_graph(i: int) -> CouplingGraph:
    """Coupling graph of linear-function model i (0 ... 28); edges in increasing order.

        >>> linear_function_graph(2).edges
        ((0, 3), (1, 3), (2, 3))
    """
    if not isinstance(i, int) or isinstance(i, bool) or not 0 <= i < LINEAR_FUNCTION_GRAPH_COUNT:
        raise ValueError(f"linear-function graph id must be an int in 0 ... {LINEAR_FUNCTION_GRAPH_COUNT - 1}, "
                         f"got {i!r}")
    n, text = _LINEAR_FUNCTION_EDGES[i]
    edges = tuple((int(a), int(b)) for a, b in (pair.split("-") for pair in text.split()))
    return CouplingGraph(f"linear_function_{i}", n, edges)


# Every tree shape name, in the order the module docstring explains them.
TREE_SHAPES = ("L", "T", "T2", "Y", "Y2", "H", "H2", "H3", "H4")


def _tree_shape(g: CouplingGraph) -> str | None:
    """The shape name of a tree by the rule in the module docstring, or None."""
    n = g.num_qubits
    if len(g.edges) != n - 1 or not g.is_connected():
        return None
    adj = _neighbours(n, g.edges)
    branches = [u for u in range(n) if len(adj[u]) >= 3]
    if any(len(adj[u]) > 3 for u in branches):
        return None

    def leg(start: int, previous: int) -> int:
        """Qubits on the path from start away from previous, up to a leaf or branch point."""
        count = 0
        while True:
            count += 1
            nxt = [w for w in adj[start] if w != previous]
            if len(nxt) != 1:
                return count if not nxt else -count  # negative: ended at a branch point
            previous, start = start, nxt[0]

    if not branches:
        return "L"
    if len(branches) == 1:
        a, b, c = sorted(leg(v, branches[0]) for v in adj[branches[0]])
        if (a, b) == (1, 1):
            return "T"
        if c - a <= 1:
            return "Y"
        if (a, b) == (1, 2):
            return "T2"
        if a == b or b == c:
            return "Y2"
        return None
    if len(branches) == 2:
        u, v = branches
        legs_u = sorted(leg(w, u) for w in adj[u])
        legs_v = sorted(leg(w, v) for w in adj[v])
        m = -legs_u[0]  # the one negative leg runs to the other branch point: its edge count
        outer_u, outer_v = sorted((tuple(legs_u[1:]), tuple(legs_v[1:])))
        if m == 2 and outer_u == (1, 1) and outer_v == (1, n - 6):
            return "H"
        if m == 2 and (outer_u, outer_v) == ((1, 1), (2, 2)):
            return "H2"
        if m == 2 and (outer_u, outer_v) == ((1, 2), (1, 2)):
            return "H3"
        if m == 4 and (outer_u, outer_v) == ((1, 1), (1, 1)):
            return "H4"
    return None


@functools.lru_cache(maxsize=1)
def _trees() -> dict[tuple[int, str], int]:
    table: dict[tuple[int, str], int] = {}
    for i in range(LINEAR_FUNCTION_GRAPH_COUNT):
        g = linear_function_graph(i)
        shape = _tree_shape(g)
        if shape is not None:
            assert (g.num_qubits, shape) not in table, f"two linear-function graphs are {g.num_qubits}q{shape}"
            table[(g.num_qubits, shape)] = i
    return table


def tree(n: int, shape: str) -> CouplingGraph:
    """The n-qubit tree of this shape (see the module docstring): a linear-function graph.

        >>> tree(4, "T") is linear_function_graph(2)
        True
        >>> tree(5, "T").edges
        ((0, 2), (1, 2), (2, 3), (3, 4))
    """
    try:
        return linear_function_graph(_trees()[(n, shape)])
    except (KeyError, TypeError):
        raise KeyError(f"no {n}-qubit tree of shape {shape!r}; known: {tree_names()}") from None


def tree_names() -> list[str]:
    """Names "<n>q<shape>" of every tree shape, by qubit count then shape order.

        >>> tree_names()[:6]
        ['3qL', '4qL', '4qT', '5qL', '5qT', '6qL']
    """
    return [f"{n}q{s}" for n, s in sorted(_trees(), key=lambda k: (k[0], TREE_SHAPES.index(k[1])))]


# ---------------------------------------------------------------------------
# Names

_FIXED = {
    "heavy_hex_27": heavy_hex_27,
    "heavy_hex_33": heavy_hex_33,
}

_PATTERNS = (
    (re.compile(r"line_(\d+)"), lambda m: line(int(m[1]))),
    (re.compile(r"ring_(\d+)"), lambda m: ring(int(m[1]))),
    (re.compile(r"star_(\d+)"), lambda m: star(int(m[1]))),
    (re.compile(r"binary_tree_(\d+)"), lambda m: binary_tree(int(m[1]))),
    (re.compile(r"wheel_(\d+)"), lambda m: wheel(int(m[1]))),
    (re.compile(r"grid_(\d+)x(\d+)"), lambda m: grid(int(m[1]), int(m[2]))),
    (re.compile(r"linear_function_(\d+)"), lambda m: linear_function_graph(int(m[1]))),
    (re.compile(r"(\d+)q([A-Z]\d?)"), lambda m: tree(int(m[1]), m[2])),
    (re.compile(r"heavy_hex_(\d+)"), lambda m: _heavy_hex_of_size(int(m[1]))),
)


def _heavy_hex_of_size(n: int) -> CouplingGraph:
    # heavy_hex(d) has (5d² - 2d - 1) / 2 qubits: 19, 57, 115, 193, ...
    d = 3
    while (5 * d * d - 2 * d - 1) // 2 < n:
        d += 2
    if (5 * d * d - 2 * d - 1) // 2 != n:
        raise KeyError(f"no heavy-hex map of {n} qubits")
    return heavy_hex(d)


def names() -> list[str]:
    """The fixed names `by_name` knows, besides the families (line_N, ring_N, grid_RxC, ...).

        >>> names()[:3], all(by_name(name).name for name in names())
        (['line_8', 'ring_12', 'heavy_hex_27'], True)
    """
    return ["line_8", "ring_12", "heavy_hex_27", "heavy_hex_33", "heavy_hex_115"] + \
        [f"linear_function_{i}" for i in range(LINEAR_FUNCTION_GRAPH_COUNT)] + tree_names()


def by_name(name: str) -> CouplingGraph:
    """The map of this name: a `CouplingGraph.name`, or a tree name such as "9qH3".

    Families take their size in the name: "line_8", "ring_12", "grid_3x4",
    "star_4", "heavy_hex_115", "linear_function_17". Raises KeyError for an
    unknown name.

        >>> by_name("grid_2x2").edges
        ((0, 1), (0, 2), (1, 3), (2, 3))
        >>> by_name("7qH") is tree(7, "H"), by_name("heavy_hex_115").num_qubits
        (True, 115)
    """
    if not isinstance(name, str):
        raise KeyError(f"coupling-map names are strings, got {name!r}")
    if name in _FIXED:
        return _FIXED[name]()
    for pattern, make in _PATTERNS:
        m = pattern.fullmatch(name)
        if m:
            try:
                return make(m)
            except ValueError as e:
                raise KeyError(f"{name}: {e}") from None
    raise KeyError(f"unknown coupling map {name!r}")


def _check_count(what: str, n: int, least: int) -> None:
    if not isinstance(n, int) or isinstance(n, bool) or n < least:
        raise ValueError(f"{what} needs an int of at least {least}, got {n!r}")
