"""Copies a Clifford policy file into a wider network that computes the same logits: the extra
hidden units get zero weights in and out, so they are tanh(0) = 0 and add exact zeros.

    python3 -m tools.training.clifford.widen <source> <target> <hidden0> <hidden1>

The store fixes each embedded file's layer widths (512/256 for most, 1024/512 for the 5-qubit
files and mc_ft_7qH_v3); this fits a policy trained narrower to its slot without retraining.
"""
from __future__ import annotations

import sys
from pathlib import Path

import torch

from ..trainkit.network import CellNet


def widen(source: Path, target: Path, hidden: tuple[int, int]) -> None:
    from ..trainkit import safetensors

    tensors = safetensors.read(source)
    cells = tensors["3.weight"].shape[1] // CellNet.CHANNELS
    outputs = tensors["7.weight"].shape[0]
    old = (tensors["3.weight"].shape[0], tensors["5.weight"].shape[0])
    if hidden[0] < old[0] or hidden[1] < old[1]:
        raise ValueError(f"cannot narrow {old} to {hidden}")
    net = CellNet(cells, outputs, hidden)
    with torch.no_grad():
        for p in net.parameters():
            p.zero_()
        layers = {int(name): net.net[int(name)] for name in net.layer_names()}
        for index, layer in layers.items():
            w = torch.from_numpy(tensors[f"{index}.weight"].copy())
            b = torch.from_numpy(tensors[f"{index}.bias"].copy())
            if w.dim() == 2:
                layer.weight[:w.shape[0], :w.shape[1]] = w
            else:
                layer.weight.copy_(w)
            layer.bias[:b.shape[0]] = b
    net.save(target)


if __name__ == "__main__":
    widen(Path(sys.argv[1]), Path(sys.argv[2]), (int(sys.argv[3]), int(sys.argv[4])))
