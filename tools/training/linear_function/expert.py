"""Expert iteration for the linear-function models too large for an exact table (n = 6 … 9).

No teacher knows the shortest circuit for a 6- to 9-qubit matrix, so the policy teaches itself:

- Curriculum by distance. A matrix made by k random gates of the graph from the identity has a
  known solution of at most k gates: the walk taken backwards (each CX is its own inverse). Early
  rounds draw short walks, later ones longer, so the young policy always sees matrices it can
  nearly solve.
- Expert iteration. For each start matrix the module's own search (lf_eval) samples many attempts
  with the current policy; the shortest of them, or the reversed walk when that is shorter, after
  cutting every detour (`shortcut`), labels every state along it. The policy learns the best of
  its own samples and so improves on itself round by round.
- A beam search guided by the same policy (lf_eval beam=<width>, optional) is a second expert:
  it keeps the most probable distinct states depth by depth and finds shorter solutions than the
  best of many samples (on the 6-qubit path, width 256 about 2.8 gates fewer than 32 samples).
- Four views (optional, `views`): the search's attempts and beam are shared out over each start
  matrix, its transpose, inverse and inverse transpose, and the views' reductions are mapped back.
  The views are as far from the identity as the start but the policy's samples on them differ; at
  the same cost the best of the four is shorter (id 7, 100 matrices: 20.7 against 21.5 gates with
  32 samples, 20.4 against 21.0 with a beam of width 128).
- Local rewriting (optional, `rewrite`): the chosen solution is also rewritten as the package helper
  rewrites its answers (`_cx_rewrite`: blocks of gates that commute onto at most four connected
  qubits become shortest circuits), so the labels come from a stronger expert.
- DAgger on the policy's own states. Once the policy solves uniform random matrices, a state from
  the middle of a plain sampled attempt becomes a start matrix of the next round, so the states
  the policy really visits get labels of their own.

A label is every gate that can go first in the chosen solution: its first gate and each later gate
that commutes with all gates before it (moving it to the front keeps the length). Every row is
also shown under each automorphism of the graph. The module samples its gate from the softmax of
the logits, so their sharpness matters: after training, the exported file's last layer is scaled by
the factor (`--sharpen`) whose best-of-N result on the check set is shortest.

States are n ≤ 9 rows of n bits, one uint16 per row (bit c of row r is entry (r, c)), the record
lf_eval reads.
"""
from __future__ import annotations

import tempfile
from pathlib import Path

import numpy as np
import torch

from velkor_tandu_ai_local_transpiler._cx_rewrite import graph_rewriter
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph
from velkor_tandu_ai_local_transpiler.linear_function import VIEWS

from ..trainkit import losses
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.network import PolicyMLP
from ..trainkit.tools import call

WIDTH = 9           # rows per state record
GATE_RECORD = 256   # gate pairs per record in lf_eval's gates output
FAILED = np.iinfo(np.uint32).max

Gate = tuple[int, int]


# ---------------------------------------------------------------------------- states and gates

def identity_rows(count: int, n: int) -> np.ndarray:
    rows = np.zeros((count, WIDTH), dtype=np.uint16)
    rows[:, :n] = 1 << np.arange(n, dtype=np.uint16)
    return rows


def is_identity(rows: np.ndarray, n: int) -> np.ndarray:
    return (rows[..., :n] == (1 << np.arange(n, dtype=np.uint16))).all(-1)


def random_invertible(rng: np.random.Generator, count: int, n: int) -> np.ndarray:
    """Uniform over GL(n, 2): random rows, the singular matrices rejected."""
    out = np.zeros((0, WIDTH), dtype=np.uint16)
    while len(out) < count:
        rows = np.zeros((2 * (count - len(out)) + 8, WIDTH), dtype=np.uint16)
        rows[:, :n] = rng.integers(0, 1 << n, size=(len(rows), n))
        out = np.concatenate([out, rows[[rank(r, n) == n for r in rows]]])
    return out[:count]


def as_record(masks: list[int]) -> np.ndarray:
    """Row masks as one state record."""
    out = np.zeros(WIDTH, dtype=np.uint16)
    out[:len(masks)] = masks
    return out


def rank(rows: np.ndarray, n: int) -> int:
    rows = [int(r) for r in rows[:n]]
    r = 0
    for c in range(n):
        pivot = next((k for k in range(r, n) if rows[k] >> c & 1), None)
        if pivot is None:
            continue
        rows[r], rows[pivot] = rows[pivot], rows[r]
        for k in range(n):
            if k != r and rows[k] >> c & 1:
                rows[k] ^= rows[r]
        r += 1
    return r


def random_walks(rng: np.random.Generator, n: int, gates: list[Gate], lengths: np.ndarray) -> tuple[np.ndarray, list[list[Gate]]]:
    """Matrices reached from the identity by `lengths[i]` random gates (never a gate twice in a
    row, which would cancel), and for each its reversed walk: gates that reduce it."""
    starts = identity_rows(len(lengths), n)
    solutions = []
    for i, k in enumerate(lengths):
        walk: list[Gate] = []
        for _ in range(int(k)):
            g = gates[rng.integers(len(gates))]
            while walk and g == walk[-1]:
                g = gates[rng.integers(len(gates))]
            walk.append(g)
            starts[i, g[1]] ^= starts[i, g[0]]
        solutions.append(walk[::-1])
    return starts, solutions


def path_states(start: np.ndarray, solution: list[Gate]) -> np.ndarray:
    """The states the solution passes through, the start first and the identity last."""
    states = np.repeat(start[None, :], len(solution) + 1, axis=0)
    for i, (c, t) in enumerate(solution):
        states[i + 1:, t] ^= states[i, c]
    return states


def shortcut(start: np.ndarray, solution: list[Gate], gates: list[Gate]) -> list[Gate]:
    """The solution with every detour cut: from each state, jump to the latest later state that
    one gate (or none) reaches."""
    states = path_states(start, solution)
    last = {s.tobytes(): i for i, s in enumerate(states)}
    out: list[Gate] = []
    i = last[states[0].tobytes()]
    while i < len(solution):
        best, best_gate = i + 1, solution[i]
        for c, t in gates:
            nxt = states[i].copy()
            nxt[t] ^= nxt[c]
            j = last.get(nxt.tobytes(), -1)
            if j > best:
                best, best_gate = j, (c, t)
        out.append(best_gate)
        i = last[states[best].tobytes()]
    return out


def commute(a: Gate, b: Gate) -> bool:
    """CX gates commute unless one's target is the other's control."""
    return a[1] != b[0] and a[0] != b[1]


def first_gate_sets(solution: list[Gate], window: int = 16) -> list[set[Gate]]:
    """For the state before each gate of the solution, the gates that could go first without
    lengthening it: each later gate (within `window`) that commutes with every gate before it."""
    out = []
    for i in range(len(solution)):
        firsts = {solution[i]}
        for j in range(i + 1, min(len(solution), i + window)):
            if all(commute(solution[j], solution[k]) for k in range(i, j)):
                firsts.add(solution[j])
        out.append(firsts)
    return out


def labelled_rows(start: np.ndarray, solution: list[Gate], index: dict[Gate, int], outputs: int) -> tuple[np.ndarray, np.ndarray]:
    """Every state along the solution (the identity excluded) with its set of good first gates."""
    states = path_states(start, solution)[:-1]
    good = np.zeros((len(solution), outputs), dtype=bool)
    for i, firsts in enumerate(first_gate_sets(solution)):
        good[i, [index[g] for g in firsts]] = True
    return states, good


def relabel(states: np.ndarray, good: np.ndarray, perm: tuple[int, ...], gates: list[Gate]) -> tuple[np.ndarray, np.ndarray]:
    """The same rows seen through a qubit relabelling `perm` (qubit q becomes perm[q])."""
    n = len(perm)
    out = np.zeros_like(states)
    for r in range(n):
        moved = np.zeros(len(states), dtype=np.uint16)
        for c in range(n):
            moved |= ((states[:, r] >> c) & 1) << perm[c]
        out[:, perm[r]] = moved
    index = {g: k for k, g in enumerate(gates)}
    new_good = np.zeros_like(good)
    for k, (c, t) in enumerate(gates):
        new_good[:, index[(perm[c], perm[t])]] = good[:, k]
    new_good[:, len(gates):] = good[:, len(gates):]
    return out, new_good


def as_inputs(states: np.ndarray, n: int) -> np.ndarray:
    """The network's dense input: entry (r, c) at index r·n + c, 0.0 or 1.0."""
    bits = (states[:, :n, None] >> np.arange(n, dtype=np.uint16)) & 1
    return bits.reshape(len(states), n * n).astype(np.float32)


# ---------------------------------------------------------------------------- the module's search

def search(lf_eval: Path, model_id: int, policy: Path | str, starts: np.ndarray, attempts: int, seed: int,
           max_steps: int, beam: int = 0) -> tuple[np.ndarray, list[list[Gate] | None], list[list[Gate] | None]]:
    """lf_eval's gates mode: every attempt's gate count, the shortest solution (of the attempts and,
    with `beam`, the beam search of that width) and the first attempt (None where it failed or its
    list did not fit the record)."""
    words = attempts + GATE_RECORD  # two records of GATE_RECORD byte pairs
    extra = [f"beam={beam}"] if beam else []
    raw = call(lf_eval, [str(model_id), str(policy), str(attempts), str(seed), "gates", *extra, str(max_steps)],
               starts, "<u4", words)
    counts = raw[:, :attempts]
    records = raw[:, attempts:].view(np.uint8).reshape(len(starts), 2, GATE_RECORD, 2)

    def gates_of(record: np.ndarray) -> list[Gate] | None:
        length = int(np.argmax(record[:, 0] == 0xFF)) if (record[:, 0] == 0xFF).any() else GATE_RECORD
        if length == GATE_RECORD:
            return None  # cut, or padding only for a failure counted below
        return [(int(c), int(t)) for c, t in record[:length]]
    best = [gates_of(records[i, 0]) if (counts[i].min() != FAILED or beam) else None for i in range(len(starts))]
    first = [gates_of(records[i, 1]) if counts[i, 0] != FAILED else None for i in range(len(starts))]
    return counts, best, first


def save_scaled(model: PolicyMLP, path: Path, factor: float) -> None:
    """Exports `model` with its logits multiplied by `factor` (last layer's weight and bias)."""
    tensors = model.tensors()
    last = model.layer_names()[-1]
    path.parent.mkdir(parents=True, exist_ok=True)
    from ..trainkit import safetensors
    safetensors.write(path, [(k, v * np.float32(factor) if k.startswith(last + ".") else v) for k, v in tensors])


# ---------------------------------------------------------------------------- the pipeline

class ExpertPipeline:
    """Curriculum walks, then expert iteration with the module's search and DAgger starts."""

    def __init__(self, model_id: int, attempts: int, check: int, starts_per_round: int, lf_eval: Path,
                 search_attempts: int = 32, beam: int = 0, views: int = 1, rewrite: bool = False):
        graph = linear_function_graph(model_id)
        self.model_id, self.lf_eval = model_id, lf_eval
        self.attempts, self.search_attempts, self.starts_per_round = attempts, search_attempts, starts_per_round
        self.beam, self.views = beam, views
        self.rewriter = graph_rewriter(graph) if rewrite else None
        self.n = n = graph.num_qubits
        self.gates = graph.directed_edges()  # the engine's slot order
        self.index = {g: k for k, g in enumerate(self.gates)}
        self.outputs = len(self.gates) + 1
        self.symmetries = [p for p in graph.automorphisms() if list(p) != list(range(n))]
        # About three times the gate count of a good solution; 16 is the search's check interval.
        self.max_steps = 16 * -(-3 * n * n // 16)
        self.check = random_invertible(np.random.default_rng(2025), check, n)  # the same in every run
        self.solves_uniform = 0.0   # the last evaluation's success rate
        self.dagger = np.zeros((0, WIDTH), dtype=np.uint16)
        self.walk_cap = 2 * n  # longest curriculum walk of the round
        self.curriculum_done = False  # a started policy that already solves uniform matrices skips it

    def gather(self, rnd: int, model: PolicyMLP, rng: np.random.Generator) -> dict[str, np.ndarray]:
        n, count = self.n, self.starts_per_round
        # Longer walks round by round; a matrix of 2n² random gates is as good as uniform.
        self.walk_cap = 2 * n * n if self.curriculum_done else min(2 * n * n, 2 * n + 4 * rnd)
        uniform = count // 2 if self.solves_uniform >= 0.5 else 0
        dagger = self.dagger[:count // 4]
        walks = count - uniform - len(dagger)
        starts, walk_solutions = random_walks(rng, n, self.gates, rng.integers(1, self.walk_cap + 1, size=walks))
        starts = np.concatenate([starts, random_invertible(rng, uniform, n), dagger])
        candidates: list[list[Gate] | None] = list(walk_solutions) + [None] * (uniform + len(dagger))

        first: list[list[Gate] | None] = [None] * len(starts)
        if rnd > 0 or self.curriculum_done:
            with tempfile.TemporaryDirectory() as folder:
                policy = Path(folder) / "policy.safetensors"
                model.save(policy)
                best, first = self.search_views(policy, starts, rng)
            for i, found in enumerate(best):
                if found is not None and (candidates[i] is None or len(found) < len(candidates[i])):
                    candidates[i] = found

        states, good = [], []
        for start, solution in zip(starts, candidates):
            if solution:
                solution = shortcut(start, solution, self.gates)
                if self.rewriter is not None:
                    solution = self.rewriter.rewrite(solution)
                s, g = labelled_rows(start, solution, self.index, self.outputs)
                states.append(s)
                good.append(g)
        states, good = np.concatenate(states), np.concatenate(good)
        views = [relabel(states, good, perm, self.gates) for perm in self.symmetries]
        states = np.concatenate([states] + [s for s, _ in views])
        good = np.concatenate([good] + [g for _, g in views])

        # DAgger: a state from the middle of each plain sampled attempt on a uniform start.
        mids = []
        for i in range(len(starts) - uniform - len(dagger), len(starts)):
            if first[i] and len(first[i]) > 2:
                mids.append(path_states(starts[i], first[i])[rng.integers(1, len(first[i]))])
        self.dagger = np.array(mids, dtype=np.uint16).reshape(-1, WIDTH)
        return {"state": states, "good": good}

    def search_views(self, policy: Path, starts: np.ndarray,
                     rng: np.random.Generator) -> tuple[list[list[Gate] | None], list[list[Gate] | None]]:
        """The shortest reduction of each start found on its first `views` views, with the
        search's attempts and beam width shared out over them, and the first plain attempt on
        the start itself (for DAgger)."""
        n, views = self.n, VIEWS[:self.views]
        attempts = max(1, self.search_attempts // len(views))
        beam = max(1, self.beam // len(views)) if self.beam else 0
        best: list[list[Gate] | None] = [None] * len(starts)
        first: list[list[Gate] | None] = [None] * len(starts)
        for k, (form, back) in enumerate(views):
            forms = starts if k == 0 else np.array([as_record(form([int(r) for r in s[:n]], n)) for s in starts])
            _, found, plain = search(self.lf_eval, self.model_id, policy, forms, attempts, int(rng.integers(1 << 31)),
                                     self.max_steps, beam)
            if k == 0:
                first = plain
            for i, gates in enumerate(found):
                if gates is not None:
                    gates = back(gates)
                    if best[i] is None or len(gates) < len(best[i]):
                        best[i] = gates
        return best, first

    def loss(self, model: PolicyMLP, rows: dict[str, np.ndarray], rng: np.random.Generator):
        x = torch.from_numpy(as_inputs(rows["state"], self.n))
        return losses.multi_label(model(x), torch.from_numpy(rows["good"]))

    def counts(self, model: PolicyMLP, attempts: int, seed: int, factor: float = 1.0) -> np.ndarray:
        """Gate count of every attempt on the check set (FAILED where one gave up)."""
        with tempfile.TemporaryDirectory() as folder:
            policy = Path(folder) / "policy.safetensors"
            save_scaled(model, policy, factor)
            return call(self.lf_eval, [str(self.model_id), str(policy), str(attempts), str(seed), str(self.max_steps)],
                        self.check, "<u4", attempts)

    def evaluate(self, rnd: int, model: PolicyMLP) -> tuple[tuple, dict]:
        counts = self.counts(model, self.attempts, seed=rnd)
        best = counts.min(axis=1)
        solved = best != FAILED
        self.solves_uniform = float(solved.mean())
        mean = float(best[solved].mean()) if solved.any() else float("inf")
        single = counts[:, 0]
        single_ok = single != FAILED
        figures = dict(solved=self.solves_uniform, best_of=self.attempts, mean_gates=round(mean, 3),
                       single_solved=float(single_ok.mean()), walk_cap=self.walk_cap,
                       single_mean=round(float(single[single_ok].mean()), 3) if single_ok.any() else None)
        return (self.solves_uniform, -mean, float(single_ok.mean())), figures

    def sharpest(self, model: PolicyMLP, factors: list[float]) -> tuple[float, dict]:
        """The logit factor whose best-of-`attempts` mean on the check set is smallest (all must
        solve everything), with each factor's figures."""
        figures = {}
        for f in factors:
            best = self.counts(model, self.attempts, seed=7, factor=f).min(axis=1)
            ok = best != FAILED
            figures[f] = (float(ok.mean()), round(float(best[ok].mean()), 3) if ok.any() else float("inf"))
        chosen = min(factors, key=lambda f: (-figures[f][0], figures[f][1]))
        return chosen, figures

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.arange(0)
