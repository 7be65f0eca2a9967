"""Checks linear-function policy files (by default the committed ones) against the module's network code.

    python3 -m tools.training.linear_function.check_export 0 1 2 [--count 100]   # no id: every committed file
    python3 -m tools.training.linear_function.check_export 5 --file checkpoints/linear_function/model_5.best.safetensors

Evaluates the same random invertible matrices three ways (`trainkit.export`): the file through the
core's loader and dense forward (policy_logits), the float32 replica of the core's order of
operations, and the PyTorch training network. The first two must agree to the bit; PyTorch
(another summation order) must agree on the largest logit. (The module samples from the logits,
so agreement on every logit is what fixes its choices.)
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np
import torch

from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph

from ..trainkit import export, replica, safetensors
from ..trainkit.network import PolicyMLP
from ..trainkit.tools import REPO
from . import expert

MODELS = REPO / "models" / "linear-function-ai-models"


def check(model_id: int, count: int, path: Path | None = None) -> export.ExportReport:
    """The export check of a model's file (default: the committed one) on `count` random matrices."""
    graph = linear_function_graph(model_id)
    n, outputs = graph.num_qubits, len(graph.directed_edges()) + 1
    path = path or MODELS / f"linear_function_{model_id}.safetensors"
    rng = np.random.default_rng(11)
    # Random walks of the graph's gates (invertible matrices), as rows of bits: n ≤ 9 fits.
    states, _ = expert.random_walks(rng, n, graph.directed_edges(), rng.integers(1, 4 * n * n, size=count))
    x = expert.as_inputs(states, n)
    core = export.core_logits("linear_function", path, x, outputs)
    rep = replica.Replica(safetensors.read(path), replica.LINEAR_FUNCTION)
    model = PolicyMLP(n * n, outputs, activation="tanh")
    model.load(path)
    with torch.no_grad():
        torch_logits = model(torch.from_numpy(x)).numpy()
    return export.check(path.name, core, lambda k: rep.logits_dense(x[k]), torch_logits)


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("models", nargs="*", type=int)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--file", type=Path, help="check this file (of the one model named) instead of the committed one")
    args = ap.parse_args(argv)
    if args.file and len(args.models) != 1:
        ap.error("--file goes with exactly one model")
    models = args.models or sorted(int(p.stem.rsplit("_", 1)[1]) for p in MODELS.glob("linear_function_*.safetensors"))
    sys.exit(export.check_all([check(m, args.count, args.file) for m in models]))


if __name__ == "__main__":
    main()
