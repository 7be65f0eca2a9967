"""The module's evaluation of a policy file, in numpy float32 with the core's order of operations:
the sum of the active columns of the first layer in the order listed, then the bias (with
`half_offset`, a bias from which half of every column's sum was taken, summed in increasing column
order, as the permutation loader folds it); dense layers as column 0 times x[0], then each further
column times its input added in increasing order, every product rounded before it is added, the
bias last; tanh is the C library's `tanhf`, called element by element.

Nothing here is fast: it exists to check exported files bit for bit against the core.
"""
from __future__ import annotations

import ctypes
import ctypes.util
from dataclasses import dataclass
from typing import Mapping, Sequence

import numpy as np

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.tanhf.restype = ctypes.c_float
_libm.tanhf.argtypes = [ctypes.c_float]


def tanhf(v: np.ndarray) -> np.ndarray:
    """The C library's single-precision tanh of every element."""
    return np.array([_libm.tanhf(float(x)) for x in np.asarray(v, dtype=np.float32)], dtype=np.float32)


def relu(v: np.ndarray) -> np.ndarray:
    """x where x > 0, else +0 (NaN and −0 included)."""
    return np.where(v > 0, v, np.float32(0)).astype(np.float32)


ACTIVATIONS = {"tanh": tanhf, "relu": relu}


def dense(w: np.ndarray, b: np.ndarray, x: np.ndarray) -> np.ndarray:
    """W·x + b: columns in increasing order, each product rounded, the bias last."""
    w = np.asarray(w, dtype=np.float32)
    x = np.asarray(x, dtype=np.float32)
    y = w[:, 0] * x[0]
    for c in range(1, w.shape[1]):
        y = y + w[:, c] * x[c]
    return y + np.asarray(b, dtype=np.float32)


def folded_bias(w: np.ndarray, b: np.ndarray) -> np.ndarray:
    """b − ½·(sum of every column), the sum in increasing column order."""
    s = np.zeros(w.shape[0], dtype=np.float32)
    for c in range(w.shape[1]):
        s = s + w[:, c]
    return np.asarray(b, dtype=np.float32) - np.float32(0.5) * s


@dataclass(frozen=True)
class NetSpec:
    """How a family's file is evaluated: its dense layer names, activation, and for active inputs
    whether the −½ offset is folded into the first bias and whether the sum starts from the bias."""
    layers: Sequence[str] = ("0", "2", "4")
    activation: str = "tanh"
    half_offset: bool = False
    bias_first: bool = False


PERMUTATION = NetSpec(activation="tanh", half_offset=True)
CLIFFORD = NetSpec(layers=("3", "5", "7"), activation="tanh")  # after the cell convolution "0"
PAULI = NetSpec(activation="relu", bias_first=True)
LINEAR_FUNCTION = NetSpec(activation="tanh")


class Replica:
    """One file's network, evaluated as the core does."""

    def __init__(self, tensors: Mapping[str, np.ndarray], kind: NetSpec):
        self.kind = kind
        self.weights = [np.asarray(tensors[f"{k}.weight"], dtype=np.float32) for k in kind.layers]
        self.biases = [np.asarray(tensors[f"{k}.bias"], dtype=np.float32) for k in kind.layers]
        first_w, first_b = self.weights[0], self.biases[0]
        self.first_bias = folded_bias(first_w, first_b) if kind.half_offset else first_b
        self.act = ACTIVATIONS[kind.activation]

    def _rest(self, h: np.ndarray) -> np.ndarray:
        h = self.act(h)
        for w, b in zip(self.weights[1:-1], self.biases[1:-1]):
            h = self.act(dense(w, b, h))
        return dense(self.weights[-1], self.biases[-1], h)

    def logits_active(self, positions: Sequence[int]) -> np.ndarray:
        """Logits for the 0/1 input that holds 1 at `positions` (summed in that order)."""
        w = self.weights[0]
        h = self.first_bias.copy() if self.kind.bias_first else np.zeros(w.shape[0], dtype=np.float32)
        for p in positions:
            h = h + w[:, int(p)]
        return self._rest(h if self.kind.bias_first else h + self.first_bias)

    def logits_dense(self, x: np.ndarray) -> np.ndarray:
        """Logits for a dense input vector (no offset: dense families take their input as it is)."""
        return self._rest(dense(self.weights[0], self.biases[0], x))


class CellReplica(Replica):
    """A Clifford file's network as the core evaluates it: a table of each cell code's contribution
    to the 16 channels (the code's set bits' weights added in bit order), a base of bias − ½·(the
    channel's four weights, i.e. code 15's entry), one addition per cell and channel, ReLU, then
    the dense layers of `CLIFFORD`."""

    def __init__(self, tensors: Mapping[str, np.ndarray], cells: int):
        super().__init__(tensors, CLIFFORD)
        w = np.asarray(tensors["0.weight"], dtype=np.float32).reshape(16, 4)
        b = np.asarray(tensors["0.bias"], dtype=np.float32)
        self.table = np.zeros((16, 16), dtype=np.float32)
        for v in range(16):
            for k in range(4):
                if v >> k & 1:
                    self.table[v] = self.table[v] + w[:, k]
        self.base = b + np.float32(-0.5) * self.table[15]
        self.cells = cells

    def logits_cells(self, codes: Sequence[int]) -> np.ndarray:
        """Logits for one tableau's cell codes (length `cells`)."""
        codes = np.asarray(codes, dtype=np.int64)
        x = np.repeat(self.base[:, None], self.cells, axis=1)  # channel-major: x[c, i]
        nonzero = codes != 0
        x[:, nonzero] = x[:, nonzero] + self.table[codes[nonzero]].T
        h = relu(x.reshape(-1))
        for w, b in zip(self.weights[:-1], self.biases[:-1]):
            h = self.act(dense(w, b, h))
        return dense(self.weights[-1], self.biases[-1], h)
