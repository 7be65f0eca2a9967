"""Trains the Pauli-network policies by expert iteration on the greedy teacher.

    python3 -m tools.training.pauli.train pauli_network_4q_L_4            # resume (checkpoint, else scratch)
    python3 -m tools.training.pauli.train pauli_network_4q_L_4 --scratch  # reproduce from nothing
    python3 -m tools.training.pauli.train pauli_network_5q_T_4 --scratch --init pauli_network_4q_T_1  # from a trained tree

Every round draws fresh problems as users bring them (problems.py: a random or identity Clifford
block with 4 to 64 random, commuting or chemistry-like rotations); from the second round on a share
of them starts where the current policy's own attempt (argmax through a random symmetry, as the
module searches) has taken them after a random number of steps, so the states the policy reaches
get labels too. Each problem is solved by the teacher (teacher.py) and by the module's own search
with the current policy (pauli_eval, --samples attempts); the cheaper solution by (cx count, cx
depth, depth, gate count) is the expert, and every state along it is a training row labelled with
the expert's gate. The network is the store's ReLU MLP; every batch row is shown through a random
symmetry of the tree with its label mapped the same way.

Each round is judged by the module's search on a fixed check set (random Cliffords with 4, 8 and
16 rotations of the three kinds, or the sizes of --check-sizes, less the leading one-qubit
rotations that the package's helper applies itself): success of the best of --attempts attempts (the recommended
num_runs), then the mean cx count of the attempt `run` returns. The best round's policy is exported
to models/pauli-ai-models/<name>.safetensors only when it finishes the whole check set (or, with --export-best, anyway), after the
export check through the core. A run started from its own tree's trained file (--init NAME) judges
the start first: when it finishes the whole check set it is the round the export must beat.
"""
from __future__ import annotations

import argparse
import json
import os
import tempfile
from pathlib import Path

import numpy as np
import torch

from ..trainkit import export, losses, safetensors
from ..trainkit.attempts import FAILED, best_of, circuit_metrics
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import Loop, RunFiles, Settings, seeded
from ..trainkit.network import PolicyMLP
from ..trainkit.replica import PAULI, Replica
from ..trainkit.tools import REPO, build, run
from . import problems
from .catalogue import Model, model as catalogue_model
from .network import Network
from .teacher import Teacher
from .warm_start import warm_start

CHECKPOINTS = REPO / "checkpoints" / "pauli"
MODELS = REPO / "models" / "pauli-ai-models"
HIDDEN = (512, 256)  # the store files' layer widths
COSETS = {"pauli_network_4q_L_4": "cosets_vec_4qL_v1.bin", "pauli_network_4q_T_1": "cosets_vec_4qT_v1.bin"}
CHECK_SIZES = (4, 8, 16)


def symmetry_sources(model: Model) -> np.ndarray:
    """(symmetries, inputs): position p of the view through symmetry j is position src[j, p] of the
    unrelabelled observation (rows relabelled, Clifford columns too, rotation columns not)."""
    n, width = model.n, 2 * model.n + model.horizon
    out = np.zeros((len(model.valid_perms), 2 * n * width), dtype=np.int64)
    for j, perm in enumerate(model.valid_perms):
        source = np.concatenate([np.asarray(perm[:n]), n + np.asarray(perm[:n])])
        cols = np.concatenate([source, np.arange(2 * n, width)])
        out[j] = (source[:, None] * width + cols[None, :]).reshape(-1)
    return out


def eval_records(tool: Path, description: Path, policy: str, lines: list[str], attempts: int,
                 seed: int) -> tuple[np.ndarray, list[list[int]]]:
    """(problems, attempts, 4) metrics of the module's attempts, and each problem's cheapest ops."""
    out = np.frombuffer(run(tool, [str(description), policy, str(attempts), str(seed)], "".join(lines).encode()),
                        dtype="<u4")
    records, best, at = [], [], 0
    for _ in lines:
        records.append(out[at:at + 4 * attempts].reshape(attempts, 4))
        at += 4 * attempts
        count = int(out[at])
        best.append([int(v) for v in out[at + 1:at + 1 + count]])
        at += 1 + count
    if at != out.size:
        raise RuntimeError("pauli_eval's answer does not match the problems")
    return np.stack(records), best


class PauliPipeline:
    """Expert iteration rounds for one model (see the module docstring)."""

    def __init__(self, model: Model, teacher: Teacher, tool: Path, folder: Path, per_round: int, samples: int,
                 attempts: int, check: int, dagger: float, singles: float = 0.0,
                 check_sizes: tuple[int, ...] = CHECK_SIZES):
        self.model, self.teacher, self.tool = model, teacher, tool
        self.per_round, self.samples, self.attempts, self.dagger = per_round, samples, attempts, dagger
        self.singles = singles
        self.description = model.write_description(folder / f"{model.name}.model.txt")
        # Samples may run past the catalogue's limit on long problems; the teacher's solutions set it.
        self.sample_description = model.write_description(folder / f"{model.name}.samples.txt", steps=2 * model.steps)
        self.single_success, self.sample_from = 0.0, 0.2
        self.sources = symmetry_sources(model)
        self.output_of = np.stack([model.output_of(j) for j in range(len(model.valid_perms))])
        self.op_index = {op: a for a, op in enumerate(model.ops)}
        check_rng = np.random.default_rng(2026)  # the same check set in every run
        sizes = self.sizes = tuple(check_sizes)
        self.check = [problems.draw(model.n, check_rng, m=sizes[k % len(sizes)],
                                    kind=("random", "random", "commuting", "chemistry")[k // len(sizes) % 4],
                                    identity_share=0)
                      for k in range(check)]
        self.check_sizes = [len(labels) for _, labels in self.check]
        # Judged as callers meet them: the helper applies leading one-qubit rotations itself.
        self.check = [(b, problems.as_the_helper_sends(labels)) for b, labels in self.check]
        self.check_lines = [problems.line(b, labels) for b, labels in self.check]
        teacher_rng = np.random.default_rng(1)
        self.teacher_cx = np.array([circuit_metrics(self.teacher.solve(Network(b.reshape(-1), labels), teacher_rng),
                                                    model.n)[1] for b, labels in self.check])

    # ------------------------------------------------------------------ rows

    def observation(self, net: Network) -> np.ndarray:
        return net.view(self.model.horizon).reshape(-1)

    def rows_along(self, block: np.ndarray, labels: list[str], ops: list[int],
                   good_sets: list | None = None) -> tuple[np.ndarray, np.ndarray]:
        """The observations along a solution and their good actions (the solution's own gate, or
        the given sets of model ops)."""
        net = Network(block.reshape(-1), labels)
        obs = np.zeros((len(ops), self.model.inputs), dtype=np.uint8)
        good = np.zeros((len(ops), len(self.model.ops)), dtype=bool)
        for k, a in enumerate(ops):
            obs[k] = self.observation(net)
            good[k, a] = True
            if good_sets is not None:
                good[k, [self.op_index[op] for op in good_sets[k]]] = True
            net.step(self.model.ops[a])
        if not net.done():
            raise RuntimeError("an expert solution does not solve its problem")
        return obs, good

    def advance(self, policy: PolicyMLP, block: np.ndarray, labels: list[str], steps: int,
                rng: np.random.Generator) -> tuple[np.ndarray, list[str]] | None:
        """The problem left after `steps` steps of the policy's own search, or None once it is done."""
        net = Network(block.reshape(-1), labels)
        for _ in range(steps):
            if net.done():
                return None
            j = int(rng.integers(len(self.sources)))
            x = torch.from_numpy(self.observation(net)[self.sources[j]].astype(np.float32))[None]
            with torch.no_grad():
                a = int(policy(x)[0].argmax())
            if a < len(self.model.ops):
                net.step(self.model.ops[self.model.act_perms[j][a]])
        if net.done() or not net.pending.any():
            return None
        pending = np.flatnonzero(net.pending)
        labels = [_label(net, int(r)) for r in pending]
        return net.block.copy(), labels

    # ------------------------------------------------------------------ the loop's pieces

    def gather(self, rnd: int, policy: PolicyMLP, rng: np.random.Generator) -> dict[str, np.ndarray]:
        batch = [problems.draw(self.model.n, rng, singles=self.singles) for _ in range(self.per_round)]
        if rnd > 0 and self.dagger > 0:
            policy.eval()
            for k in range(len(batch)):
                if rng.random() < self.dagger:
                    moved = self.advance(policy, *batch[k], int(rng.integers(1, 60)), rng)
                    if moved is not None:
                        batch[k] = moved
        taught, sets = [], []
        for b, labels in batch:
            good: list = []
            taught.append([self.op_index[op] for op in self.teacher.solve(Network(b.reshape(-1), labels), rng, good)])
            sets.append(good)
        sampled: list[list[int]] = [[] for _ in batch]
        if self.single_success >= self.sample_from:
            # Until the policy finishes some problems on its own, its attempts only run into the limit.
            with tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "policy.safetensors"
                policy.save(path)
                _, sampled = eval_records(self.tool, self.sample_description, str(path),
                                          [problems.line(b, labels) for b, labels in batch], self.samples, 1000 + rnd)
        obs, actions = [], []
        won = 0
        for (b, labels), t_ops, t_sets, s_ops in zip(batch, taught, sets, sampled):
            if s_ops and self.key(s_ops) < self.key(t_ops):
                o, a = self.rows_along(b, labels, s_ops)
                won += 1
            else:
                o, a = self.rows_along(b, labels, t_ops, t_sets)
            obs.append(o)
            actions.append(a)
        self.sample_wins = won / len(batch)
        return {"obs": np.concatenate(obs), "good": np.concatenate(actions)}

    def key(self, ops: list[int]) -> tuple[int, int, int, int]:
        cx_depth, cx_count, depth, gates = circuit_metrics([self.model.ops[a] for a in ops], self.model.n)
        return cx_count, cx_depth, depth, gates

    def loss(self, policy: PolicyMLP, rows: dict[str, np.ndarray], rng: np.random.Generator):
        count = len(rows["good"])
        j = rng.integers(len(self.sources), size=count)
        x = np.take_along_axis(rows["obs"], self.sources[j], axis=1).astype(np.float32)
        good = np.zeros((count, self.model.outputs), dtype=bool)
        good[np.arange(count)[:, None], self.output_of[j]] = rows["good"]
        return losses.multi_label(policy(torch.from_numpy(x)), torch.from_numpy(good))

    def evaluate(self, rnd: int, policy: PolicyMLP) -> tuple[tuple, dict]:
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "policy.safetensors"
            policy.save(path)
            records, _ = eval_records(self.tool, self.description, str(path), self.check_lines, self.attempts, rnd)
        figures = dict(teacher_cx=round(float(self.teacher_cx.mean()), 3),
                       sample_wins=round(getattr(self, "sample_wins", 0.0), 3))
        for k in sorted({1, 4, self.attempts}):
            best = best_of(records, k)
            ok = best[:, 0] != FAILED
            figures[f"solved_{k}"] = round(float(ok.mean()), 4)
            figures[f"cx_{k}"] = round(float(best[ok, 1].mean()), 3) if ok.any() else float("inf")
        best = best_of(records, self.attempts)
        for m in self.sizes:
            rows = [k for k, size in enumerate(self.check_sizes) if size == m]
            ok = [k for k in rows if best[k, 0] != FAILED]
            figures[f"cx_m{m}"] = round(float(best[ok, 1].mean()), 3) if ok else float("inf")
        a = self.attempts
        self.single_success = figures["solved_1"]
        return (figures[f"solved_{a}"], -figures[f"cx_{a}"], figures["solved_1"], -figures["cx_1"]), figures

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)


def _label(net: Network, r: int) -> str:
    from .network import label_of
    return label_of(net.paulis[:, r], int(net.phase[r]))


def export_check(model: Model, observations: np.ndarray, count: int = 64):
    """The core's logits for a Pauli file against the float32 replica bit for bit, and PyTorch's
    choice against the core's."""
    def check(path: Path) -> export.ExportReport:
        rng = np.random.default_rng(7)
        rows = observations[rng.integers(len(observations), size=count)]
        positions = [np.flatnonzero(r) for r in rows]
        core = export.core_logits("pauli", path, positions, model.outputs)
        replica = Replica(safetensors.read(path), PAULI)
        net = PolicyMLP(model.inputs, model.outputs, HIDDEN, "relu")
        net.load(path)
        with torch.no_grad():
            torch_logits = net(torch.from_numpy(rows.astype(np.float32))).numpy()
        return export.check(path.name, core, lambda k: replica.logits_active(positions[k]), torch_logits)
    return check


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name")
    ap.add_argument("--scratch", action="store_true", help="ignore the checkpoint")
    ap.add_argument("--minutes", type=float, default=110.0)
    ap.add_argument("--rounds", type=int, default=400)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--problems", type=int, default=48, help="new problems per round")
    ap.add_argument("--samples", type=int, default=8, help="the module's attempts per problem for the expert")
    ap.add_argument("--attempts", type=int, default=16, help="attempts per check problem (the recommended num_runs)")
    ap.add_argument("--check", type=int, default=48, help="check problems")
    ap.add_argument("--check-sizes", type=int, nargs="+", default=list(CHECK_SIZES), metavar="M",
                    help="rotation counts of the check problems, in turn (each size's share split as for the "
                    "default: half random, a quarter commuting, a quarter chemistry-like)")
    ap.add_argument("--dagger", type=float, default=0.3, help="share of problems started from the policy's states")
    ap.add_argument("--singles", type=float, default=0.0,
                    help="share of problems that start with one to three one-qubit rotations (problems.draw)")
    ap.add_argument("--train-steps", type=int, default=300)
    ap.add_argument("--batch", type=int, default=512)
    ap.add_argument("--passes", type=int, default=8, help="at most this many passes over the buffer per round")
    ap.add_argument("--build", default=str(REPO / "build" / "paulitrain"))
    ap.add_argument("--init", metavar="SOURCE", help="from scratch: start from this trained model's policy (as many "
                    "qubits or fewer), mapped onto this tree (warm_start.py)")
    ap.add_argument("--no-export", action="store_true",
                    help="train only (models/ is shared by every build in the tree; export later with --rounds 0)")
    ap.add_argument("--export-best", action="store_true",
                    help="export the best round even when it misses part of the check set (a file that does better "
                    "than the committed one at the recommended runs, as choose_runs shows)")
    args = ap.parse_args(argv)

    torch.set_num_threads(1)
    model = catalogue_model(args.name)
    tools = build(Path(args.build), "pauli_eval", "policy_logits")
    CHECKPOINTS.mkdir(parents=True, exist_ok=True)
    table = None
    if model.name in COSETS:
        from ..clifford import cosets
        edges = sorted(tuple(sorted(e)) for e in model.edges)
        table = cosets.build(model.n, edges, build(Path(args.build), "coset_teacher")["coset_teacher"],
                             REPO / "checkpoints" / "clifford" / COSETS[model.name])
    teacher = Teacher(model.n, model.edges, model.ops, model.horizon, table)
    rng = seeded(args.seed)
    pipeline = PauliPipeline(model, teacher, tools["pauli_eval"], CHECKPOINTS, args.problems, args.samples,
                             args.attempts, args.check, args.dagger, args.singles, tuple(args.check_sizes))
    net = PolicyMLP(model.inputs, model.outputs, HIDDEN, "relu")
    settings = Settings(rounds=args.rounds, minutes=args.minutes, lr=args.lr, train_steps=args.train_steps,
                        batch=args.batch, max_passes=args.passes)
    files = RunFiles(CHECKPOINTS, args.name)
    loop = Loop(net, pipeline, settings, files, ReplayBuffer(capacity=1_000_000), rng)
    if files.checkpoint.exists() and not args.scratch:
        loop.resume(files.checkpoint)
    elif args.scratch:
        files.log.unlink(missing_ok=True)
    if args.init and loop.start_round == 0:
        carried, actions = warm_start(net, MODELS / f"{args.init}.safetensors", catalogue_model(args.init), model)
        # A start that already finishes every check network (this tree's own file, trained further)
        # is the round the export must beat, so a run can never export something worse.
        score, figures = pipeline.evaluate(-1, net)
        loop.log({"init": args.init, "actions_carried": carried, "actions": actions, **figures})
        if score[0] >= 1.0:
            loop.keep_as_best(score)
    loop.run()
    if args.no_export:
        return
    if not loop.best or (loop.best[0] < 1.0 and not args.export_best):
        print(json.dumps(dict(exported=False, best=loop.best)), flush=True)
        return
    os.environ.setdefault("POLICY_LOGITS", str(tools["policy_logits"]))
    check_obs = np.concatenate([pipeline.rows_along(b, labels, [pipeline.op_index[op] for op in teacher.solve(
        Network(b.reshape(-1), labels), np.random.default_rng(3))])[0] for b, labels in pipeline.check[:8]])
    loop.export(MODELS / f"{args.name}.safetensors", check=export_check(model, check_obs))


if __name__ == "__main__":
    main()
