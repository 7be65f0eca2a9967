"""Checks a swap-policy tables file against the router's own evaluation.

    python3 -m tools.training.routing.check_export [models/routing/swap_policy.safetensors] [--count 300]

Random score matrices of the kind the router builds (small integer distance changes, many zeros,
unused candidates all zero) go through `routing_eval outputs` (the module's evaluation of the file,
lookup table included) and through the float32 replica of `swap_policy_io.SwapPolicyTables.outputs`;
the 16 outputs must agree to the bit on every matrix (`trainkit.export`).
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

from ..trainkit import export
from ..trainkit.tools import REPO, call, find_tool
from .swap_policy_io import N_CAND, N_GEN, N_IN, SwapPolicyTables

COMMITTED = REPO / "models" / "routing" / "swap_policy.safetensors"


def score_matrices(rng: np.random.Generator, count: int) -> np.ndarray:
    """`count` 16×8 score matrices: entries −3 … 3 (zero half the time), the trailing candidates of a
    matrix unused (all zero), as when fewer than 16 edges qualify."""
    scores = rng.integers(-3, 4, size=(count, N_CAND, N_GEN)) * (rng.random((count, N_CAND, N_GEN)) < 0.5)
    used = rng.integers(1, N_CAND + 1, size=count)
    scores[np.arange(N_CAND)[None, :] >= used[:, None]] = 0
    return scores.reshape(count, N_IN).astype(np.float32)


def check(path: Path, count: int, seed: int = 7) -> export.ExportReport:
    tables = SwapPolicyTables.load(path)
    scores = score_matrices(np.random.default_rng(seed), count)
    core = call(find_tool("routing_eval", "ROUTING_EVAL"), ["outputs", str(path)], scores, "<f4", N_CAND)
    return export.check(path.name, core, lambda k: tables.outputs(scores[k]))


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("tables", type=Path, nargs="*", default=[COMMITTED])
    ap.add_argument("--count", type=int, default=300)
    args = ap.parse_args(argv)
    sys.exit(export.check_all([check(p, args.count) for p in args.tables]))


if __name__ == "__main__":
    main()
