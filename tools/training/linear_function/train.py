"""Trains one linear-function policy (model id 0 … 28): by imitation of the exact teacher for
n ≤ 5, by expert iteration (expert.py) for n = 6 … 9.

    python3 -m tools.training.linear_function.train 3            # resume (checkpoint, else from scratch)
    python3 -m tools.training.linear_function.train 3 --scratch  # reproduce from nothing
    python3 -m tools.training.linear_function.train 5 --scratch --minutes 55
    python3 -m tools.training.linear_function.train 18 --scratch --init 14   # start from model 14's policy

For n ≤ 5 every invertible matrix has its exact distance in the breadth-first table (exact.py), so
a round draws fresh matrices, half uniformly over the group and half uniformly over the distance
levels (the few matrices near the identity lie on every path), and labels every gate that brings
one closer; the loss is −log of the softmax mass on those gates. The module samples its gate from
that softmax, so a network that puts all its mass on closer gates synthesizes optimal circuits.
Each round is judged by the module's own search on a fixed check set (lf_eval, best of --attempts
attempts) against the optimum; the best round's policy is exported to
models/linear-function-ai-models/linear_function_<id>.safetensors.

For n = 6 … 9 the rounds are expert iteration (see expert.py): --rows is then the number of start
matrices per round, --search-attempts the module's attempts per start, and the exported file has
its logits scaled by the factor among --sharpen whose best-of---attempts result is shortest.
"""
from __future__ import annotations

import argparse
import json
import tempfile
from pathlib import Path

import numpy as np
import torch

from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph
from velkor_tandu_ai_local_transpiler.linear_function import TRAINED

from ..trainkit import losses
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import Loop, RunFiles, Settings, seeded
from ..trainkit.network import PolicyMLP
from ..trainkit.tools import REPO, build, call
from . import exact
from .expert import ExpertPipeline, save_scaled
from .warm_start import warm_start

CHECKPOINTS = REPO / "checkpoints" / "linear_function"
MODELS = REPO / "models" / "linear-function-ai-models"


class ExactPipeline:
    """Fresh teacher-labelled matrices every round; evaluation with the module's search."""

    def __init__(self, model_id: int, attempts: int, check: int, rows_per_round: int, lf_eval: Path):
        graph = linear_function_graph(model_id)
        self.model_id, self.attempts, self.rows_per_round, self.lf_eval = model_id, attempts, rows_per_round, lf_eval
        self.n = graph.num_qubits
        if self.n > 5:
            raise SystemExit("the exact teacher covers n <= 5; larger models need expert iteration")
        self.gates = graph.directed_edges()  # the engine's slot order: by control, then target
        self.table = exact.distances(self.n, self.gates, CHECKPOINTS / f"bfs_{model_id}.npy")
        self.states = np.flatnonzero((self.table != exact.UNREACHED) & (self.table > 0)).astype(np.int64)
        self.levels = [self.states[self.table[self.states] == d] for d in range(1, int(self.table[self.states].max()) + 1)]
        check_rng = np.random.default_rng(2025)  # the same check set in every run
        self.check = self.states[check_rng.integers(len(self.states), size=check)]
        self.optimum = float(self.table[self.check].mean())

    def draw(self, rng: np.random.Generator, count: int) -> np.ndarray:
        uniform = self.states[rng.integers(len(self.states), size=count // 2)]
        level = rng.integers(len(self.levels), size=count - count // 2)
        by_level = np.array([self.levels[d][rng.integers(len(self.levels[d]))] for d in level], dtype=np.int64)
        return np.concatenate([uniform, by_level])

    def gather(self, rnd: int, model: PolicyMLP, rng: np.random.Generator) -> dict[str, np.ndarray]:
        states = self.draw(rng, self.rows_per_round)
        good = exact.good_gates(self.table, states, self.n, self.gates)
        # The no-gate output is never a good choice.
        return {"state": states, "good": np.concatenate([good, np.zeros((len(states), 1), bool)], axis=1)}

    def loss(self, model: PolicyMLP, rows: dict[str, np.ndarray], rng: np.random.Generator):
        x = torch.from_numpy(exact.as_inputs(rows["state"], self.n))
        return losses.multi_label(model(x), torch.from_numpy(rows["good"]))

    def evaluate(self, rnd: int, model: PolicyMLP) -> tuple[tuple, dict]:
        counts = self.attempt_counts(model, self.check, self.attempts, seed=rnd)
        best = counts.min(axis=1)
        solved = best != np.iinfo(np.uint32).max
        mean = float(best[solved].mean()) if solved.any() else float("inf")
        single = counts[:, 0]
        single_ok = single != np.iinfo(np.uint32).max
        figures = dict(solved=float(solved.mean()), best_of=self.attempts, mean_gates=round(mean, 3),
                       optimum=round(self.optimum, 3),
                       single_solved=float(single_ok.mean()),
                       single_mean=round(float(single[single_ok].mean()), 3) if single_ok.any() else None)
        return (float(solved.mean()), -mean, float(single_ok.mean())), figures

    def attempt_counts(self, model: PolicyMLP, states: np.ndarray, attempts: int, seed: int) -> np.ndarray:
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            model.save(policy)
            return call(self.lf_eval, [str(self.model_id), str(policy), str(attempts), str(seed)],
                        exact.as_rows(states, self.n), "<u4", attempts)

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)


def started_solved(log: Path) -> bool:
    """Whether the run in `log` was started from a policy that already solved every check matrix."""
    with open(log) as f:
        first = json.loads(f.readline() or "{}")
    return "init" in first and first.get("solved", 0.0) >= 1.0


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model_id", type=int)
    ap.add_argument("--scratch", action="store_true", help="ignore the checkpoint")
    ap.add_argument("--minutes", type=float, default=110.0)
    ap.add_argument("--rounds", type=int, help="stop after round N - 1 (default: 20, 30 and 60 rounds for n = 3, 4, 5; "
                    "for n >= 6 only the time budget)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--attempts", type=int, help="attempts per check matrix (the recommended num_runs; default 8 for "
                    "n <= 5, 16 above)")
    ap.add_argument("--check", type=int, default=300, help="check matrices")
    ap.add_argument("--rows", type=int, help="new teacher-labelled matrices per round (default 50,000), or for "
                    "n >= 6 start matrices per round (default 600)")
    ap.add_argument("--train-steps", type=int, default=400)
    ap.add_argument("--search-attempts", type=int, default=32, help="n >= 6: the module's attempts per start matrix")
    ap.add_argument("--beam", type=int, default=0, help="n >= 6: also search each start by a policy-guided beam "
                    "of this width (0: sampled attempts only)")
    ap.add_argument("--views", type=int, default=1, choices=[1, 2, 3, 4], help="n >= 6: share the search out over "
                    "this many views of each start (itself, transpose, inverse, inverse transpose)")
    ap.add_argument("--rewrite", action="store_true", help="n >= 6: rewrite the expert's solutions locally as the "
                    "package helper rewrites its answers, before labelling")
    ap.add_argument("--init", type=int, metavar="SOURCE_ID", help="n >= 6, a run from scratch: start from the "
                    "trained policy of this model (as many qubits or fewer), mapped onto this graph (warm_start.py)")
    ap.add_argument("--sharpen", type=float, nargs="*", default=[1.0, 1.25, 1.5, 2.0, 3.0],
                    help="n >= 6: logit factors tried at export")
    args = ap.parse_args(argv)

    torch.set_num_threads(1)
    tools = build(REPO / "build" / "lftrain", "lf_eval")
    rng = seeded(args.seed)
    n = linear_function_graph(args.model_id).num_qubits
    if n <= 5:
        pipeline = ExactPipeline(args.model_id, args.attempts or 8, args.check, args.rows or 50_000, tools["lf_eval"])
        rounds = args.rounds or {3: 20, 4: 30, 5: 60}[n]
        settings = Settings(rounds=rounds, minutes=args.minutes, lr=args.lr, decay_rounds=rounds,
                            train_steps=args.train_steps, batch=512, max_passes=4)
    else:
        pipeline = ExpertPipeline(args.model_id, args.attempts or 16, args.check, args.rows or 600, tools["lf_eval"],
                                  args.search_attempts, args.beam, args.views, args.rewrite)
        settings = Settings(rounds=args.rounds or 10_000, minutes=args.minutes, lr=args.lr,
                            train_steps=args.train_steps, batch=512, max_passes=4)
    model = PolicyMLP(n * n, len(pipeline.gates) + 1, activation="tanh")
    files = RunFiles(CHECKPOINTS, f"model_{args.model_id}")
    loop = Loop(model, pipeline, settings, files, ReplayBuffer(capacity=400_000), rng)
    if files.checkpoint.exists() and not args.scratch:
        loop.resume(files.checkpoint)
        if n > 5 and loop.best:
            pipeline.solves_uniform = loop.best[0]  # the curriculum's state at the best round
            pipeline.curriculum_done = started_solved(files.log)
    elif args.scratch:
        files.log.unlink(missing_ok=True)
    if args.init is not None and loop.start_round == 0:
        if n <= 5 or args.init not in TRAINED:
            raise SystemExit(f"--init: model {args.init} is not trained, or this run is not expert iteration")
        carried, edges = warm_start(model, MODELS / f"linear_function_{args.init}.safetensors", args.init,
                                    args.model_id)
        # A start that already solves every check matrix (the same graph's policy, to train it
        # further) skips the curriculum, counts as the run's best (the export must beat it) and
        # trains at the settled rate from the first round.
        score, figures = pipeline.evaluate(-1, model)
        loop.log({"init": args.init, "edges_carried": carried, "edges": edges, **figures})
        if score[0] >= 1.0:
            pipeline.curriculum_done = True
            loop.keep_as_best(score)
    loop.run()
    target = MODELS / f"linear_function_{args.model_id}.safetensors"
    if n <= 5:
        loop.export(target)
    elif files.best.exists():
        model.load(files.best)
        factor, figures = pipeline.sharpest(model, args.sharpen)
        loop.log({"sharpen": {str(f): v for f, v in figures.items()}, "chosen": factor})
        save_scaled(model, target, factor)
        print(f"exported best policy {loop.best} with logits x{factor} to {target}", flush=True)


if __name__ == "__main__":
    main()
