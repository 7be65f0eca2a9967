"""A trained Clifford policy as the starting point of another tree's run.

Models with the same hidden widths share every layer but the first dense one and the last, and
what a policy has learnt about tableau cells carries over from one tree to another. The source's
qubits are mapped into the target's by the map that carries the most cx edges over; the dense
layer that reads the cells reads target cell (p[r], p[c]) where the source read cell (r, c) (and
nothing, at zero weight, from a larger target's other cells), and every action that the map turns
into a target action keeps its output. The target's other actions start fresh. A target with wider
hidden layers (mc_ft_7qH_v3's 1024/512 from a 512/256 file) keeps the source's units and adds fresh
ones that nothing of the source reads, so it starts with the source's logits and the room to grow.
"""
from __future__ import annotations

import itertools
from pathlib import Path

import numpy as np

from ..trainkit import safetensors
from ..trainkit.embedding import best_embedding, carried_actions, load_mapped
from ..trainkit.network import CellNet
from .catalogue import Model


def cx_edges(model: Model) -> list[tuple[int, int]]:
    """The model's tree: every pair of qubits with a cx action, once (any model with `n` and
    (name, qubits) `ops`: the Pauli-network models' warm start uses it too)."""
    return sorted({tuple(sorted(q)) for name, q in model.ops if name == "cx"})


def relabelling(source: Model, target: Model) -> tuple[int, ...]:
    """Source qubit q → target qubit p[q], carrying the most of the source's tree onto the target's."""
    return best_embedding(source.n, cx_edges(source), target.n, cx_edges(target))


def warm_start(net: CellNet, source_file: Path, source: Model, target: Model) -> tuple[int, int]:
    """Loads `source_file` (`source`'s policy) into `net` (built for `target`) as the module doc
    says. Returns (actions carried over, actions of the target)."""
    p = relabelling(source, target)
    n, m = source.n, target.n
    tensors = safetensors.read(source_file)
    reader = net.layer_names()[1]   # after the 1×1 convolution
    # The dense layer on the cells reads channel-major: column channel × cells + cell.
    weight = tensors[f"{reader}.weight"]
    channels = CellNet.CHANNELS
    moved = np.zeros((weight.shape[0], channels * m * m), dtype=np.float32)
    for r, c in itertools.product(range(n), range(n)):
        for ch in range(channels):
            moved[:, ch * m * m + p[r] * m + p[c]] = weight[:, ch * n * n + r * n + c]
    carried = carried_actions(source.ops, target.ops, lambda op: (op[0], tuple(p[q] for q in op[1])))
    load_mapped(net, tensors, reader, moved, carried, len(source.ops), len(target.ops))
    return len(carried), len(target.ops)
