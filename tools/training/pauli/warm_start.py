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
import torch

from ..trainkit import safetensors
from ..trainkit.embedding import best_embedding, carried_actions
from ..trainkit.network import PolicyMLP
from .catalogue import Model


def cx_edges(model: Model) -> list[tuple[int, int]]:
    """The model's tree: every pair of qubits with a cx action, once."""
    return sorted({tuple(sorted(q)) for name, q in model.ops if name == "cx"})


def relabelling(source: Model, target: Model) -> tuple[int, ...]:
    """Source qubit q → target qubit p[q], carrying the most of the source's tree onto the target's."""
    return best_embedding(source.n, cx_edges(source), target.n, cx_edges(target))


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
    names = net.layer_names()
    first, last = names[0], names[-1]
    state = {k: v.clone() for k, v in net.state_dict().items()}
    for key, value in tensors.items():
        if key.split(".")[0] not in (first, last):
            if tuple(state[f"net.{key}"].shape) != value.shape:
                raise ValueError(f"{key}: the source's {value.shape} does not fit {tuple(state[f'net.{key}'].shape)}")
            state[f"net.{key}"] = torch.from_numpy(value.copy())
    weight = tensors[f"{first}.weight"]
    if weight.shape != (state[f"net.{first}.weight"].shape[0], source.inputs):
        raise ValueError(f"{first}.weight: the source's {weight.shape} does not fit "
                         f"{tuple(state[f'net.{first}.weight'].shape)}")
    moved = np.zeros((weight.shape[0], target.inputs), dtype=np.float32)
    moved[:, input_positions(source, target, p)] = weight
    state[f"net.{first}.weight"] = torch.from_numpy(moved)
    state[f"net.{first}.bias"] = torch.from_numpy(tensors[f"{first}.bias"].copy())
    # The outputs of carried actions, and the no-gate output (the last).
    weight, bias = tensors[f"{last}.weight"], tensors[f"{last}.bias"]
    carried = carried_actions(source.ops, target.ops, lambda op: (op[0], tuple(p[q] for q in op[1])))
    for k, s in carried + [(len(target.ops), len(source.ops))]:
        state[f"net.{last}.weight"][k] = torch.from_numpy(weight[s].copy())
        state[f"net.{last}.bias"][k] = float(bias[s])
    net.load_state_dict(state)
    return len(carried), len(target.ops)
