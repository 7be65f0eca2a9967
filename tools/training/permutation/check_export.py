"""Checks an exported policy file against the module's network code.

    python3 tools/training/permutation/check_export.py 8qL [--count 200]

Evaluates the same views three ways: the embedded file through the core's
`load_perm_model` / `forward_active` (perm_teacher logits), a float32 numpy
replica of the core's order of operations (columns accumulated in increasing
order, every product rounded, bias last, the C library's tanhf), and the
PyTorch training network. The first two must agree to the bit; PyTorch (other
summation order) must agree on the chosen action.
"""
from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import sys
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
from graphs import graph  # noqa: E402
from policy import PermPolicy, load_into, load_safetensors, random_perms  # noqa: E402
from teachers import REPO, _call  # noqa: E402

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.tanhf.restype = ctypes.c_float
_libm.tanhf.argtypes = [ctypes.c_float]


def tanhf(v: np.ndarray) -> np.ndarray:
    return np.array([_libm.tanhf(float(x)) for x in v], dtype=np.float32)


def dense(w: np.ndarray, b: np.ndarray, x: np.ndarray) -> np.ndarray:
    y = w[:, 0] * x[0]
    for c in range(1, w.shape[1]):
        y = y + w[:, c] * x[c]
    return y + b


def replica(tensors: dict[str, np.ndarray], view: np.ndarray) -> np.ndarray:
    w0, b0 = tensors["0.weight"], tensors["0.bias"]
    n = view.size
    s = np.zeros(w0.shape[0], dtype=np.float32)
    for c in range(w0.shape[1]):
        s = s + w0[:, c]
    folded = b0 - np.float32(0.5) * s
    h = np.zeros(w0.shape[0], dtype=np.float32)
    for l in range(n):
        h = h + w0[:, l * n + view[l]]
    h = tanhf(h + folded)
    h = tanhf(dense(tensors["2.weight"], tensors["2.bias"], h))
    return dense(tensors["4.weight"], tensors["4.bias"], h)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--count", type=int, default=100)
    args = ap.parse_args()
    g = graph(args.model)
    path = REPO / "models" / "permutation-ai-models" / f"{g.name}.safetensors"
    tensors = load_safetensors(path)
    views = random_perms(np.random.default_rng(7), args.count, g.qubits)
    core = _call(["logits", "--edges", g.edge_arg(), "--model", f"/models/permutation-ai-models/{g.name}.safetensors"],
                 views, "<f4", g.actions).reshape(args.count, g.actions)
    model = PermPolicy(g.qubits, g.actions)
    load_into(model, path)
    with torch.no_grad():
        torch_logits = model(torch.from_numpy(views)).numpy()
    bit_equal = 0
    for k in range(args.count):
        ref = replica(tensors, views[k])
        bit_equal += int(np.array_equal(ref.view(np.uint32), core[k].view(np.uint32)))
    same_action = int((torch_logits.argmax(1) == core.argmax(1)).sum())
    print(f"{g.name}: core vs float32 replica bit-identical on {bit_equal}/{args.count} views; "
          f"PyTorch picks the core's action on {same_action}/{args.count}; "
          f"max |core - torch| = {np.abs(core - torch_logits).max():.2e}")
    sys.exit(0 if bit_equal == args.count else 1)


if __name__ == "__main__":
    main()
