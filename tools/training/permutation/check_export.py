"""Checks the committed policy files against the module's network code.

    python3 -m tools.training.permutation.check_export 8qL [27q ...] [--count 100]   # no model: all four

Evaluates the same views three ways (`trainkit.export`): the embedded file through the core's
`load_perm_model` / `forward_active` (perm_teacher logits), the float32 replica of the core's order
of operations, and the PyTorch training network. The first two must agree to the bit; PyTorch
(another summation order) must agree on the chosen action.
"""
from __future__ import annotations

import argparse
import sys

import numpy as np
import torch

from ..trainkit import export, safetensors
from ..trainkit.replica import NetSpec, Replica
from .env import logits, network, positions, random_perms
from .graphs import SHORT_NAMES, graph
from .teachers import REPO, _call

MODELS = REPO / "models" / "permutation-ai-models"


def check(name: str, count: int) -> export.ExportReport:
    g = graph(name)
    path = MODELS / f"{g.name}.safetensors"
    views = random_perms(np.random.default_rng(7), count, g.qubits)
    core = _call(["logits", "--edges", g.edge_arg(), "--model", f"/models/permutation-ai-models/{g.name}.safetensors"],
                 views, "<f4", g.actions).reshape(count, g.actions)
    replica = Replica(safetensors.read(path), NetSpec(activation="tanh", half_offset=True))
    active = positions(views)
    model = network(g)
    model.load(path)
    with torch.no_grad():
        torch_logits = logits(model, views).numpy()
    return export.check(g.name, core, lambda k: replica.logits_active(active[k]), torch_logits)


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("models", nargs="*", default=list(SHORT_NAMES))
    ap.add_argument("--count", type=int, default=100)
    args = ap.parse_args(argv)
    sys.exit(export.check_all([check(m, args.count) for m in args.models]))


if __name__ == "__main__":
    main()
