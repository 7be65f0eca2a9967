"""Expert iteration for the Clifford models no exact table covers (n ≥ 5; selectable for n = 4).

Each round:

- Starts. Curriculum by depth: tableaux a few random actions from the identity first (the walk
  taken backwards solves them), the longest walk growing by half once the policy's own attempts
  solve 80% of a round's walks; once the policy solves
  half of the uniform check set, half the starts (a quarter before) are long walks (close to
  uniform over the group, labelled by the teacher from the first round), and a quarter are DAgger starts: states from the middle of the policy's own plain
  attempts of the round before.
- Expert. For each start the candidates are the reversed walk, the heuristic teacher's solution
  (heuristic.py; with one try, all starts at once by its C++ tool clifford_teacher when the
  pipeline is given it) and the best of the module's own sampled attempts with the current network
  (clifford_eval gates), and with --beam, on some long-walk starts, a beam search guided by the
  network (clifford_eval beam=<width>); the one with the fewest cx, then the fewest gates, wins,
  and its detours are cut.
- Labels. A solution g1 … gk applied on the column side of T leaves the identity; the engine
  alternates sides at random, and a back step shows the network the inverse, whose column-side
  solution is the same gates backwards. So the rows follow a random-side walk along the
  solution: at the state solved by g(a+1) … g(b), the tableau is labelled with g(a+1) and the
  actions that commute to the front of that stretch, its inverse with g(b) and those that
  commute to its back; every row is also shown through each symmetry of the tree (the view
  valid_perms[j] labelled in the network's frame, through act_perms[j]).
- Evaluation: the module's search (best of --attempts) on a fixed set of uniform random
  Cliffords, against the teacher's cx count on the same set (and, for 4 qubits, the least).
"""
from __future__ import annotations

import tempfile
from pathlib import Path

import numpy as np
import torch

from ..trainkit import expert as kit
from ..trainkit import losses
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.network import CellNet
from ..trainkit.tools import call
from . import heuristic
from . import tableau as tb
from .catalogue import Model

GATE_RECORD = 256   # bytes per action list in clifford_eval's gates output
FAILED = np.iinfo(np.uint32).max


def check_set(n: int, count: int) -> np.ndarray:
    """The same uniform random Cliffords in every run (random_clifford, seeds 2025 …)."""
    from qiskit.quantum_info import random_clifford
    from velkor_tandu_ai_local_transpiler.clifford import clifford_to_cells

    return np.array([clifford_to_cells(random_clifford(n, seed=2025 + k)) for k in range(count)], dtype=np.uint8)


def commute(ops: list[tb.Op]):
    """Whether two actions commute on every tableau: disjoint qubits, or two cx sharing only
    their control or only their target."""
    def test(a: int, b: int) -> bool:
        (na, qa), (nb, qb) = ops[a], ops[b]
        if not set(qa) & set(qb):
            return True
        if na == nb == "cx" and qa != qb:
            return qa[0] == qb[0] or qa[1] == qb[1]
        return False
    return test


def apply_ids(cells: np.ndarray, n: int, ops: list[tb.Op], ids) -> np.ndarray:
    """The states along a column-side action list: (len(ids) + 1, n²), the start first."""
    out = np.empty((len(ids) + 1, n * n), dtype=np.uint8)
    out[0] = cells
    for i, a in enumerate(ids):
        out[i + 1] = tb.apply_columns(out[i:i + 1], n, ops[a])[0]
    return out


def clean(model: Model, start: np.ndarray, ids: list[int]) -> list[int]:
    """The solution with its detours cut (trainkit.expert.shortcut on packed tableaux)."""
    n = model.n
    states = apply_ids(start, n, model.ops, ids)
    keys = [s.tobytes() for s in states]
    successors = [[tb.apply_columns(states[i:i + 1], n, op)[0].tobytes() for op in model.ops]
                  for i in range(len(ids))]
    return kit.shortcut(keys, ids, successors)


def search(tool: Path, description: Path, policy: Path | str, cells: np.ndarray, attempts: int,
           seed: int, beam: int = 0) -> tuple[np.ndarray, list[list[int] | None], list[list[int] | None]]:
    """clifford_eval's gates mode: (records (N, attempts, 4), the action ids of the best attempt
    (or, with `beam`, of the policy-guided beam search of that width when it is better), the first
    attempt's), None where there is no solution."""
    words = 4 * attempts + 2 * GATE_RECORD // 4
    extra = [f"beam={beam}"] if beam else []
    raw = call(tool, [str(description), str(policy), str(attempts), str(seed), "gates", *extra],
               np.ascontiguousarray(cells, dtype=np.uint8), "<u4", words)
    records = raw[:, :4 * attempts].reshape(len(cells), attempts, 4)
    lists = raw[:, 4 * attempts:].view(np.uint8).reshape(len(cells), 2, GATE_RECORD)
    identity = tb.is_identity(np.asarray(cells), int(round(np.sqrt(np.asarray(cells).shape[1]))))

    def ids_of(record: np.ndarray, empty: bool) -> list[int] | None:
        if empty:
            return []
        if (record == 0xFF).all():
            return None  # failed, or too long for the record
        end = int(np.argmax(record == 0xFF)) if (record == 0xFF).any() else GATE_RECORD
        return [int(a) for a in record[:end]]
    best = [ids_of(lists[i, 0], bool(identity[i])) for i in range(len(cells))]
    first = [ids_of(lists[i, 1], bool(identity[i])) for i in range(len(cells))]
    return records, best, first


def labelled_rows(model: Model, start: np.ndarray, ids: list[int], rng: np.random.Generator,
                  test) -> tuple[np.ndarray, np.ndarray]:
    """Rows along a random-side walk through the solution: both views of every state it passes,
    each with its good actions (op indices), as (cells, good[len(ops)])."""
    n, k = model.n, len(ids)
    front = np.array(start, dtype=np.uint8)
    back = tb.inverse(front[None], n)[0]
    cells, good = [], []
    a, b = 0, k
    while a < b:
        # The stretch g(a+1) … g(b) solves `front`; its reverse solves `back`.
        f_good = kit.first_actions(ids[a:b], test)
        b_good = kit.first_actions(ids[a:b][::-1], test)
        for view, labels in ((front, f_good), (back, b_good)):
            row = np.zeros(len(model.ops), dtype=bool)
            row[list(labels)] = True
            cells.append(view.copy())
            good.append(row)
        if rng.random() < 0.5:
            front = tb.apply_columns(front[None], n, model.ops[ids[a]])[0]
            back = tb.inverse(front[None], n)[0]
            a += 1
        else:
            back = tb.apply_columns(back[None], n, model.ops[ids[b - 1]])[0]
            front = tb.inverse(back[None], n)[0]
            b -= 1
    return np.array(cells, dtype=np.uint8).reshape(-1, n * n), np.array(good, dtype=bool).reshape(-1, len(model.ops))


def symmetric_views(model: Model, cells: np.ndarray, good: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every row through every symmetry: the view valid_perms[j] of the tableau, its labels in
    the network's frame (output a is op act_perms[j][a])."""
    all_cells, all_good = [], []
    for valid, act in zip(model.valid_perms, model.act_perms):
        all_cells.append(tb.relabel(cells, valid))
        all_good.append(good[:, np.asarray(act, dtype=np.int64)])
    return np.concatenate(all_cells), np.concatenate(all_good)


def cx_count(model: Model, ids: list[int]) -> int:
    return sum(model.ops[a][0] == "cx" for a in ids)


class ExpertPipeline:
    """Curriculum walks, then expert iteration with the heuristic teacher, the module's sampled
    attempts and DAgger starts (see the module docstring)."""

    def __init__(self, model: Model, attempts: int, check: int, starts_per_round: int, tool: Path, folder: Path,
                 stem: str, search_attempts: int = 16, teacher_beam: int = 4, teacher_tries: int = 1,
                 least: np.ndarray | None = None, beam: int = 0, beam_starts: int = 32,
                 teacher_tool: Path | None = None):
        self.model, self.tool, self.attempts = model, tool, attempts
        self.teacher_tool = teacher_tool
        self.search_attempts, self.starts_per_round = search_attempts, starts_per_round
        self.teacher_beam, self.teacher_tries = teacher_beam, teacher_tries
        self.beam, self.beam_starts = beam, beam_starts
        self.tree = heuristic.Tree.of(model)
        self.test = commute(model.ops)
        n = model.n
        self.description = model.write_description(folder / f"{stem}.model.txt")
        self.check_cells = check_set(n, check)
        teacher = self._teach(self.check_cells, tries=1, rng=None)
        self.teacher_cx = float(np.mean([cx_count(model, t) for t in teacher]))
        self.least = None if least is None else float(np.mean(least))
        self.solves_uniform = 0.0
        self.walk_cap = 2
        self.longest = 8 * n * n  # a walk this long is close to uniform over the group
        self.dagger = np.zeros((0, n * n), dtype=np.uint8)

    def _teach(self, cells: np.ndarray, tries: int, rng: np.random.Generator | None) -> list[list[int]]:
        """The heuristic teacher's solution of every tableau: one try goes to clifford_teacher in one
        batch when the pipeline has it (the same action lists, and no draw from `rng` either way)."""
        if tries == 1 and self.teacher_tool is not None:
            return heuristic.solve_many(self.tree, cells, beam=self.teacher_beam, tool=self.teacher_tool)
        return [heuristic.solve(self.tree, c, beam=self.teacher_beam, tries=tries, rng=rng) for c in cells]

    # ------------------------------------------------------------------ rounds

    def _walks(self, rng: np.random.Generator, lengths: np.ndarray) -> tuple[np.ndarray, list[list[int]]]:
        """Tableaux made of random actions from the identity, with the reversed walks."""
        n, ops = self.model.n, self.model.ops
        cells = np.repeat(tb.identity_cells(n)[None], len(lengths), axis=0)
        walks: list[list[int]] = [[] for _ in lengths]
        for step in range(int(lengths.max(initial=0))):
            live = np.flatnonzero(lengths > step)
            choice = rng.integers(len(ops), size=live.size)
            for a in np.unique(choice):
                rows = live[choice == a]
                cells[rows] = tb.apply_columns(cells[rows], n, ops[a])
            for r, a in zip(live, choice):
                walks[r].append(int(a))
        return cells, [w[::-1] for w in walks]

    def gather(self, rnd: int, net: CellNet, rng: np.random.Generator) -> dict[str, np.ndarray]:
        model, n, count = self.model, self.model.n, self.starts_per_round
        uniform = count // 2 if self.solves_uniform >= 0.5 else count // 4
        dagger = self.dagger[:count // 4]
        walks = count - uniform - len(dagger)
        starts, walk_solutions = self._walks(rng, rng.integers(1, self.walk_cap + 1, size=walks))
        long_starts, _ = self._walks(rng, np.full(uniform, self.longest))
        starts = np.concatenate([starts, long_starts, dagger]).astype(np.uint8)
        candidates: list[list[list[int]]] = [[w] for w in walk_solutions] + [[] for _ in range(uniform + len(dagger))]
        keep = ~tb.is_identity(starts, n)

        kept = np.flatnonzero(keep)
        for i, found in zip(kept, self._teach(starts[kept], self.teacher_tries, rng)):
            candidates[i].append(found)
        first: list[list[int] | None] = [None] * len(starts)
        if rnd > 0:
            with tempfile.TemporaryDirectory() as folder:
                policy = Path(folder) / "policy.safetensors"
                net.save(policy)
                _, best, first = search(self.tool, self.description, policy, starts, self.search_attempts,
                                        int(rng.integers(1 << 31)))
                if self.beam:
                    # The beam on some of the long-walk starts, the hardest of the round.
                    hard = np.arange(walks, walks + min(uniform, self.beam_starts))
                    _, beamed, _ = search(self.tool, self.description, policy, starts[hard], 1,
                                          int(rng.integers(1 << 31)), self.beam)
                    for i, found in zip(hard, beamed):
                        if found is not None:
                            candidates[i].append(found)
            for i, found in enumerate(best):
                if found is not None:
                    candidates[i].append(found)
            walks_solved = float(np.mean([b is not None for b in best[:walks]])) if walks else 0.0
        else:
            walks_solved = 0.0

        cells, good, chosen_cx, teacher_cx = [], [], [], []
        for i in np.flatnonzero(keep):
            options = [c for c in candidates[i] if c]
            ids = min(options, key=lambda s: (cx_count(model, s), len(s)))
            ids = clean(model, starts[i], ids)
            chosen_cx.append(cx_count(model, ids))
            c, g = labelled_rows(model, starts[i], ids, rng, self.test)
            cells.append(c)
            good.append(g)
        cells, good = symmetric_views(model, np.concatenate(cells), np.concatenate(good))

        # DAgger: a state from the middle of each plain attempt on a long-walk or DAgger start.
        mids = []
        for i in range(len(starts) - uniform - len(dagger), len(starts)):
            if first[i] and len(first[i]) > 2:
                states = apply_ids(starts[i], n, model.ops, first[i][: int(rng.integers(1, len(first[i])))])
                mids.append(states[-1])
        self.dagger = np.array(mids, dtype=np.uint8).reshape(-1, n * n)
        self.last_gather = dict(walk_cap=self.walk_cap, walks_solved=round(walks_solved, 3), starts=int(keep.sum()),
                                uniform=uniform, dagger=len(dagger), expert_cx=round(float(np.mean(chosen_cx)), 3))
        # The next round's walks go deeper once the policy's own attempts solve nearly all of these.
        if walks_solved >= 0.8:
            self.walk_cap = min(self.longest, int(self.walk_cap * 1.5) + 2)
        no_gate = np.zeros((len(good), 1), dtype=bool)
        return {"cells": cells, "good": np.concatenate([good, no_gate], axis=1)}

    def skip_curriculum(self) -> None:
        """Walks at full length from the first round on: for a start that already finishes uniform
        random Cliffords, walks from the identity teach nothing new."""
        self.walk_cap = self.longest

    def restore(self, log: Path) -> None:
        """A resumed run's curriculum: the walk length and uniform success of its last round."""
        import json

        lines = [json.loads(line) for line in log.read_text().splitlines() if line.startswith("{")] if log.exists() else []
        lines = [r for r in lines if "walk_cap" in r]
        if lines:
            last = lines[-1]
            self.walk_cap = int(last["walk_cap"])
            if last.get("walks_solved", 0.0) >= 0.8:
                self.walk_cap = min(self.longest, int(self.walk_cap * 1.5) + 2)
            self.solves_uniform = float(last.get(f"solved_{self.attempts}", 0.0))

    def loss(self, net: CellNet, rows: dict[str, np.ndarray], rng: np.random.Generator):
        return losses.multi_label(net(torch.from_numpy(rows["cells"])), torch.from_numpy(rows["good"]))

    def records(self, net: CellNet, attempts: int, seed: int) -> np.ndarray:
        """(check, attempts, 4) metrics of the module's search with the network."""
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            net.save(policy)
            out = call(self.tool, [str(self.description), str(policy), str(attempts), str(seed)],
                       self.check_cells, "<u4", 4 * attempts)
        return out.reshape(len(self.check_cells), attempts, 4)

    def evaluate(self, rnd: int, net: CellNet) -> tuple[tuple, dict]:
        from .train import score_of

        records = self.records(net, self.attempts, seed=rnd)
        score, figures = score_of(records, self.attempts, self.least if self.least is not None else self.teacher_cx)
        figures.pop("optimum")
        figures = dict(teacher_cx=round(self.teacher_cx, 3), **({"least_cx": round(self.least, 3)} if self.least else {}),
                       **figures, **getattr(self, "last_gather", {}))
        self.solves_uniform = figures[f"solved_{self.attempts}"]
        return score, figures

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)
