"""A trained linear-function policy as the starting point of another graph's run.

The models share their hidden layer shapes, and most of what a policy learns — which rows are
close to unit vectors, which pairs of rows share bits — does not depend on the graph. What does
depend on it is which qubits are neighbours: so the source's qubits are mapped into the target's
by the map that carries the most of its edges onto the target's edges, the first layer's columns
(entry (r, c) of the matrix) follow that map, and every output of a directed edge the map carries
over keeps its row of the last layer. A source with fewer qubits (an 8-qubit policy starting a
9-qubit run) leaves the entries of the target's other qubits at zero weight, so the started
network first acts as the source on the qubits it knows. The outputs of the target's remaining
edges keep their fresh initialisation, and expert iteration takes it from there.
"""
from __future__ import annotations

import itertools
from pathlib import Path

import numpy as np

from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph

from ..trainkit import safetensors
from ..trainkit.embedding import best_embedding, carried_actions, load_mapped
from ..trainkit.network import PolicyMLP


def best_relabelling(source_id: int, target_id: int) -> tuple[int, ...]:
    """The map p (source qubit q → target qubit p[q]) that carries the most of model `source_id`'s
    edges onto model `target_id`'s; the source may have fewer qubits than the target, not more."""
    source, target = linear_function_graph(source_id), linear_function_graph(target_id)
    return best_embedding(source.num_qubits, source.edges, target.num_qubits, target.edges)


def warm_start(model: PolicyMLP, source_file: Path, source_id: int, target_id: int) -> tuple[int, int]:
    """Loads `source_file` (model `source_id`'s policy) into `model` (built for `target_id`) as
    the module doc says. Returns (directed edges carried over, directed edges of the target)."""
    relabel = best_relabelling(source_id, target_id)
    n, m = len(relabel), linear_function_graph(target_id).num_qubits
    tensors = safetensors.read(source_file)
    names = model.layer_names()
    source_gates = linear_function_graph(source_id).directed_edges()
    target_gates = linear_function_graph(target_id).directed_edges()

    # First layer: target entry (p[r], p[c]) reads what source entry (r, c) read; the others nothing.
    first = tensors[f"{names[0]}.weight"]
    weight0 = np.zeros((first.shape[0], m * m), dtype=np.float32)
    for r, c in itertools.product(range(n), range(n)):
        weight0[:, relabel[r] * m + relabel[c]] = first[:, r * n + c]
    carried = carried_actions(source_gates, target_gates, lambda g: (relabel[g[0]], relabel[g[1]]))
    load_mapped(model, tensors, names[0], weight0, carried, len(source_gates), len(target_gates))
    return len(carried), len(target_gates)
