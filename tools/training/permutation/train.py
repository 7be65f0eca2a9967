"""Trains one permutation policy by imitation of its teacher with DAgger rounds.

    python3 -m tools.training.permutation.train 8qL            # resume (checkpoint, else committed file)
    python3 -m tools.training.permutation.train 8qL --scratch  # reproduce from scratch

What a round gathers and how it is labelled: pipeline.py; the rounds themselves, the replay
buffer, checkpoints (checkpoints/permutation/<model>.ckpt.pt, written after every round) and the
export of the best policy by the evaluation (models/permutation-ai-models/<name>.safetensors):
trainkit.loop. Options: README.md beside this file.
"""
from __future__ import annotations

import argparse
from pathlib import Path

from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import Loop, RunFiles, Settings, seeded
from . import check_export
from .env import network
from .graphs import graph
from .pipeline import SETTINGS, Options, PermutationPipeline
from .teachers import CHECKPOINTS, REPO, make_teacher

MODELS = REPO / "models" / "permutation-ai-models"


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model")
    ap.add_argument("--scratch", action="store_true", help="ignore checkpoint and committed file")
    ap.add_argument("--minutes", type=float, default=110.0, help="wall-clock budget of this run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1, help="teacher threads")
    ap.add_argument("--eval", type=int, default=500, help="evaluation permutations per round")
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--rounds", type=int, help="stop after round N - 1 (default: the model's recipe, else 10,000)")
    ap.add_argument("--rollouts", type=int, help="greedy completions per candidate at stuck states (default per model)")
    ap.add_argument("--train-steps", type=int, help="Adam steps per round (default per model)")
    ap.add_argument("--decay-rounds", type=int, default=0,
                    help="lower the learning rate linearly from --lr to a tenth of it over this many rounds of the run")
    ap.add_argument("--no-undo", action="store_true",
                    help="on the policy's own views, drop the swap back to the previous state from the label")
    ap.add_argument("--keep-rounds", action="store_true",
                    help="also write every round's policy to checkpoints/permutation/<model>.rounds/rNNN.safetensors")
    ap.add_argument("--export-last", action="store_true",
                    help="export the last round's policy instead of the best one by the evaluation")
    ap.add_argument("--both-ends", action="store_true",
                    help="sampled teacher: where only the inverse offers a double-closer swap, teach the no-swap "
                         "action (the loop flips orientation at random); completions use both orientations")
    ap.add_argument("--noop-margin", type=float, default=0.0,
                    help="where the label is not the no-swap action, also penalise its logit above the good "
                         "ones' log-sum-exp minus this margin (a wrong no-swap can repeat until the step limit)")
    ap.add_argument("--stuck-weight", type=float, default=1.0,
                    help="draw buffer views that are stuck (no double-closer swap; with --both-ends in neither "
                         "orientation) this many times as often as the others")
    ap.add_argument("--all-good", action="store_true",
                    help="teach every good swap, not only those moving the farthest token")
    ap.add_argument("--soft-tau", type=float, default=0.0,
                    help="sampled teacher: graded labels, an action whose best completion takes k more swaps "
                         "than the best action's gets weight exp(-k / tau) in the loss (0: only the best)")
    ap.add_argument("--score-happy", action="store_true",
                    help="sampled teacher: rank the good swaps by rollouts too wherever there are two or more, "
                         "not only the swaps of stuck states")
    ap.add_argument("--augment", action="store_true",
                    help="train on every buffer view through a random symmetry of the graph")
    ap.add_argument("--tag", default="",
                    help="name of an experiment: its checkpoint, log and best file get this suffix, and it "
                         "exports nothing into models/")
    ap.add_argument("--from-ckpt", type=Path,
                    help="start a tagged run from this checkpoint (weights, optimiser, buffer, generator)")
    ap.add_argument("--relabel", type=Path,
                    help="npz (index, excess) of graded labels replacing those of buffer views at start")
    ap.add_argument("--checkpoints", type=Path, default=CHECKPOINTS,
                    help="folder of the run's checkpoint, log and best file")
    return ap.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    import torch

    args = parse_args(argv)
    torch.set_num_threads(1)
    g = graph(args.model)
    cfg = dict(SETTINGS[g.name])
    if args.rollouts is not None:
        cfg["rollouts"] = args.rollouts
    if args.train_steps is not None:
        cfg["train_steps"] = args.train_steps
    teacher = make_teacher(g, cfg["rollouts"], args.threads, critical=not args.all_good, both_ends=args.both_ends,
                           score_happy=args.score_happy)
    pipeline = PermutationPipeline(g, teacher, cfg, Options(
        soft_tau=args.soft_tau, no_undo=args.no_undo, augment=args.augment, noop_margin=args.noop_margin,
        both_ends=args.both_ends, eval_count=args.eval))
    rounds = args.rounds if args.rounds is not None else cfg.get("rounds", 10_000)
    settings = Settings(rounds=rounds, minutes=args.minutes, lr=args.lr, decay_rounds=args.decay_rounds,
                        train_steps=cfg["train_steps"], hard_weight=args.stuck_weight, keep_rounds=args.keep_rounds)
    files = RunFiles(args.checkpoints, f"{g.name}.{args.tag}" if args.tag else g.name)
    out_file = MODELS / f"{g.name}.safetensors"

    rng = seeded(args.seed)
    loop = Loop(network(g), pipeline, settings, files, ReplayBuffer(cfg["buffer"]), rng)
    own = files.checkpoint
    resume = own if own.exists() else (args.from_ckpt if args.tag else None)
    if resume is not None and not args.scratch:
        loop.resume(resume, keep_best=resume == own)
        print(f"resumed from {resume} at round {loop.start_round}, best {loop.best}", flush=True)
    elif out_file.exists() and not args.scratch:
        loop.model.load(out_file)
        print(f"starting from committed weights {out_file.name}", flush=True)
    else:
        print("starting from scratch", flush=True)
    loop.buffer = pipeline.initial_buffer(loop.buffer)
    if args.relabel and resume is not None and resume != own and not args.scratch:
        pipeline.relabel(loop.buffer, args.relabel)

    loop.run()
    if args.tag:
        print(f"experiment {args.tag}: best policy {loop.best} in {files.best}, nothing exported", flush=True)
    else:
        loop.export(out_file, last=args.export_last, check=lambda path: check_export.check(g.name, 100, path))


if __name__ == "__main__":
    main()
