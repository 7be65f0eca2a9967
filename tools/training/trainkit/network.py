"""The policy networks of the module's store in PyTorch, as `nn.Sequential` under `net.` so that a
layer's index is its name in the file ("0.weight", "2.bias", …) and checkpoints keep their keys.

`PolicyMLP`: dense layers "0", "2", "4" (and more, every second index) with an activation between
them (permutation, Pauli and linear-function families). Two ways in: `forward` takes the dense
input vector; `forward_active` takes, per row, the positions of a 0/1 input that hold 1 and sums
those columns of the first layer instead of multiplying a mostly-zero matrix. With `half_offset`
the first layer sees the input shifted by −½ (active +½, all others −½), which is what the
permutation family's loader folds into its bias.

`CellNet`: the Clifford family's network: a 1×1 convolution "0" from the four bits of each tableau
cell code (a set bit +½, a clear one −½) to 16 channels, ReLU, then dense layers "3", "5", "7" on
the channel-major flattening with tanh between them.
"""
from __future__ import annotations

from pathlib import Path
from typing import Sequence

import numpy as np
import torch
from torch import nn

from . import safetensors

ACTIVATIONS = {"tanh": nn.Tanh, "relu": nn.ReLU}


class StoreNet(nn.Module):
    """What every store network shares: its tensors under the file's names, export and import."""

    net: nn.Sequential

    def layer_names(self) -> list[str]:
        """The store's names of the weighted layers, in order ("0", "2", …)."""
        return [str(k) for k, m in enumerate(self.net) if isinstance(m, (nn.Linear, nn.Conv2d))]

    def tensors(self) -> list[tuple[str, np.ndarray]]:
        """The weights as the store names them, in file order."""
        out = []
        for name in self.layer_names():
            layer = self.net[int(name)]
            out.append((f"{name}.weight", layer.weight.detach().cpu().float().numpy()))
            out.append((f"{name}.bias", layer.bias.detach().cpu().float().numpy()))
        return out

    def save(self, path: Path | str) -> None:
        """Exports the weights as a float32 safetensors file."""
        safetensors.write(path, self.tensors())

    def load(self, path: Path | str) -> None:
        """Reads weights exported by `save` (names and shapes must match)."""
        tensors = safetensors.read(path)
        self.load_state_dict({f"net.{k}": torch.from_numpy(v.copy()) for k, v in tensors.items()})


class PolicyMLP(StoreNet):
    """inputs → hidden[0] → hidden[1] … → outputs, the activation after every layer but the last."""

    def __init__(self, inputs: int, outputs: int, hidden: Sequence[int] = (512, 256), activation: str = "tanh",
                 half_offset: bool = False):
        super().__init__()
        self.inputs, self.outputs, self.half_offset = inputs, outputs, half_offset
        widths = [inputs, *hidden, outputs]
        layers: list[nn.Module] = []
        for k in range(len(widths) - 1):
            layers.append(nn.Linear(widths[k], widths[k + 1]))
            if k < len(widths) - 2:
                layers.append(ACTIVATIONS[activation]())
        self.net = nn.Sequential(*layers)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        """Logits for a batch of dense inputs (B × inputs floats)."""
        if self.half_offset:
            x = x - 0.5
        return self.net(x)

    def forward_active(self, positions: torch.Tensor) -> torch.Tensor:
        """Logits for a batch of 0/1 inputs given by their active positions (B × k integers)."""
        first: nn.Linear = self.net[0]
        h = first.weight.t()[positions.long()].sum(1)
        if self.half_offset:
            # Active columns at +½, all others at −½: the active sum less half of every column.
            h = h - 0.5 * first.weight.sum(1)
        return self.net[2:](self.net[1](h + first.bias))



class CellNet(StoreNet):
    """cells tableau cells → 16 channels each → hidden[0] → hidden[1] → outputs."""

    CHANNELS = 16

    def __init__(self, cells: int, outputs: int, hidden: Sequence[int] = (512, 256)):
        super().__init__()
        self.cells = cells
        widths = [self.CHANNELS * cells, *hidden, outputs]
        layers: list[nn.Module] = [nn.Conv2d(4, self.CHANNELS, 1), nn.ReLU(), nn.Flatten()]
        for k in range(len(widths) - 1):
            layers.append(nn.Linear(widths[k], widths[k + 1]))
            if k < len(widths) - 2:
                layers.append(nn.Tanh())
        self.net = nn.Sequential(*layers)

    def forward(self, codes: torch.Tensor) -> torch.Tensor:
        """Logits for a batch of cell codes (B × cells integers below 16)."""
        bits = (codes.long()[:, None, :] >> torch.arange(4)[None, :, None]) & 1
        return self.net(bits.float()[..., None] - 0.5)


def mean_of(model: PolicyMLP, files: Sequence[Path | str]) -> None:
    """Loads into `model` the mean of several exported files' weights (summed in double precision)."""
    total = None
    for f in files:
        tensors = safetensors.read(f)
        total = ({k: v.astype(np.float64) for k, v in tensors.items()} if total is None
                 else {k: total[k] + v for k, v in tensors.items()})
    model.load_state_dict({f"net.{k}": torch.from_numpy((v / len(files)).astype(np.float32))
                           for k, v in total.items()})
