"""Teachers: for a batch of views, the bit mask of the good first swaps (bit i = edge i).

- line: exact; an adjacent swap is optimal iff it removes an inversion.
- table: exact; a breadth-first distance table over all n! states (n <= 12),
  built once by `perm_teacher bfs` under checkpoints/ and never committed.
- sampled: for graphs too big to tabulate. Where a good swap exists (one that
  moves both tokens closer, or on a bridge edge lets a token overtake one whose
  target lies on its way), the good swaps; where none does, the swaps whose best
  of K randomized greedy completions is shortest (perm_teacher label
  --stuck-only --rollouts K). Rollout scores are noisy, so they are used only
  where the rule has nothing to say: consistent labels are what the network can
  learn. With score_happy the good swaps are ranked by rollouts too wherever there are
  two or more (most of a circuit is made of good swaps, and which one comes first
  matters: followed greedily, such labels solve 33-qubit permutations in 1.5% fewer
  swaps). With both_ends, where only the inverse (the other end of the circuit)
  offers a swap moving two tokens closer, the label is the no-swap action: the
  synthesis loop flips orientation at random, so waiting a step costs no swap.
- critical (all teachers): among the good swaps keep those whose farther token
  has the longest way left, which keeps circuits shallow.
"""
from __future__ import annotations

import subprocess
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

# No imports from this package at run time: bench/permutation_quality.py loads this file on its own
# for the exact teachers and the lower bound.
if TYPE_CHECKING:
    from .graphs import PermGraph

REPO = Path(__file__).resolve().parents[3]
CHECKPOINTS = REPO / "checkpoints" / "permutation"


def teacher_binary() -> Path:
    """The C++ teacher, built by `cmake --build <build> --target perm_teacher`: the newest build."""
    import os
    if os.environ.get("PERM_TEACHER"):
        return Path(os.environ["PERM_TEACHER"])
    builds = sorted((REPO / "build").glob("*/tools/perm_teacher"), key=lambda p: p.stat().st_mtime)
    if builds:
        return builds[-1]
    raise FileNotFoundError("build the perm_teacher tool first (see tools/training/permutation/README.md)")


def _call(args: list[str], states: np.ndarray, dtype: str, per_state: int = 1) -> np.ndarray:
    data = np.ascontiguousarray(states, dtype=np.uint8).tobytes()
    out = subprocess.run([str(teacher_binary()), *args], input=data, capture_output=True, check=True).stdout
    result = np.frombuffer(out, dtype=dtype)
    assert result.size == states.shape[0] * per_state, "teacher answered a different number of states"
    return result.copy()


class LineTeacher:
    exact = True

    def __init__(self, g: PermGraph, critical: bool = True):
        assert g.edges == [(k, k + 1) for k in range(g.qubits - 1)]
        self.g = g
        self.critical = critical

    def labels(self, views: np.ndarray) -> np.ndarray:
        bad = views[:, :-1] > views[:, 1:]
        if self.critical:
            # Among the optimal swaps keep those whose farther token has the longest
            # way left: critical tokens first keeps the circuit shallow.
            pos = np.arange(views.shape[1])[None, :]
            far = np.abs(views - pos)
            score = np.where(bad, np.maximum(far[:, :-1], far[:, 1:]), -1)
            bad = bad & (score == score.max(1, keepdims=True))
        weights = (1 << np.arange(bad.shape[1], dtype=np.uint64)).astype(np.uint64)
        return (bad.astype(np.uint64) * weights[None, :]).sum(1).astype(np.uint64)

    def distances(self, views: np.ndarray) -> np.ndarray:
        n = views.shape[1]
        return sum((views[:, i:i + 1] > views[:, i + 1:]).sum(1) for i in range(n - 1))


class TableTeacher:
    exact = True

    def __init__(self, g: PermGraph, threads: int = 1, critical: bool = False):
        self.g = g
        self.threads = threads
        self.critical = critical
        self.table = CHECKPOINTS / f"{g.name}.distmod3.bin"
        if not self.table.exists():
            tmp = self.table.with_suffix(".tmp")
            subprocess.run([str(teacher_binary()), "bfs", "--edges", g.edge_arg(), "--out", str(tmp)], check=True)
            tmp.replace(self.table)

    def _args(self, mode: str) -> list[str]:
        return [mode, "--edges", self.g.edge_arg(), "--table", str(self.table), "--threads", str(self.threads)] + (
            ["--critical"] if self.critical and mode == "label" else [])

    def labels(self, views: np.ndarray) -> np.ndarray:
        return _call(self._args("label"), views, "<u8")

    def distances(self, views: np.ndarray) -> np.ndarray:
        return _call(self._args("dist"), views, "<u4").astype(np.int64)


class SampledTeacher:
    exact = False

    def __init__(self, g: PermGraph, rollouts: int = 8, threads: int = 1, critical: bool = True,
                 both_ends: bool = False, score_happy: bool = False):
        self.g = g
        self.rollouts = rollouts
        # perm_teacher options of the completions (every mode) and of the labelling (label, excess).
        self.solve_flags = ["--both-ends"] if both_ends else []
        self.label_flags = self.solve_flags + ([] if score_happy else ["--stuck-only"])
        self.threads = threads
        # The critical subset is taught as a second, weaker target (see train.py):
        # it is a global comparison the network learns more slowly than "good".
        self.critical = False
        self.soft_critical = critical
        self.calls = 0

    def labels(self, views: np.ndarray) -> np.ndarray:
        self.calls += 1
        return _call(["label", "--edges", self.g.edge_arg(), "--rollouts", str(self.rollouts),
                      "--seed", str(self.calls), "--threads", str(self.threads)]
                     + (["--critical"] if self.critical else []) + self.label_flags, views, "<u8")

    def excess(self, views: np.ndarray) -> np.ndarray:
        """Per view and action (no-swap last), the swaps its best sampled completion takes beyond
        the best action's: 0 for the whole label where nothing was searched, 255 if unscored.
        The actions at 0 are the `labels` mask of the same seed."""
        self.calls += 1
        actions = len(self.g.edges) + 1
        out = _call(["excess", "--edges", self.g.edge_arg(), "--rollouts", str(self.rollouts),
                     "--seed", str(self.calls), "--threads", str(self.threads)] + self.label_flags,
                    views, "<u1", per_state=actions)
        return out.reshape(len(views), actions)

    def distances(self, views: np.ndarray, rollouts: int = 64) -> np.ndarray:
        """Best of `rollouts` greedy solutions: an upper bound, not the optimum."""
        return _call(["solve", "--edges", self.g.edge_arg(), "--rollouts", str(rollouts)] + self.solve_flags,
                     views, "<u4").astype(np.int64)


def critical_subset(g: PermGraph, views: np.ndarray, masks: np.ndarray) -> np.ndarray:
    """The swaps of each mask whose farther token has the longest way left."""
    dist = np.array(g.dist)
    e = np.array(g.edges)
    rows = np.arange(len(views))[:, None]
    far = np.maximum(dist[e[None, :, 0], views[rows, e[None, :, 0]]], dist[e[None, :, 1], views[rows, e[None, :, 1]]])
    bits = ((masks[:, None] >> np.arange(len(g.edges), dtype=np.uint64)[None, :]) & np.uint64(1)).astype(bool)
    score = np.where(bits, far, -1)
    keep = bits & (score == score.max(1, keepdims=True))
    kept = (keep.astype(np.uint64) << np.arange(len(g.edges), dtype=np.uint64)[None, :]).sum(1).astype(np.uint64)
    # A mask without edges (the no-swap action) stays as it is.
    return np.where(kept != 0, kept, masks)


def lower_bound(g: PermGraph, views: np.ndarray) -> np.ndarray:
    """Half the summed token distances: every swap moves two tokens by one edge."""
    dist = np.array(g.dist)
    n = views.shape[1]
    return dist[np.arange(n)[None, :], views].sum(1) // 2


def make_teacher(g: PermGraph, rollouts: int = 8, threads: int = 1, critical: bool = True, both_ends: bool = False,
                 score_happy: bool = False):
    """`critical`: among equally short swaps teach only those moving the farthest token;
    `both_ends` (sampled teacher): see `perm_teacher --both-ends`; `score_happy` (sampled
    teacher): rank the good swaps by rollouts too."""
    if g.topology == "line":
        return LineTeacher(g, critical)
    if g.qubits <= 12:
        return TableTeacher(g, threads, critical)
    return SampledTeacher(g, rollouts, threads, critical, both_ends, score_happy)
