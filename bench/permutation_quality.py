"""Quality of the trained permutation policies against classical token swapping.

    PYTHONPATH=build/<name>/python:. python3 bench/permutation_quality.py [--count 1000] [--models 8qL 27q]

For every catalogue model, on `count` fixed-seed random permutations: the
policy's `run` with num_runs = 1 and 16 (success within "default_n_steps",
mean and worst swap count and depth, wall time), next to what is measured in
the same run: the exact optimum where known (line: inversion count; ring: the
breadth-first table of tools/training/permutation, built on demand with
--build-table), Qiskit's ApproximateTokenSwapper, odd-even transposition sort
on the line, and the lower bound (sum of token distances) / 2.

Depth is the number of layers when every swap is placed as early as possible.
Every returned swap list is checked to reproduce its permutation.

The module draws its random choices from a generator seeded by the system, so
the policy's figures differ from run to run; `--passes P` runs the policy P
times over the same permutations, pools the figures and prints each pass's
mean swap count with the standard error of their mean.
"""
from __future__ import annotations

import argparse
import json
import time
from pathlib import Path

import numpy as np

from velkor_tandu_ai_local_transpiler.permutation import apply_swaps, catalogue, permutation_synthesis, swap_depth

SHORT = {"8qL": "permutation_sb3_8qL_v1", "12qO": "permutation_sb3_12qO_v1",
         "27q": "permutation_sb3_27q_dunmere_v1", "33q": "permutation_sb3_33q_halvik_v1"}


def odd_even_sort(perm):
    """Odd-even transposition sort; the swaps, in order, that build `perm` from the identity."""
    p = list(perm)
    n = len(p)
    rounds = []
    for r in range(n):
        layer = []
        for i in range(r % 2, n - 1, 2):
            if p[i] > p[i + 1]:
                p[i], p[i + 1] = p[i + 1], p[i]
                layer.append((i, i + 1))
        rounds.append(layer)
    # Sorting applied the swaps to perm; building perm from the identity takes them backwards.
    return [s for layer in reversed(rounds) for s in layer]


def summarize(counts, depths, seconds, solved, total):
    counts, depths = np.array(counts), np.array(depths)
    return {"success": solved / total, "mean_swaps": float(counts.mean()) if counts.size else None,
            "worst_swaps": int(counts.max()) if counts.size else None,
            "mean_depth": float(depths.mean()) if depths.size else None,
            "worst_depth": int(depths.max()) if depths.size else None, "seconds": seconds}


def measure(label, perms, n, solve, passes=1):
    """Runs `solve` on every permutation, `passes` times; a None result or RuntimeError is a
    failure. Figures are pooled over the passes; the time is per pass."""
    counts, depths, solved = [], [], 0
    pass_means = []
    seconds = 0.0
    for _ in range(passes):
        start = time.perf_counter()
        results = []
        for p in perms:
            try:
                swaps = solve(p)
            except RuntimeError:
                swaps = None
            results.append(swaps)
        seconds += time.perf_counter() - start
        this_pass = []
        for p, swaps in zip(perms, results):
            if swaps is None:
                continue
            swaps = [tuple(s) for s in swaps]
            assert apply_swaps(swaps, n) == list(p), f"{label}: result does not reproduce {p}"
            solved += 1
            this_pass.append(len(swaps))
            depths.append(swap_depth(swaps, n))
        counts += this_pass
        pass_means.append(float(np.mean(this_pass)) if this_pass else None)
    r = summarize(counts, depths, seconds / passes, solved, len(perms) * passes)
    if passes > 1:
        r["pass_mean_swaps"] = pass_means
    return r


def row(label, r, width=42):
    if r["mean_swaps"] is None:
        return f"  {label:<{width}} success {r['success']:6.1%}"
    extra = f"  {r['seconds']:8.2f} s" if r.get("seconds") is not None else ""
    return (f"  {label:<{width}} success {r['success']:6.1%}  swaps mean {r['mean_swaps']:7.2f} worst {r['worst_swaps']:4d}"
            f"  depth mean {r['mean_depth']:6.2f} worst {r['worst_depth']:4d}{extra}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=2024)
    ap.add_argument("--models", nargs="*", default=list(SHORT))
    ap.add_argument("--passes", type=int, default=1, help="runs of the policy over the permutations")
    ap.add_argument("--build-table", action="store_true", help="build the ring's exact table when missing")
    ap.add_argument("--json", type=Path, help="also write the figures here")
    args = ap.parse_args()
    if args.passes < 1:
        ap.error("--passes must be at least 1")

    import rustworkx as rx
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper
    from tools.training.permutation import graphs, teachers  # run from the repository root

    entries = {m["model_info"]["model_name"]: m for m in catalogue()["models"]}
    names = [SHORT.get(m, m) for m in args.models]
    synthesis = permutation_synthesis(names)
    figures = {}
    for name in names:
        entry = entries[name]
        info = entry["model_info"]
        n = int(info["qubits"])
        edges = [tuple(e) for e in entry["coupling_map"]]
        rng = np.random.default_rng(args.seed)
        perms = [list(map(int, rng.permutation(n))) for _ in range(args.count)]
        print(f"{name}: {n} qubits, {len(edges)} edges, default_n_steps {info['default_n_steps']}, "
              f"{args.count} permutations (seed {args.seed})")
        fig = {}
        fig["policy num_runs=1"] = measure("policy 1", perms, n, lambda p: synthesis.run(name, 1, p), args.passes)
        fig["policy num_runs=16"] = measure("policy 16", perms, n, lambda p: synthesis.run(name, 16, p), args.passes)

        graph = rx.PyGraph()
        graph.add_nodes_from(range(n))
        graph.add_edges_from_no_data(edges)
        swapper = ApproximateTokenSwapper(graph, seed=args.seed)

        def ats(p):
            # The swapper's swaps carry the token at i to p[i]; taken backwards they build p.
            return list(reversed([tuple(s) for s in swapper.map({i: p[i] for i in range(n)})]))
        fig["qiskit ApproximateTokenSwapper"] = measure("ats", perms, n, ats)
        if info["topology"] == "line":
            fig["odd-even transposition sort"] = measure("oets", perms, n, odd_even_sort)

        arr = np.array(perms)
        g = graphs.graph(name)
        lb = teachers.lower_bound(g, arr)
        fig["lower bound sum(dist)/2"] = {"mean_swaps": float(lb.mean()), "worst_swaps": int(lb.max())}
        optimum = None
        if info["topology"] == "line":
            optimum = teachers.LineTeacher(g).distances(arr)
        elif n <= 12:
            table = teachers.CHECKPOINTS / f"{name}.distmod3.bin"
            if table.exists() or args.build_table:
                optimum = teachers.TableTeacher(g).distances(arr)
        if optimum is not None:
            fig["exact optimum swaps"] = {"mean_swaps": float(optimum.mean()), "worst_swaps": int(optimum.max())}

        # The reversal: every token travels far, unlike a typical random permutation.
        reversal = [list(range(n - 1, -1, -1))] * 10
        fig["reversal x10, policy num_runs=16"] = measure("rev 16", reversal, n, lambda p: synthesis.run(name, 16, p))
        fig["reversal, qiskit ApproximateTokenSwapper"] = measure("rev ats", reversal[:1], n, ats)

        for label, r in fig.items():
            if "success" in r:
                print(row(label, r))
                if "pass_mean_swaps" in r:
                    means = np.array(r["pass_mean_swaps"], dtype=float)
                    error = means.std(ddof=1) / np.sqrt(means.size)
                    print(f"  {'':<42} pass means {' '.join(f'{m:.2f}' for m in means)}"
                          f"  (mean {means.mean():.3f} +- {error:.3f})")
            else:
                print(f"  {label:<42} swaps mean {r['mean_swaps']:7.2f} worst {r['worst_swaps']:4d}")
        if optimum is not None:
            best = fig["policy num_runs=16"]
            if best["mean_swaps"] is not None:
                print(f"  policy num_runs=16 swaps / optimum: {best['mean_swaps'] / optimum.mean():.4f}")
        figures[name] = fig
        print(flush=True)
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
