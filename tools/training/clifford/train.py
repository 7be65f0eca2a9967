"""Trains the Clifford policies: by imitation of a teacher for 3 and 4 qubits, by expert iteration
for 5 and more (expert.py; selectable for 4 with --expert).

    python3 -m tools.training.clifford.train              # resume (checkpoint, else from scratch)
    python3 -m tools.training.clifford.train --scratch    # reproduce from nothing
    python3 -m tools.training.clifford.train --export-last  # after a run: export its last round
    python3 -m tools.training.clifford.train mc_ft_5qL_v1 --scratch --minutes 100
    python3 -m tools.training.clifford.train mc_ft_5qT_v1 --scratch --init mc_ft_5qL_v1  # start from a trained tree
    python3 -m tools.training.clifford.train vec_4qL_v1 --expert --scratch --export-to checkpoints/clifford/x.safetensors

The teacher (exact.py) knows the cheapest circuit of every one of the 1,451,520 tableaux of the
3-qubit path model, so every tableau is labelled with the actions that lower its cost by their
own. The synthesis shows the network the tableau or its inverse, through a random symmetry; all
of those views are tableaux of the same group with their own labels, so the training rows are
simply drawn from the group: each round adds fresh rows, two thirds uniformly over the group and
one third uniformly over the cx counts (the few tableaux near the identity lie on every path).
The loss is −log of the softmax mass on the good actions; the no-gate output is never good.

The 4-qubit models (vec_4qL_v1, vec_4qT_v1) learn from the cx-count teacher of cosets.py (the
least cx count of every class of tableaux up to one-qubit gates, built by coset_teacher, and a
rule for the one-qubit gates); a round's rows are tableaux made by random walks of the model's
actions from the identity, of lengths uniform in 1 … 150 (a walk of 150 is close to uniform over
the group), labelled as they are drawn.

Each round is judged by the module's own search (clifford_eval, the engine's `synthesize` on the
candidate file) on a fixed check set against the optimum: success of the best of --attempts
attempts, then the mean cx count of the attempt `run` would return; the best round's policy is
exported to models/clifford-ai-models/<name>.safetensors (or --export-to) after the export check
through the core.

Expert-iteration runs keep their state under the stem expert_<name> (checkpoint, log, best
round), so they never touch an imitation run's files. The tools are built in build/cliff, or in
the folder named by $VELKOR_CLIFF_BUILD.
"""
from __future__ import annotations

import argparse
import os
import tempfile
from pathlib import Path

import numpy as np
import torch

from ..trainkit import export, losses, safetensors
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import Loop, RunFiles, Settings, seeded
from ..trainkit.network import CellNet
from ..trainkit.replica import CellReplica
from ..trainkit.tools import REPO, build, call
from . import cosets, exact, expert
from . import tableau as tb
from .catalogue import Model, model as catalogue_model
from .warm_start import warm_start

CHECKPOINTS = REPO / "checkpoints" / "clifford"
MODELS = REPO / "models" / "clifford-ai-models"
FAILED = np.iinfo(np.uint32).max
# The store's hidden widths where they are not (512, 256) (src/models/catalogue.cc).
HIDDEN = {"mc_ft_5qL_v1": (1024, 512), "mc_ft_5qT_v1": (1024, 512), "mc_ft_7qH_v3": (1024, 512)}


class Teacher:
    """Every tableau of the model's group, its cost and its good actions (cached on disk)."""

    def __init__(self, model: Model, cache: Path):
        self.model = model
        self.table = exact.build(model.n, model.ops, cache)
        labels = cache.with_suffix(".good.npy")
        self.cells = tb.unpack(self.table.keys, model.n)
        if labels.exists():
            self.good = np.load(labels)
        else:
            self.good = exact.good_actions(self.table, self.cells, model.ops)
            np.save(labels, self.good)
        self.cx = exact.CostTable.cx_count(self.table.cost)
        self.states = np.flatnonzero(self.table.cost > 0)  # the identity is never asked about
        self.levels = [self.states[self.cx[self.states] == k] for k in range(int(self.cx.max()) + 1)]
        self.levels = [lv for lv in self.levels if lv.size]

    def draw(self, rng: np.random.Generator, count: int) -> np.ndarray:
        uniform = self.states[rng.integers(len(self.states), size=count - count // 3)]
        level = rng.integers(len(self.levels), size=count // 3)
        by_level = np.array([self.levels[k][rng.integers(len(self.levels[k]))] for k in level], dtype=np.int64)
        return np.concatenate([uniform, by_level])


class CosetTeacher:
    """Fresh random-walk tableaux with the cx-count teacher's labels."""

    def __init__(self, model: Model, table: cosets.CosetTable, longest: int = 150):
        self.model, self.table, self.longest = model, table, longest

    def draw(self, rng: np.random.Generator, count: int) -> tuple[np.ndarray, np.ndarray]:
        """(cells, good) of `count` tableaux, none the identity."""
        lengths = rng.integers(1, self.longest + 1, size=count)
        cells = np.empty((count, self.model.n ** 2), dtype=np.uint8)
        for length in np.unique(lengths):
            rows = np.flatnonzero(lengths == length)
            cells[rows] = tb.random_walks(self.model.n, self.model.ops, rows.size, int(length), rng)
        cells = cells[~tb.is_identity(cells, self.model.n)]
        return cells, cosets.labels(self.table, cells, self.model.ops)


def eval_records(tool: Path, description: Path, policy: str, cells: np.ndarray, attempts: int,
                 seed: int) -> np.ndarray:
    """(tableaux, attempts, 4) metrics of clifford_eval's attempts with a model description and a
    policy file (or embedded:<path>)."""
    out = call(tool, [str(description), policy, str(attempts), str(seed)],
               np.ascontiguousarray(cells, dtype=np.uint8), "<u4", 4 * attempts)
    return out.reshape(len(cells), attempts, 4)


def best_of(records: np.ndarray, k: int) -> np.ndarray:
    """Per tableau, the record `run` with k attempts returns: the least (cx_depth, cx_count, depth,
    gate_count) among the first k, the earliest among equals; all FAILED when none finished."""
    first = records[:, :k]
    order = np.lexsort(tuple(first[:, :, f] for f in (3, 2, 1, 0)), axis=1)[:, 0]
    return first[np.arange(len(first)), order]


class CosetPipeline:
    """Fresh teacher-labelled random-walk tableaux every round; evaluation with the module's search
    on uniform random Cliffords against their least cx count."""

    def __init__(self, model: Model, teacher: CosetTeacher, attempts: int, check: int, rows_per_round: int,
                 tool: Path, folder: Path):
        from qiskit.quantum_info import random_clifford
        from velkor_tandu_ai_local_transpiler.clifford import clifford_to_cells

        self.model, self.teacher, self.attempts, self.rows_per_round, self.tool = model, teacher, attempts, rows_per_round, tool
        self.description = model.write_description(folder / f"{model.name}.model.txt")
        # The same check set in every run: uniform random Cliffords.
        self.check_cells = np.array([clifford_to_cells(random_clifford(model.n, seed=2025 + k)) for k in range(check)],
                                    dtype=np.uint8)
        self.optimum = float(teacher.table.cx_count(self.check_cells).mean())

    def gather(self, rnd: int, net: CellNet, rng: np.random.Generator) -> dict[str, np.ndarray]:
        cells, good = self.teacher.draw(rng, self.rows_per_round)
        return {"cells": cells, "good": np.concatenate([good, np.zeros((len(cells), 1), bool)], axis=1)}

    def loss(self, net: CellNet, rows: dict[str, np.ndarray], rng: np.random.Generator):
        return losses.multi_label(net(torch.from_numpy(rows["cells"])), torch.from_numpy(rows["good"]))

    def evaluate(self, rnd: int, net: CellNet) -> tuple[tuple, dict]:
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            net.save(policy)
            records = ExactPipeline.records(self, str(policy), self.check_cells, self.attempts, rnd)
        return score_of(records, self.attempts, self.optimum)

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)


def score_of(records: np.ndarray, attempts: int, optimum: float) -> tuple[tuple, dict]:
    """The round's score (best-of-N success, its mean cx negated, single-attempt success, the
    single attempts' mean cx negated) and figures."""
    figures = dict(optimum=round(optimum, 3))
    for k in sorted({1, 4, attempts}):
        best = best_of(records, k)
        ok = best[:, 0] != FAILED
        figures[f"solved_{k}"] = round(float(ok.mean()), 4)
        figures[f"cx_{k}"] = round(float(best[ok, 1].mean()), 3) if ok.any() else float("inf")
    return ((figures[f"solved_{attempts}"], -figures[f"cx_{attempts}"], figures["solved_1"], -figures["cx_1"]),
            figures)


class ExactPipeline:
    """Fresh teacher-labelled tableaux every round; evaluation with the module's search."""

    def __init__(self, model: Model, teacher: Teacher, attempts: int, check: int, rows_per_round: int,
                 tool: Path, folder: Path):
        self.model, self.teacher, self.attempts, self.rows_per_round, self.tool = model, teacher, attempts, rows_per_round, tool
        self.description = model.write_description(folder / f"{model.name}.model.txt")
        check_rng = np.random.default_rng(2025)  # the same check set in every run
        self.check = teacher.states[check_rng.integers(len(teacher.states), size=check)]
        self.optimum = float(teacher.cx[self.check].mean())

    def gather(self, rnd: int, net: CellNet, rng: np.random.Generator) -> dict[str, np.ndarray]:
        return {"state": self.teacher.draw(rng, self.rows_per_round).astype(np.int32)}

    def loss(self, net: CellNet, rows: dict[str, np.ndarray], rng: np.random.Generator):
        index = rows["state"]
        good = np.concatenate([self.teacher.good[index], np.zeros((len(index), 1), bool)], axis=1)
        return losses.multi_label(net(torch.from_numpy(self.teacher.cells[index])), torch.from_numpy(good))

    def evaluate(self, rnd: int, net: CellNet) -> tuple[tuple, dict]:
        records = self.attempt_records(net, self.check, self.attempts, seed=rnd)
        figures = dict(optimum=round(self.optimum, 3))
        score = None
        for k in sorted({1, 4, self.attempts}):
            best = best_of(records, k)
            ok = best[:, 0] != FAILED
            cx = float(best[ok, 1].mean()) if ok.any() else float("inf")
            figures[f"solved_{k}"] = round(float(ok.mean()), 4)
            figures[f"cx_{k}"] = round(cx, 3)
            if k == self.attempts:
                score = (float(ok.mean()), -cx)
        single = records[:, 0, 0] != FAILED
        return (*score, float(single.mean())), figures

    def attempt_records(self, net: CellNet, states: np.ndarray, attempts: int, seed: int) -> np.ndarray:
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            net.save(policy)
            return self.records(str(policy), self.teacher.cells[states], attempts, seed)

    def records(self, policy: str, cells: np.ndarray, attempts: int, seed: int) -> np.ndarray:
        """(tableaux, attempts, 4) metrics from clifford_eval for a policy file (or embedded:<path>)."""
        return eval_records(self.tool, self.description, policy, cells, attempts, seed)

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)


def export_check(model: Model, tableaux: np.ndarray, count: int = 64):
    """The export check of a Clifford file: the core's logits against the float32 replica bit for
    bit, and PyTorch's choice against the core's."""
    def check(path: Path) -> export.ExportReport:
        rng = np.random.default_rng(7)
        cells = tableaux[rng.integers(len(tableaux), size=count)]
        core = export.core_logits("clifford", path, cells, model.outputs, cells=model.n * model.n)
        tensors = safetensors.read(path)
        replica = CellReplica(tensors, model.n * model.n)
        net = CellNet(model.n * model.n, model.outputs, (tensors["3.weight"].shape[0], tensors["5.weight"].shape[0]))
        net.load(path)
        with torch.no_grad():
            torch_logits = net(torch.from_numpy(cells)).numpy()
        return export.check(path.name, core, lambda k: replica.logits_cells(cells[k]), torch_logits)
    return check


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name", nargs="?", default="mc_ft_3qL_v2")
    ap.add_argument("--scratch", action="store_true", help="ignore the checkpoint")
    ap.add_argument("--minutes", type=float, default=55.0)
    ap.add_argument("--rounds", type=int, default=36)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--attempts", type=int, default=16, help="attempts per check tableau (the recommended num_runs)")
    ap.add_argument("--check", type=int, default=300, help="check tableaux")
    ap.add_argument("--rows", type=int, default=200_000, help="new teacher-labelled tableaux per round")
    ap.add_argument("--train-steps", type=int, default=500)
    ap.add_argument("--batch", type=int, default=1024)
    ap.add_argument("--export-last", action="store_true",
                    help="export the last round instead of the best (the score ties once best-of-N is optimal)")
    ap.add_argument("--export-to", type=Path, help="export here instead of models/clifford-ai-models/<name>.safetensors")
    ap.add_argument("--expert", action="store_true", help="expert iteration (always for n >= 5)")
    ap.add_argument("--starts", type=int, default=256, help="expert iteration: start tableaux per round")
    ap.add_argument("--search-attempts", type=int, default=16,
                    help="expert iteration: the module's attempts per start")
    ap.add_argument("--teacher-beam", type=int, default=4, help="expert iteration: the heuristic teacher's beam")
    ap.add_argument("--teacher-tries", type=int, default=1,
                    help="expert iteration: heuristic solutions per start (the first without noise)")
    ap.add_argument("--beam", type=int, default=0,
                    help="expert iteration: width of the policy-guided beam search (0: none)")
    ap.add_argument("--init", metavar="SOURCE", help="expert iteration from scratch: start from this trained model's "
                    "policy (hidden widths as wide or narrower, as many qubits or fewer), mapped onto this tree (warm_start.py); "
                    "a start that already finishes some check Cliffords skips the walks from the identity and is "
                    "the round to beat")
    ap.add_argument("--beam-starts", type=int, default=32, help="expert iteration: long-walk starts given the beam")
    args = ap.parse_args(argv)

    torch.set_num_threads(1)
    model = catalogue_model(args.name)
    use_expert = args.expert or model.n >= 5
    if model.n < 3 or (model.n == 3 and use_expert):
        raise SystemExit("expert iteration covers n >= 4; the exact teacher covers the 3-qubit path")
    folder = Path(os.environ.get("VELKOR_CLIFF_BUILD", REPO / "build" / "cliff"))
    tools = build(folder, "clifford_eval", "policy_logits", *(["clifford_teacher"] if use_expert else []),
                  *(["coset_teacher"] if model.n == 4 else []))
    CHECKPOINTS.mkdir(parents=True, exist_ok=True)
    rng = seeded(args.seed)
    stem = args.name
    if use_expert:
        stem = f"expert_{args.name}"
        least = None
        if model.n == 4:
            edges = sorted({tuple(sorted(q)) for name, q in model.ops if name == "cx"})
            table = cosets.build(model.n, edges, tools["coset_teacher"], CHECKPOINTS / f"cosets_{model.name}.bin")
            least = table.cx_count(expert.check_set(model.n, args.check))
        pipeline = expert.ExpertPipeline(model, args.attempts, args.check, args.starts, tools["clifford_eval"],
                                         CHECKPOINTS, stem, args.search_attempts, args.teacher_beam,
                                         args.teacher_tries, least, args.beam, args.beam_starts,
                                         teacher_tool=tools["clifford_teacher"])
        check_cells = pipeline.check_cells
    elif model.n == 3:
        teacher = Teacher(model, CHECKPOINTS / f"exact_{model.name}.npz")
        pipeline = ExactPipeline(model, teacher, args.attempts, args.check, args.rows, tools["clifford_eval"],
                                 CHECKPOINTS)
        check_cells = teacher.cells
    else:
        edges = sorted({tuple(sorted(q)) for name, q in model.ops if name == "cx"})
        table = cosets.build(model.n, edges, tools["coset_teacher"], CHECKPOINTS / f"cosets_{model.name}.bin")
        teacher = CosetTeacher(model, table)
        pipeline = CosetPipeline(model, teacher, args.attempts, args.check, args.rows, tools["clifford_eval"],
                                 CHECKPOINTS)
        check_cells = pipeline.check_cells
    net = CellNet(model.n * model.n, model.outputs, HIDDEN.get(model.name, (512, 256)))
    settings = Settings(rounds=args.rounds, minutes=args.minutes, lr=args.lr, decay_rounds=args.rounds,
                        train_steps=args.train_steps, batch=args.batch, max_passes=4)
    files = RunFiles(CHECKPOINTS, stem)
    loop = Loop(net, pipeline, settings, files, ReplayBuffer(capacity=2_000_000), rng)
    if files.checkpoint.exists() and not args.scratch:
        loop.resume(files.checkpoint)
        if use_expert:
            pipeline.restore(files.log)
    elif args.scratch:
        files.log.unlink(missing_ok=True)
    if args.init and loop.start_round == 0:
        if not use_expert:
            raise SystemExit("--init starts expert-iteration runs only")
        carried, actions = warm_start(net, MODELS / f"{args.init}.safetensors", catalogue_model(args.init), model)
        score, figures = pipeline.evaluate(-1, net)
        loop.log({"init": args.init, "actions_carried": carried, "actions": actions, **figures})
        if score[0] > 0:
            # A start that already finishes check Cliffords (this tree's own policy, trained
            # further) is the round the export must beat.
            pipeline.skip_curriculum()
            loop.keep_as_best(score)
    loop.run()
    os.environ.setdefault("POLICY_LOGITS", str(tools["policy_logits"]))
    target = args.export_to if args.export_to else MODELS / f"{args.name}.safetensors"
    loop.export(target, last=args.export_last, check=export_check(model, check_cells))


if __name__ == "__main__":
    main()
