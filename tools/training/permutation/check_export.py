"""Checks permutation policy files (by default the committed ones) against the module's network code.

    python3 -m tools.training.permutation.check_export 8qL [27q ...] [--count 100]   # no model: all four
    python3 -m tools.training.permutation.check_export 8qL --file checkpoints/permutation/<name>.best.safetensors

Evaluates the same views three ways (`trainkit.export`): the file through the core's loader and
`forward_active` (policy_logits), the float32 replica of the core's order of operations, and the
PyTorch training network. The first two must agree to the bit; PyTorch
(another summation order) must agree on the chosen action.
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np
import torch

from ..trainkit import export, replica, safetensors
from .env import logits, network, positions, random_perms
from .graphs import SHORT_NAMES, graph
from .teachers import REPO

MODELS = REPO / "models" / "permutation-ai-models"


def check(name: str, count: int, path: Path | None = None) -> export.ExportReport:
    """The export check of a model's file (default: the committed one) on `count` random views."""
    g = graph(name)
    path = path or MODELS / f"{g.name}.safetensors"
    views = random_perms(np.random.default_rng(7), count, g.qubits)
    active = positions(views)
    core = export.core_logits("permutation", path, active, g.actions)
    rep = replica.Replica(safetensors.read(path), replica.PERMUTATION)
    model = network(g)
    model.load(path)
    with torch.no_grad():
        torch_logits = logits(model, views).numpy()
    return export.check(path.name, core, lambda k: rep.logits_active(active[k]), torch_logits)


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("models", nargs="*", default=list(SHORT_NAMES))
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--file", type=Path, help="check this file (of the one model named) instead of the committed one")
    args = ap.parse_args(argv)
    if args.file and len(args.models) != 1:
        ap.error("--file goes with exactly one model")
    sys.exit(export.check_all([check(m, args.count, args.file) for m in args.models]))


if __name__ == "__main__":
    main()
