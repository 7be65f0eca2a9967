"""A trained Pauli-network policy as the starting point of another tree's run.

Every model shares the hidden widths, so the second layer carries over unchanged; what a policy
has learnt about the tableau block and the pending rotations carries over from one tree to
another. The source's qubits are mapped into the target's by the map that carries the most cx
edges over; the first layer reads the target's input at (row, column) where the source read
(row, column) with both relabelled by that map (rows r and n + r belong to qubit r, so do the
block's columns; the rotation columns keep their place), and nothing, at zero weight, from a
larger target's other qubits. Every action that the map turns into a target action keeps its
output; the target's other actions start fresh.
"""
from __future__ import annotations

from pathlib import Path

import numpy as np

from ..clifford.warm_start import relabelling
from ..trainkit import safetensors
from ..trainkit.embedding import carried_actions, load_mapped
from ..trainkit.network import PolicyMLP
from .catalogue import Model


def input_positions(source: Model, target: Model, p: tuple[int, ...]) -> np.ndarray:
    """For every input position of the source's observation, the target's position it moves to."""
    n, m, h = source.n, target.n, source.horizon
    if target.horizon != h:
        raise ValueError(f"horizons differ: {h} and {target.horizon}")
    row = np.array([p[r] for r in range(n)] + [m + p[r] for r in range(n)])
    col = np.concatenate([row, 2 * m + np.arange(h)])
    return (row[:, None] * (2 * m + h) + col[None, :]).reshape(-1)


def warm_start(net: PolicyMLP, source_file: Path, source: Model, target: Model) -> tuple[int, int]:
    """Loads `source_file` (`source`'s policy) into `net` (built for `target`) as the module doc
    says. Returns (actions carried over, actions of the target)."""
    p = relabelling(source, target)
    tensors = safetensors.read(source_file)
    first = net.layer_names()[0]
    weight = tensors[f"{first}.weight"]
    if weight.shape[1] != source.inputs:
        raise ValueError(f"{first}.weight: the source's {weight.shape} does not read {source.inputs} inputs")
    moved = np.zeros((weight.shape[0], target.inputs), dtype=np.float32)
    moved[:, input_positions(source, target, p)] = weight
    carried = carried_actions(source.ops, target.ops, lambda op: (op[0], tuple(p[q] for q in op[1])))
    load_mapped(net, tensors, first, moved, carried, len(source.ops), len(target.ops))
    return len(carried), len(target.ops)
