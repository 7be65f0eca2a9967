"""Best-of-k figures of a Clifford policy file, for choosing its recommended num_runs and its
model's step limit.

    python3 -m tools.training.clifford.choose_runs vec_ft_6qT_v1 [--policy FILE | embedded] \
        [--steps 60 75 90] [--count 100] [--attempts 128]

On the training check set (uniform random Cliffords, seeds 2025 …) the module's own search
(clifford_eval, seed 7) makes `attempts` attempts per Clifford at each step limit (default: the
catalogue's "default_n_steps"). For k = 1, 2, 4, … a row gives the share of Cliffords the first k
attempts finish and the mean cx of the one `run` with num_runs = k keeps, then the same two figures
averaged over the attempts // k disjoint groups of k (steadier than one sample), and the share of
single attempts that finish. The recommended runs are twice the fewest k whose averaged share is at
least 99.5% (at most `attempts`).

clifford_eval comes from $VELKOR_CLIFF_BUILD (default build/cliff), built on first use.
"""
from __future__ import annotations

import argparse
import dataclasses
import os
import tempfile
from pathlib import Path

import numpy as np

from ..trainkit.tools import REPO, build
from .catalogue import model as catalogue_model
from .train import FAILED, best_of, eval_records

FINISHED_SHARE = 0.995


def figures(rec: np.ndarray) -> list[dict]:
    """Per k = 1, 2, 4, … up to the attempts: first-k and group-averaged share finished and mean cx."""
    attempts = rec.shape[1]
    rows, k = [], 1
    while k <= attempts:
        first = best_of(rec, k)
        ok = first[:, 0] != FAILED
        shares, cxs = [], []
        for j in range(attempts // k):
            group = best_of(rec[:, j * k:(j + 1) * k], k)
            done = group[:, 0] != FAILED
            shares.append(done.mean())
            cxs.append(group[done, 1].mean() if done.any() else np.inf)
        rows.append(dict(k=k, first=float(ok.mean()), first_cx=float(first[ok, 1].mean()) if ok.any() else np.inf,
                         share=float(np.mean(shares)), cx=float(np.mean(cxs))))
        k *= 2
    return rows


def recommended(rows: list[dict], attempts: int) -> int:
    """Twice the fewest k whose averaged share reaches FINISHED_SHARE, at most `attempts`."""
    for row in rows:
        if row["share"] >= FINISHED_SHARE:
            return min(attempts, 2 * row["k"])
    return attempts


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name")
    ap.add_argument("--policy", default="embedded", help="a policy file, or 'embedded' for the module's own")
    ap.add_argument("--steps", type=int, nargs="*", help="step limits to try (default: the catalogue's)")
    ap.add_argument("--count", type=int, default=100, help="check Cliffords")
    ap.add_argument("--attempts", type=int, default=128)
    args = ap.parse_args(argv)
    from qiskit.quantum_info import random_clifford
    from velkor_tandu_ai_local_transpiler.clifford import clifford_to_cells

    model = catalogue_model(args.name)
    tool = build(Path(os.environ.get("VELKOR_CLIFF_BUILD", REPO / "build" / "cliff")), "clifford_eval")["clifford_eval"]
    policy = f"embedded:/models/clifford-ai-models/{args.name}.safetensors" if args.policy == "embedded" else args.policy
    cells = np.array([clifford_to_cells(random_clifford(model.n, seed=2025 + k)) for k in range(args.count)],
                     dtype=np.uint8)
    print(f"{args.name}: policy {policy}, {args.count} check Cliffords, {args.attempts} attempts each")
    for steps in args.steps or [model.steps]:
        with tempfile.TemporaryDirectory() as folder:
            description = dataclasses.replace(model, steps=steps).write_description(Path(folder) / "model.txt")
            rec = eval_records(tool, description, policy, cells, args.attempts, 7)
        rows = figures(rec)
        single = float((rec[:, :, 0] != FAILED).mean())
        print(f"step limit {steps}: one attempt finishes {single:.3f}; recommended runs {recommended(rows, args.attempts)}")
        print("| k | first k: finished / cx | averaged: finished / cx |")
        print("|---:|---|---|")
        for row in rows:
            print(f"| {row['k']} | {row['first']:.2f} / {row['first_cx']:.2f} | {row['share']:.4f} / {row['cx']:.2f} |",
                  flush=True)


if __name__ == "__main__":
    main()
