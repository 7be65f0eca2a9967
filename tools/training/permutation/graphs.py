"""The coupling graphs of the four permutation policies, with the tables training needs.

The maps themselves come from the package's `coupling_maps`; the edge order of each graph is the
action order of its policy: action i swaps the two ends of edge i, action len(edges) swaps nothing.
"""
from __future__ import annotations

import hashlib
from dataclasses import dataclass, field

from velkor_tandu_ai_local_transpiler import coupling_maps as cm


@dataclass
class PermGraph:
    """One policy's coupling graph with the derived tables training needs."""
    name: str
    topology: str
    coupling: cm.CouplingGraph
    qubits: int = field(init=False)
    edges: list[tuple[int, int]] = field(init=False)
    symmetries: list[list[int]] = field(init=False)
    dist: list[list[int]] = field(init=False)

    def __post_init__(self) -> None:
        self.qubits = self.coupling.num_qubits
        self.edges = list(self.coupling.edges)
        # The synthesis loop shows the policy the state relabelled by σ on one
        # side and σ⁻¹ on the other, and carries the chosen edge back through σ;
        # the chosen edge is the one the policy saw only when σ is its own
        # inverse. So the symmetries offered are the involutive automorphisms.
        self.symmetries = [list(p) for p in self.coupling.automorphisms()
                           if all(p[p[i]] == i for i in range(self.qubits))]
        self.dist = self.coupling.distances()

    @property
    def actions(self) -> int:
        return len(self.edges) + 1

    def coupling_map_hash(self) -> str:
        """Short digest of the ordered edge list: equal hashes mean the same actions."""
        text = ";".join(f"{u}-{v}" for u, v in self.edges)
        return hashlib.sha256(f"{self.qubits}:{text}".encode()).hexdigest()[:16]

    def edge_arg(self) -> str:
        return ",".join(f"{u}-{v}" for u, v in self.edges)


def all_graphs() -> dict[str, PermGraph]:
    graphs = [
        PermGraph("permutation_sb3_8qL_v1", "line", cm.line(8)),
        PermGraph("permutation_sb3_12qO_v1", "ring", cm.ring(12)),
        PermGraph("permutation_sb3_27q_dunmere_v1", "heavy-hex", cm.heavy_hex_27()),
        PermGraph("permutation_sb3_33q_halvik_v1", "heavy-hex", cm.heavy_hex_33()),
    ]
    return {g.name: g for g in graphs}


SHORT_NAMES = {
    "8qL": "permutation_sb3_8qL_v1",
    "12qO": "permutation_sb3_12qO_v1",
    "27q": "permutation_sb3_27q_dunmere_v1",
    "33q": "permutation_sb3_33q_halvik_v1",
}


def graph(name: str) -> PermGraph:
    """A model's graph by its name or short name (8qL, 12qO, 27q, 33q)."""
    return all_graphs()[SHORT_NAMES.get(name, name)]


if __name__ == "__main__":
    for g in all_graphs().values():
        print(g.name, g.qubits, len(g.edges), "symmetries:", len(g.symmetries), g.coupling_map_hash())
