"""Ready-made permutation synthesis from the shipped catalogue of trained policies.

    from velkor_tandu_ai_local_transpiler.permutation import permutation_synthesis
    synthesis = permutation_synthesis()
    swaps = synthesis.run("permutation_sb3_8qL_v1", 16, [1, 0, 2, 3, 4, 5, 6, 7])

The catalogue (permutation_catalogue.json, beside this file) holds for each
model its constructor entry, its coupling map (edge i is action i) and its
symmetry permutations.
"""
from __future__ import annotations

from . import _catalogues
from .coupling_maps import CouplingGraph
from .velkor_tandu_ai_local_transpiler_ext import PermutationSynthesis

__all__ = ["catalogue", "model_names", "coupling_graph", "model_for_coupling_map", "permutation_synthesis",
           "apply_swaps", "swap_depth"]


def catalogue() -> dict:
    """The catalogue as a fresh dictionary: "models_path" and the list "models".

        >>> model = catalogue()["models"][0]
        >>> model["model_info"]["model_name"], model["coupling_map"][:2]
        ('permutation_sb3_8qL_v1', [[0, 1], [1, 2]])
    """
    return _catalogues.load("permutation_catalogue.json")


def model_names() -> list[str]:
    """The catalogue's model names, in its order.

        >>> model_names()[:2]
        ['permutation_sb3_8qL_v1', 'permutation_sb3_12qO_v1']
    """
    return _catalogues.model_names(catalogue())


def _graph_of(model: dict) -> CouplingGraph:
    return CouplingGraph(model["model_info"]["model_name"], int(model["model_info"]["qubits"]),
                         tuple(tuple(e) for e in model["coupling_map"]))


def coupling_graph(name: str) -> CouplingGraph:
    """The named model's coupling map, edge i being action i (KeyError for an unknown name).

        >>> coupling_graph("permutation_sb3_8qL_v1").edges[:3]
        ((0, 1), (1, 2), (2, 3))
    """
    for m in catalogue()["models"]:
        if m["model_info"]["model_name"] == name:
            return _graph_of(m)
    raise KeyError(f"not in the permutation catalogue: {name!r}")


def model_for_coupling_map(edges) -> str | None:
    """The model whose coupling map has exactly these undirected edges, if any.

    Its qubit numbering must match the catalogue's; relabelled maps are not searched.

        >>> model_for_coupling_map([(k + 1, k) for k in range(7)])
        'permutation_sb3_8qL_v1'
        >>> model_for_coupling_map([(0, 1), (1, 2)]) is None
        True
    """
    wanted = {tuple(sorted(map(int, e))) for e in edges}
    for m in catalogue()["models"]:
        if _graph_of(m).edge_set() == wanted:
            return m["model_info"]["model_name"]
    return None


def permutation_synthesis(names=None) -> PermutationSynthesis:
    """A `PermutationSynthesis` holding the catalogue's models (all, or those named).

    `run(name, num_runs, permutation)` returns swaps (edges of the model's map) that build the
    permutation from the identity, as `apply_swaps` reads them:

        >>> name, perm = "permutation_sb3_8qL_v1", [2, 0, 1, 3, 4, 7, 5, 6]
        >>> swaps = permutation_synthesis([name]).run(name, 16, perm)
        >>> apply_swaps(swaps, 8) == perm and all(abs(x - y) == 1 for x, y in swaps)
        True
    """
    doc = catalogue()
    chosen = _catalogues.chosen(doc, names, "permutation")
    return PermutationSynthesis(
        [dict(m["model_info"]) for m in chosen],
        {m["model_info"]["model_name"]: [tuple(e) for e in m["coupling_map"]] for m in chosen},
        {m["model_info"]["model_name"]: m["valid_perms"] for m in chosen},
        doc["models_path"],
    )


def apply_swaps(swaps, n: int) -> list[int]:
    """The permutation that `swaps`, applied in order to the identity on n qubits, build.

        >>> apply_swaps([(0, 1), (1, 2)], 3)
        [1, 2, 0]
    """
    state = list(range(n))
    for x, y in swaps:
        state[x], state[y] = state[y], state[x]
    return state


def swap_depth(swaps, n: int) -> int:
    """Layers of the swap circuit when every swap is placed as early as possible.

        >>> swap_depth([(0, 1), (2, 3), (1, 2)], 4)
        2
    """
    level = [0] * n
    for x, y in swaps:
        level[x] = level[y] = max(level[x], level[y]) + 1
    return max(level, default=0)
