"""Best-of-k figures of a linear-function policy file, for choosing its recommended num_runs and the
sharpness of its logits.

    python3 -m tools.training.linear_function.choose_runs 5 checkpoints/linear_function/model_5.best.safetensors \
        [--factors 1 1.5 2 3] [--count 300] [--attempts 32]

On fixed-seed uniform random invertible matrices (seed 2025, the training check set) the module's
own search (lf_eval) makes `attempts` attempts per matrix with the policy's logits scaled by each
factor; the table gives, for k = 1, 2, 4, …, the success rate and mean gate count of the best of
the first k attempts (what `run` with num_runs = k returns), and the mean steps per attempt. The
wall time of `run` grows linearly in k: one attempt costs its steps times one network evaluation.

    python3 -m tools.training.linear_function.choose_runs 5 --views [--runs 16 32 64] [--seed 9005]

measures instead what users run, the package's `reduction_gates` (the recommended attempts shared
over four views of the matrix) with the committed file of the module on the path, for each total
num_runs: mean CX count and ms per matrix. The default seed is 9000 + id (not the benchmark's).
"""
from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph

from ..trainkit.network import PolicyMLP
from ..trainkit.tools import REPO, build, call
from .expert import FAILED, random_invertible, save_scaled


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model_id", type=int)
    ap.add_argument("policy", type=Path, nargs="?", help="a policy file (not with --views)")
    ap.add_argument("--factors", type=float, nargs="*", default=[1.0, 1.5, 2.0, 3.0])
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--attempts", type=int, default=32)
    ap.add_argument("--seed", type=int, help="2025, or 9000 + id with --views")
    ap.add_argument("--views", action="store_true", help="the package's four views with the module's committed file")
    ap.add_argument("--runs", type=int, nargs="*", default=[16, 32, 64], help="total num_runs with --views")
    ap.add_argument("--write", type=float, help="write the policy with this factor to --out")
    ap.add_argument("--out", type=Path)
    args = ap.parse_args(argv)
    if args.views:
        four_views(args.model_id, args.runs, args.count, 9000 + args.model_id if args.seed is None else args.seed)
        return
    if args.policy is None:
        ap.error("a policy file is needed without --views")
    args.seed = 2025 if args.seed is None else args.seed

    lf_eval = build(REPO / "build" / "lftrain", "lf_eval")["lf_eval"]
    graph = linear_function_graph(args.model_id)
    n = graph.num_qubits
    model = PolicyMLP(n * n, len(graph.directed_edges()) + 1, activation="tanh")
    model.load(args.policy)
    matrices = random_invertible(np.random.default_rng(args.seed), args.count, n)
    ks = [k for k in (1, 2, 4, 6, 8, 12, 16, 24, 32, 64) if k <= args.attempts]
    print(f"model {args.model_id}: {args.count} matrices, best of k attempts: success / mean gates")
    print("factor  " + "".join(f"{f'k={k}':>16}" for k in ks) + "   ms/attempt")
    for factor in args.factors:
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            save_scaled(model, policy, factor)
            start = time.perf_counter()
            counts = call(lf_eval, [str(args.model_id), str(policy), str(args.attempts), "1", str(16 * -(-3 * n * n // 16))],
                          matrices, "<u4", args.attempts)
            ms = 1000 * (time.perf_counter() - start) / counts.size
        cells = []
        for k in ks:
            best = counts[:, :k].min(axis=1)
            ok = best != FAILED
            cells.append(f"{ok.mean():6.1%} {best[ok].mean() if ok.any() else float('inf'):8.2f}")
        print(f"{factor:6.2f}  " + "".join(f"{c:>16}" for c in cells) + f"   {ms:8.3f}")
    if args.write is not None and args.out is not None:
        save_scaled(model, args.out, args.write)
        print(f"wrote {args.out} with logits x{args.write}")


def four_views(model_id: int, runs: list[int], count: int, seed: int) -> None:
    """Mean CX and ms per matrix of the package's `reduction_gates` at each total num_runs."""
    from velkor_tandu_ai_local_transpiler import linear_function

    n = linear_function.num_qubits(model_id)
    records = random_invertible(np.random.default_rng(seed), count, n)
    matrices = [[[int(mask) >> c & 1 for c in range(n)] for mask in record[:n]] for record in records]
    linear_function.synthesizer()  # builds the engine outside the timing
    print(f"model {model_id}: {count} matrices (seed {seed}), four views")
    for k in runs:
        start = time.perf_counter()
        lengths = []
        for m in matrices:
            try:
                lengths.append(len(linear_function.reduction_gates(m, model_id, k)))
            except RuntimeError:  # no attempt finished
                pass
        ms = 1000 * (time.perf_counter() - start) / count
        mean = sum(lengths) / len(lengths) if lengths else float("inf")
        print(f"  num_runs {k:4d}: {len(lengths) / count:7.1%} solved {mean:8.2f} CX  {ms:8.2f} ms")


if __name__ == "__main__":
    main()
