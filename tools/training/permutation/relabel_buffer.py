"""Graded labels for the stuck views of a checkpoint's replay buffer.

    python3 -m tools.training.permutation.relabel_buffer 33q CKPT OUT.npz [--rollouts 16] [--threads 2] [--score-happy]

Writes `index` (buffer positions of the views where no swap moves two tokens closer, in either
orientation; with --score-happy all the others, their good swaps ranked) and `excess` (per view
and action, the swaps its best sampled completion takes beyond the best action's; see
`SampledTeacher.excess`). `train --relabel OUT.npz --from-ckpt CKPT`
puts them into the buffer before its first round, so a run with graded labels does not start on a
buffer of hard ones.
"""
from __future__ import annotations

import argparse
import time
from pathlib import Path

import numpy as np

from ..trainkit import checkpoint
from .graphs import graph
from .pipeline import stuck_views
from .teachers import make_teacher

CHUNK = 8192


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("checkpoint", type=Path)
    ap.add_argument("out", type=Path)
    ap.add_argument("--rollouts", type=int, default=16)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--score-happy", action="store_true", help="rank the good swaps too (see train.py)")
    ap.add_argument("--seed", type=int, default=1000, help="teacher seeds are seed + 1, seed + 2, ... per chunk")
    args = ap.parse_args(argv)

    g = graph(args.model)
    teacher = make_teacher(g, args.rollouts, args.threads, critical=True, both_ends=True,
                           score_happy=args.score_happy)
    teacher.calls = args.seed
    views = checkpoint.load(args.checkpoint)["buffer"]["columns"]["views"]
    # With --score-happy the other views instead: the stuck ones were scored alike when they came
    # in, and a lone good swap stays as it is, unsearched.
    stuck = stuck_views(g, views, both_ends=True)
    index = np.nonzero(~stuck if args.score_happy else stuck)[0]
    print(f"buffer {len(views)}, relabelling {len(index)}", flush=True)
    excess = np.full((len(index), len(g.edges) + 1), 255, np.uint8)
    t0 = time.time()
    for k in range(0, len(index), CHUNK):
        excess[k:k + CHUNK] = teacher.excess(views[index[k:k + CHUNK]])
        print(f"{min(k + CHUNK, len(index))} views, {time.time() - t0:.0f} s", flush=True)
    np.savez(args.out, index=index, excess=excess)


if __name__ == "__main__":
    main()
