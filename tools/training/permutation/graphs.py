"""Coupling graphs of the four permutation policies, their symmetries and distances.

The edge order of each graph is the action order of its policy: action i swaps
the two ends of edge i, action len(edges) swaps nothing.
"""
from __future__ import annotations

import hashlib
from dataclasses import dataclass, field

HEAVY_HEX_27 = [
    (0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9),
    (8, 11), (10, 12), (11, 14), (12, 13), (12, 15), (13, 14), (14, 16), (15, 18),
    (16, 19), (17, 18), (18, 21), (19, 20), (19, 22), (21, 23), (22, 25), (23, 24),
    (24, 25), (25, 26),
]


def heavy_hex_33() -> list[tuple[int, int]]:
    """Two rows of 15 qubits joined by 3 bridge qubits.

    Top row 0..14 left to right, bridges 15, 16, 17 below columns 3, 7 and 11,
    bottom row 18..32 left to right (column k of the bottom row is 18 + k).
    The two hexagons are 12-cycles; each row ends in a tail of three qubits.
    """
    edges = [(k, k + 1) for k in range(14)]
    edges += [(18 + k, 18 + k + 1) for k in range(14)]
    for bridge, column in ((15, 3), (16, 7), (17, 11)):
        edges += [(column, bridge), (bridge, 18 + column)]
    return sorted(edges)


@dataclass
class PermGraph:
    """One policy's coupling graph with the derived tables training needs."""
    name: str
    qubits: int
    edges: list[tuple[int, int]]
    topology: str
    symmetries: list[list[int]] = field(default_factory=list)
    dist: list[list[int]] = field(default_factory=list)

    def __post_init__(self) -> None:
        # The synthesis loop shows the policy the state relabelled by σ on one
        # side and σ⁻¹ on the other, and carries the chosen edge back through σ;
        # the chosen edge is the one the policy saw only when σ is its own
        # inverse. So the symmetries offered are the involutive automorphisms.
        self.symmetries = [p for p in automorphisms(self.qubits, self.edges)
                           if all(p[p[i]] == i for i in range(self.qubits))]
        self.dist = distances(self.qubits, self.edges)

    @property
    def actions(self) -> int:
        return len(self.edges) + 1

    def coupling_map_hash(self) -> str:
        """Short digest of the ordered edge list: equal hashes mean the same actions."""
        text = ";".join(f"{u}-{v}" for u, v in self.edges)
        return hashlib.sha256(f"{self.qubits}:{text}".encode()).hexdigest()[:16]

    def edge_arg(self) -> str:
        return ",".join(f"{u}-{v}" for u, v in self.edges)


def automorphisms(n: int, edges: list[tuple[int, int]]) -> list[list[int]]:
    """All permutations p of 0..n-1 with {p[u], p[v]} an edge for every edge; identity first."""
    adj = [set() for _ in range(n)]
    for u, v in edges:
        adj[u].add(v)
        adj[v].add(u)
    # Search in BFS order from vertex 0 so that every assigned vertex after the
    # first has an already assigned neighbour, which prunes quickly.
    order = [0]
    seen = {0}
    for u in order:
        for v in sorted(adj[u]):
            if v not in seen:
                seen.add(v)
                order.append(v)
    for v in range(n):  # disconnected leftovers
        if v not in seen:
            order.append(v)
    found: list[list[int]] = []
    image = [-1] * n
    used = [False] * n

    def extend(k: int) -> None:
        if k == n:
            found.append(image.copy())
            return
        u = order[k]
        for cand in range(n):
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
    identity = list(range(n))
    found.sort(key=lambda p: p != identity)
    assert found and found[0] == identity
    return found


def edge_index(edges: list[tuple[int, int]]) -> dict[tuple[int, int], int]:
    """Action number of each edge, keyed by its ends in increasing order."""
    return {(min(u, v), max(u, v)): k for k, (u, v) in enumerate(edges)}


def distances(n: int, edges: list[tuple[int, int]]) -> list[list[int]]:
    adj = [[] for _ in range(n)]
    for u, v in edges:
        adj[u].append(v)
        adj[v].append(u)
    table = []
    for s in range(n):
        d = [-1] * n
        d[s] = 0
        queue = [s]
        for u in queue:
            for v in adj[u]:
                if d[v] < 0:
                    d[v] = d[u] + 1
                    queue.append(v)
        table.append(d)
    return table


def all_graphs() -> dict[str, PermGraph]:
    graphs = [
        PermGraph("permutation_sb3_8qL_v1", 8, [(k, k + 1) for k in range(7)], "line"),
        PermGraph("permutation_sb3_12qO_v1", 12, [(k, (k + 1) % 12) for k in range(12)], "ring"),
        PermGraph("permutation_sb3_27q_dunmere_v1", 27, list(HEAVY_HEX_27), "heavy-hex"),
        PermGraph("permutation_sb3_33q_halvik_v1", 33, heavy_hex_33(), "heavy-hex"),
    ]
    return {g.name: g for g in graphs}


SHORT_NAMES = {
    "8qL": "permutation_sb3_8qL_v1",
    "12qO": "permutation_sb3_12qO_v1",
    "27q": "permutation_sb3_27q_dunmere_v1",
    "33q": "permutation_sb3_33q_halvik_v1",
}


def graph(name: str) -> PermGraph:
    return all_graphs()[SHORT_NAMES.get(name, name)]


if __name__ == "__main__":
    for g in all_graphs().values():
        print(g.name, g.qubits, len(g.edges), "symmetries:", len(g.symmetries), g.coupling_map_hash())
