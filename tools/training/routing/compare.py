"""Compares swap-policy tables on a held-out circuit set with the search replica.

    python3 -m tools.training.routing.compare --work DIR tables_a.safetensors tables_b.safetensors ...

Prints, per table set, the mean cost relative to the lookahead teacher (one run
per circuit, averaged over seeds) and the best-of-8 figure.  With the module's
search (default) the cost is added CNOTs, with the replica it is swaps.
"""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

from . import suite
from . import train_policy as tp
from .swap_policy_io import SwapPolicyTables


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--circuits", type=int, default=60)
    ap.add_argument("--engine", choices=["module", "replica"], default="module")
    ap.add_argument("tables", nargs="+", type=Path)
    args = ap.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    engine = tp.build_engine(args.work) if args.engine == "module" else None
    ev = tp.Evaluator(args.work, tp.build_sim(args.work), 2, engine)
    maps, circuits = tp.make_bank(4242, args.circuits)
    path = args.work / "compare_suite.txt"
    suite.write_suite(path, maps, circuits)
    tables = [SwapPolicyTables.load(p) for p in args.tables]
    for t, p in zip(tables, args.tables):
        problems = t.check()
        if problems:
            print(f"{p}: {problems}")
    ref = np.mean([ev.teacher(path, 100 + s, 1) for s in range(args.seeds)], axis=0)
    single = [np.zeros(len(circuits)) for _ in tables]
    for s in range(args.seeds):
        for k, r in enumerate(ev.swaps(path, 100 + s, 1, tables)):
            single[k] += r / args.seeds
    best8 = ev.swaps(path, 999, 8, tables)
    print(f"{'tables':<50}{'1 run':>8}{'best of 8':>11}{'failures':>9}")
    for p, one, eight in zip(args.tables, single, best8):
        print(f"{str(p)[-50:]:<50}{np.mean(one / ref):>8.4f}{np.mean(eight / ref):>11.4f}{int((one < 0).sum()):>9}")


if __name__ == "__main__":
    main()
