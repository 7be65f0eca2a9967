"""A Pauli-network policy file's best-of-k success and mean cx count for k = 1 … 64 by kind of
rotations and their number, beside the teacher's, to choose the recommended num_runs.

    PYTHONPATH=build/<name>/python python3 -m tools.training.pauli.choose_runs pauli_network_4q_T_1 \
        [--policy checkpoints/pauli/pauli_network_4q_T_1.best.safetensors | embedded] [--problems 30]

Problems: a uniform random Clifford block (fixed seeds, none shared with the training's check set)
with m rotations of each kind; the figures of `run` with k attempts are those of the least
(cx_depth, cx_count, depth, gate_count) among the first k attempts of pauli_eval.
"""
from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

from ..trainkit.attempts import FAILED, best_of, circuit_metrics
from ..trainkit.tools import REPO, build
from . import problems
from .catalogue import model as catalogue_model
from .network import Network
from .teacher import Teacher
from .train import COSETS, eval_records

RUNS = (1, 4, 8, 16, 32, 64)


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name")
    ap.add_argument("--policy", help="a policy file, or 'embedded' for the module's own (default: the run's best)")
    ap.add_argument("--problems", type=int, default=30, help="problems per kind and m")
    ap.add_argument("--rotations", type=int, nargs="+", default=[4, 8, 16, 32, 64])
    ap.add_argument("--kinds", nargs="+", default=list(problems.KINDS))
    ap.add_argument("--build", default=str(REPO / "build" / "paulitrain"))
    args = ap.parse_args(argv)
    model = catalogue_model(args.name)
    tools = build(Path(args.build), "pauli_eval")
    policy = args.policy or str(REPO / "checkpoints" / "pauli" / f"{args.name}.best.safetensors")
    if policy == "embedded":
        policy = f"embedded:/models/pauli-ai-models/{args.name}.safetensors"
    table = None
    if model.name in COSETS:
        from ..clifford import cosets
        table = cosets.build(model.n, sorted(tuple(sorted(e)) for e in model.edges), None,
                             REPO / "checkpoints" / "clifford" / COSETS[model.name])
    teacher = Teacher(model.n, model.edges, model.ops, model.horizon, table)
    print(f"{args.name}: policy {policy}, {args.problems} problems per row, random Clifford blocks")
    print("| rotations | m | teacher cx | " + " | ".join(f"k={k} solved / cx" for k in RUNS) + " | ms per attempt |")
    print("|---|---|---|" + "---|" * (len(RUNS) + 1))
    with tempfile.TemporaryDirectory() as folder:
        description = model.write_description(Path(folder) / "model.txt")
        for kind in args.kinds:
            for m in args.rotations:
                rng = np.random.default_rng(7000 + 100 * m + problems.KINDS.index(kind))
                batch = [problems.draw(model.n, rng, m=m, kind=kind, identity_share=0) for _ in range(args.problems)]
                taught = [circuit_metrics(teacher.solve(Network(b.reshape(-1), labels), rng), model.n)[1]
                          for b, labels in batch]
                start = time.time()
                records, _ = eval_records(tools["pauli_eval"], description, policy,
                                          [problems.line(b, labels) for b, labels in batch], max(RUNS), 11)
                per_attempt = (time.time() - start) / (len(batch) * max(RUNS)) * 1000
                cells = []
                for k in RUNS:
                    best = best_of(records, k)
                    ok = best[:, 0] != FAILED
                    cx = f"{best[ok, 1].mean():.2f}" if ok.any() else "-"
                    cells.append(f"{ok.mean():.0%} / {cx}")
                print(f"| {kind} | {m} | {np.mean(taught):.2f} | " + " | ".join(cells) + f" | {per_attempt:.2f} |",
                      flush=True)


if __name__ == "__main__":
    main()
