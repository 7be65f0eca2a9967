"""Which trained model fits a block of device qubits, and where its qubits land.

Every synthesis engine serves a fixed set of small coupling graphs, each numbered
the model's own way. A block of a routed circuit acts on some device qubits; a
model fits the block when the model's qubits can be placed one-to-one on the
block's qubits with every model edge on a device edge. The model graph is then a
spanning subgraph of the subgraph the device induces on the block: the device may
join the block's qubits by more edges than the model uses (a 6-qubit stretch of a
heavy-hex ring fits the 6-qubit line), never by fewer. Qubits outside the block are
never borrowed, because a synthesis plugin is handed the block's qubits only.

    >>> from velkor_tandu_ai_local_transpiler import coupling_maps as cm
    >>> from velkor_tandu_ai_local_transpiler.model_matching import ModelFamily, matches
    >>> family = ModelFamily("lines", (("line3", cm.line(3)),))
    >>> device = cm.ring(6).edge_set()
    >>> [(m.key, m.to_device) for m in matches(family, device, (4, 5, 0))]
    [('line3', (4, 5, 0))]

Only the standard library is used; the catalogue of each family comes from the
engine's own module (`permutation_family`, `linear_function_family`, `clifford_family`,
`pauli_family` below; the Clifford and Pauli-network models are keyed by name and keep the
trees of their catalogues, in the numbering their engines use).

Why spanning rather than induced for the trees: a Clifford or Pauli-network model only ever places
gates on its tree's edges, so extra device edges among the block's qubits do no harm, and a block
whose qubits form a ring, a grid patch or a heavy-hex stretch with a chord still gets a model
(any spanning tree of the block's induced graph that is isomorphic to a model tree). Requiring the
induced graph itself to be the tree would turn all of those away.
"""
from __future__ import annotations

import functools
from dataclasses import dataclass
from typing import Hashable, Iterable

from .coupling_maps import CouplingGraph

__all__ = ["ModelFamily", "ModelMatch", "embed", "matches", "device_edges",
           "permutation_family", "linear_function_family", "clifford_family", "pauli_family", "SEARCH_BUDGET"]

Edge = tuple[int, int]

#: Candidate placements tried per model and block before the search gives up on that model.
#: Sparse device graphs of up to 33 qubits settle in far fewer; the bound keeps a dense or
#: adversarial map from stalling a transpilation (giving up only means "no model fits").
SEARCH_BUDGET = 200_000


@dataclass(frozen=True)
class ModelFamily:
    """The models of one engine in order of preference: (key, coupling graph) pairs.

    The key is what the engine calls the model (a name or an index). Families are
    hashable, so matching results are cached per family.

        >>> from velkor_tandu_ai_local_transpiler import coupling_maps as cm
        >>> ModelFamily("demo", (("a", cm.line(2)),)).sizes()
        frozenset({2})
    """
    name: str
    models: tuple[tuple[Hashable, CouplingGraph], ...]

    def sizes(self) -> frozenset[int]:
        """Qubit counts some model of the family serves."""
        return frozenset(g.num_qubits for _, g in self.models)


@dataclass(frozen=True)
class ModelMatch:
    """One fitting model: `to_device[m]` is the device qubit that model qubit m lands on.

        >>> from velkor_tandu_ai_local_transpiler import coupling_maps as cm
        >>> m = ModelMatch("line3", cm.line(3), (7, 2, 5))
        >>> m.local_order((2, 5, 7))   # block position of each model qubit
        (2, 0, 1)
    """
    key: Hashable
    graph: CouplingGraph
    to_device: tuple[int, ...]

    def local_order(self, qubits: Iterable[int]) -> tuple[int, ...]:
        """For each model qubit, its position in the block's qubit list `qubits`."""
        position = {q: i for i, q in enumerate(qubits)}
        return tuple(position[q] for q in self.to_device)


def device_edges(edges: Iterable[Iterable[int]]) -> frozenset[Edge]:
    """A device's coupling map as a set of undirected (smaller, larger) pairs; loops dropped.

        >>> sorted(device_edges([(1, 0), (0, 1), (1, 2)]))
        [(0, 1), (1, 2)]
    """
    out = set()
    for e in edges:
        a, b = (int(x) for x in e)
        if a != b:
            out.add((min(a, b), max(a, b)))
    return frozenset(out)


def embed(pattern: CouplingGraph, host_adjacency: list[set[int]],
          budget: int = SEARCH_BUDGET) -> tuple[int, ...] | None:
    """Place every qubit of `pattern` on a distinct host qubit with each edge on a host edge.

    The host has exactly as many qubits as the pattern (a spanning placement).
    Returns image[m] for each pattern qubit m, the first placement in increasing
    host order, or None when there is none (or the budget ran out).

        >>> from velkor_tandu_ai_local_transpiler import coupling_maps as cm
        >>> embed(cm.line(3), [{2}, {2}, {0, 1}])
        (0, 2, 1)
    """
    n = pattern.num_qubits
    if len(host_adjacency) != n:
        return None
    adj = [set(row) for row in pattern.neighbours()]
    pattern_degrees = sorted(len(a) for a in adj)
    host_degrees = sorted(len(a) for a in host_adjacency)
    # A spanning placement needs, degree by degree, a host qubit at least as well connected.
    if any(p > h for p, h in zip(pattern_degrees, host_degrees)):
        return None
    # Place qubits breadth first from the best-connected one, so that each later qubit has a
    # placed neighbour and its candidates are that neighbour's host neighbours.
    order: list[int] = []
    parent = [-1] * n
    placed = [False] * n
    for root in sorted(range(n), key=lambda u: -len(adj[u])):
        if placed[root]:
            continue
        placed[root] = True
        start = len(order)
        order.append(root)
        while start < len(order):
            u = order[start]
            for v in sorted(adj[u]):
                if not placed[v]:
                    placed[v] = True
                    parent[v] = u
                    order.append(v)
            start += 1
    image = [-1] * n
    used = [False] * n
    steps = 0

    def extend(k: int) -> bool:
        nonlocal steps
        if k == n:
            return True
        u = order[k]
        candidates = host_adjacency[image[parent[u]]] if parent[u] >= 0 else range(n)
        for cand in sorted(candidates):
            steps += 1
            if steps > budget:
                return False
            if used[cand] or len(host_adjacency[cand]) < len(adj[u]):
                continue
            if any(image[w] >= 0 and image[w] not in host_adjacency[cand] for w in adj[u]):
                continue
            image[u] = cand
            used[cand] = True
            if extend(k + 1):
                return True
            image[u] = -1
            used[cand] = False
        return False

    return tuple(image) if extend(0) else None


def matches(family: ModelFamily, edges: frozenset[Edge] | None, qubits: Iterable[int]) -> list[ModelMatch]:
    """Every model of `family` that fits the block on device qubits `qubits`, in family order.

    `edges` is the device's coupling map from `device_edges`, or None for a device
    whose qubits are all joined (then every model of the block's size fits, model
    qubit m on qubits[m]). Cached per (family, device, block).

        >>> from velkor_tandu_ai_local_transpiler import coupling_maps as cm
        >>> family = linear_function_family()
        >>> [m.key for m in matches(family, cm.line(4).edge_set(), (0, 1, 2, 3))]
        [1]
    """
    qubits = tuple(int(q) for q in qubits)
    if len(set(qubits)) != len(qubits):
        raise ValueError(f"a block's qubits must be distinct, got {qubits}")
    return list(_matches(family, edges, qubits))


@functools.lru_cache(maxsize=4096)
def _matches(family: ModelFamily, edges: frozenset[Edge] | None, qubits: tuple[int, ...]) -> tuple[ModelMatch, ...]:
    n = len(qubits)
    if n not in family.sizes():
        return ()
    if edges is None:
        return tuple(ModelMatch(key, g, qubits) for key, g in family.models if g.num_qubits == n)
    position = {q: i for i, q in enumerate(qubits)}
    host: list[set[int]] = [set() for _ in range(n)]
    for a, b in edges:
        i, j = position.get(a), position.get(b)
        if i is not None and j is not None:
            host[i].add(j)
            host[j].add(i)
    found = []
    for key, g in family.models:
        if g.num_qubits != n or len(g.edges) > sum(len(h) for h in host) // 2:
            continue
        image = embed(g, host)
        if image is not None:
            found.append(ModelMatch(key, g, tuple(qubits[i] for i in image)))
    return tuple(found)


@functools.lru_cache(maxsize=1)
def permutation_family() -> ModelFamily:
    """The permutation policies of the shipped catalogue, keyed by model name.

        >>> "permutation_sb3_8qL_v1" in dict(permutation_family().models)
        True
    """
    from . import permutation
    return ModelFamily("permutation", tuple((name, permutation.coupling_graph(name))
                                            for name in permutation.model_names()))


@functools.lru_cache(maxsize=1)
def linear_function_family() -> ModelFamily:
    """The 29 linear-function policies, keyed by model id (0 ... 28).

        >>> linear_function_family().models[0][1].num_qubits
        3
    """
    from . import coupling_maps
    return ModelFamily("linear_function", tuple(
        (i, coupling_maps.linear_function_graph(i)) for i in range(coupling_maps.LINEAR_FUNCTION_GRAPH_COUNT)))


@functools.lru_cache(maxsize=1)
def clifford_family() -> ModelFamily:
    """Every Clifford policy of the catalogue, keyed by model name, on its own tree; callers keep
    to the listed ones (`clifford.RECOMMENDED_RUNS`).

        >>> dict(clifford_family().models)["mc_ft_3qL_v2"].edges
        ((0, 2), (1, 2))
    """
    from . import clifford
    return ModelFamily("clifford", tuple((name, clifford.coupling_graph(name)) for name in clifford.model_names()))


@functools.lru_cache(maxsize=1)
def pauli_family() -> ModelFamily:
    """Every Pauli-network policy of the catalogue, keyed by model name, on its own tree; callers
    keep to the trained ones (`pauli.RECOMMENDED_RUNS`).

        >>> sorted(pauli_family().sizes())
        [4, 5, 6]
    """
    from . import pauli
    return ModelFamily("pauli", tuple((name, pauli.coupling_graph(name)) for name in pauli.model_names()))
