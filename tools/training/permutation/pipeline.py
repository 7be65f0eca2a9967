"""The permutation policies' part of a training run: what a round gathers, how a batch is scored,
how the policy is evaluated. The rounds, the buffer, the checkpoints and the export belong to
`trainkit.loop`.

Each round gathers uniformly random permutations, short random scrambles of the identity and the
views the current policy meets when it runs the synthesis loop (greedy on even rounds, sampled at
temperature 0.5 on odd ones; its starts include the reversal and lightly perturbed reversals, whose
tokens all travel far), and labels them with the teacher: a bit mask of the good actions (bit i =
edge i, the no-swap action last), or, with graded labels, each action's excess over the best.
Each round ends with one attempt of the module's own search per start of a fixed evaluation set
(perm_eval, with the policy as exported).
"""
from __future__ import annotations

import itertools
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from ..trainkit import losses
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import mean_or_inf
from ..trainkit.network import PolicyMLP
from ..trainkit.tools import call, find_tool
from .env import inverse_rows, logits, random_perms, rollout
from .graphs import PermGraph
from .teachers import critical_subset, lower_bound

# Per model: step limit while training, views gathered per round, Adam steps per round, buffer
# size, rollouts of the sampled teacher, and for the line the rounds of its recipe (the others run
# until --rounds or the time budget).
SETTINGS = {
    "permutation_sb3_8qL_v1": dict(max_steps=60, gather=0, train_steps=400, buffer=0, rollouts=0, rounds=9),
    "permutation_sb3_12qO_v1": dict(max_steps=100, gather=40000, train_steps=600, buffer=1_500_000, rollouts=0),
    "permutation_sb3_27q_dunmere_v1": dict(max_steps=350, gather=16000, train_steps=1000, buffer=600_000, rollouts=3),
    "permutation_sb3_33q_halvik_v1": dict(max_steps=500, gather=16000, train_steps=1000, buffer=600_000, rollouts=3),
}

NO_LABEL = np.uint64(0)


def unpack(masks: np.ndarray, actions: int) -> np.ndarray:
    """Bit masks as a B × actions boolean matrix."""
    bits = (masks[:, None] >> np.arange(actions, dtype=np.uint64)[None, :]) & np.uint64(1)
    return bits.astype(np.bool_)


def masks_of(excess: np.ndarray) -> np.ndarray:
    """The bit mask of the actions at excess 0."""
    bits = (excess == 0).astype(np.uint64) << np.arange(excess.shape[1], dtype=np.uint64)[None, :]
    return bits.sum(1).astype(np.uint64)


def excess_of(masks: np.ndarray, actions: int) -> np.ndarray:
    """Hard labels as excess: 0 on the mask, unscored elsewhere."""
    return np.where(unpack(masks, actions), 0, losses.UNSCORED).astype(np.uint8)


def scrambles(rng: np.random.Generator, count: int, n: int, edges, max_len: int) -> np.ndarray:
    """The identity after a random number (1..max_len) of random edge swaps."""
    out = np.tile(np.arange(n), (count, 1))
    lengths = rng.integers(1, max_len + 1, size=count)
    e = np.array(edges)
    rows = np.arange(count)
    for k in range(max_len):
        live = rows[lengths > k]
        pick = e[rng.integers(0, len(edges), size=live.size)]
        a = out[live, pick[:, 0]].copy()
        out[live, pick[:, 0]] = out[live, pick[:, 1]]
        out[live, pick[:, 1]] = a
    return out


def stuck_views(g: PermGraph, views: np.ndarray, both_ends: bool) -> np.ndarray:
    """Views where no swap moves two tokens closer (with `both_ends`, in neither orientation):
    the teacher's rollout-scored labels, which the network learns slowest."""
    dist = np.array(g.dist)
    e = np.array(g.edges)
    u, w = e[:, 0], e[:, 1]

    def double_closer(v):
        tu, tw = v[:, u], v[:, w]
        return ((dist[w[None], tu] - dist[u[None], tu] + dist[u[None], tw] - dist[w[None], tw]) < 0).any(1)

    out = np.zeros(len(views), dtype=bool)
    for k in range(0, len(views), 65536):
        v = views[k:k + 65536].astype(np.int64)
        stuck = ~double_closer(v)
        if both_ends:
            stuck &= ~double_closer(inverse_rows(v))
        out[k:k + 65536] = stuck
    return out


class SymmetryAugment:
    """Shows each training view through a random symmetry of the graph, with its labels moved
    along. The buffer holds every state through one random symmetry; the network must answer
    the same for all of them, and seeing them all stops it memorising noisy stuck-state labels
    (fewer hits on the buffer, more on fresh views). The symmetries are involutions, so a view
    v through s is s[v[s]] and action (a, b) becomes (s[a], s[b])."""

    def __init__(self, g: PermGraph):
        self.sym = np.array(g.symmetries, dtype=np.int64)
        assert (np.take_along_axis(self.sym, self.sym, 1) == np.arange(g.qubits)).all(), "symmetries must be involutions"
        action_of = g.coupling.edge_index()
        self.action_map = np.array(
            [[action_of[(min(s[u], s[v]), max(s[u], s[v]))] for u, v in g.edges] + [len(g.edges)]
             for s in self.sym])

    def __call__(self, rng, views: np.ndarray, *per_action: np.ndarray | None):
        """The views and each per-action label array (None passes through) through one random
        symmetry per row."""
        pick = rng.integers(0, len(self.sym), size=len(views))
        s = self.sym[pick]
        moved = np.take_along_axis(s, np.take_along_axis(views, s, 1), 1)
        rows = np.arange(len(views))[:, None]
        out = []
        for labels in per_action:
            if labels is not None:
                dest = np.empty_like(labels)
                dest[rows, self.action_map[pick]] = labels
                labels = dest
            out.append(labels)
        return moved, *out


@dataclass
class Options:
    """Label and loss choices of a run (see the train.py options of the same names)."""
    soft_tau: float = 0.0
    no_undo: bool = False
    augment: bool = False
    noop_margin: float = 0.0
    both_ends: bool = False
    eval_count: int = 500


class PermutationPipeline:
    """Gathers, scores and evaluates for one permutation model (see `trainkit.loop.Pipeline`)."""

    def __init__(self, g: PermGraph, teacher, cfg: dict, options: Options):
        self.g, self.teacher, self.cfg, self.opt = g, teacher, cfg, options
        self.graded = options.soft_tau > 0
        # The sampled teacher's critical subset is taught as a second, weaker target.
        self.soft_critical = getattr(teacher, "soft_critical", False)
        self.augment = SymmetryAugment(g) if options.augment else None
        # Fixed evaluation set, independent of the training stream.
        self.eval_starts = random_perms(np.random.default_rng(12345), options.eval_count, g.qubits)
        self.eval_ref = teacher.distances(self.eval_starts) if hasattr(teacher, "distances") else None
        self.eval_lb = lower_bound(g, self.eval_starts)

    # ------------------------------------------------------------------ buffer

    def columns(self) -> list[str]:
        """The buffer columns this run trains on."""
        return ["views", "masks"] + (["crit"] if self.soft_critical else []) + (["excess"] if self.graded else [])

    def initial_buffer(self, buffer: ReplayBuffer) -> ReplayBuffer:
        """The buffer a run starts from: on the line every permutation (the teacher labels all of
        them each run); otherwise `buffer` (empty, or a checkpoint's) with the columns this run
        needs, made from the masks where a checkpoint lacks them."""
        if self.g.topology == "line":
            allp = np.array(list(itertools.permutations(range(self.g.qubits))), dtype=np.uint8)[1:]
            return ReplayBuffer(0, {"views": allp, "masks": self.teacher.labels(allp)})
        if not len(buffer):
            return ReplayBuffer(self.cfg["buffer"])
        cols = dict(buffer.columns)
        if "crit" not in cols:
            # A copy, not the masks themselves: relabelling writes into both.
            cols["crit"] = cols["masks"].copy()
        if "excess" not in cols:
            cols["excess"] = excess_of(cols["masks"], self.g.actions)
        return ReplayBuffer(buffer.capacity, {k: cols[k] for k in self.columns()})

    def relabel(self, buffer: ReplayBuffer, path: Path) -> None:
        """Replaces the labels of buffer rows by those of an npz (index, excess) from relabel_buffer.py."""
        fresh = np.load(path)
        index, excess = fresh["index"], fresh["excess"]
        buffer["masks"][index] = masks_of(excess)
        if "crit" in buffer:
            buffer["crit"][index] = critical_subset(self.g, buffer["views"][index].astype(np.int64),
                                                    buffer["masks"][index])
        if self.graded:
            buffer["excess"][index] = excess
        print(f"relabelled {len(index)} buffer views from {path}", flush=True)

    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray:
        return np.nonzero(stuck_views(self.g, buffer["views"], self.opt.both_ends))[0]

    # ------------------------------------------------------------------ rounds

    def gather(self, rnd: int, model: PolicyMLP, rng: np.random.Generator) -> dict[str, np.ndarray] | None:
        g, cfg, n = self.g, self.cfg, self.g.qubits
        k = cfg["gather"]
        if not k:
            return None
        parts = [random_perms(rng, k // 4, n), scrambles(rng, k // 4, n, g.edges, max_len=3 * n)]
        starts = random_perms(rng, max(64, k // (2 * cfg["max_steps"] // 3)), n)
        # Structured starts too: the reversal and lightly perturbed reversals,
        # whose tokens all travel far (random permutations rarely look like them).
        rev = np.tile(np.arange(n)[::-1], (8, 1))
        for row in rev[1:]:
            for _ in range(rng.integers(1, 4)):
                i, j = rng.choice(n, 2, replace=False)
                row[i], row[j] = row[j], row[i]
        starts = np.concatenate([starts, rev])
        temp = 0.0 if rnd % 2 == 0 else 0.5
        ro = rollout(model, g, starts, cfg["max_steps"], rng, keep_actions=True, temperature=temp)
        on_policy = np.concatenate([v for _, v, _, _ in ro.steps])
        undo = np.concatenate([u for _, _, _, u in ro.steps])
        if len(on_policy) > k // 2:
            pick = rng.choice(len(on_policy), k // 2, replace=False)
            on_policy, undo = on_policy[pick], undo[pick]
        # Views off the policy's path have no previous state.
        undo = np.concatenate([np.full(sum(len(x) for x in parts), -1), undo])
        parts.append(on_policy)
        views = np.concatenate(parts).astype(np.uint8)
        unsolved = ~np.all(views == np.arange(n)[None, :], axis=1)
        views, undo = views[unsolved], undo[unsolved]
        excess = None
        if self.graded:
            excess = self.teacher.excess(views)
            masks = masks_of(excess)
        else:
            masks = self.teacher.labels(views)
        if self.opt.no_undo:
            # Never teach the swap back to the state the policy just left when the
            # label offers another: a policy without memory otherwise oscillates.
            bit = np.where(undo >= 0, np.uint64(1) << np.maximum(undo, 0).astype(np.uint64), np.uint64(0))
            rest = masks & ~bit
            if self.graded:
                # The undo loses its credit too, unless it is the only best action.
                rows = np.nonzero((undo >= 0) & ((rest != 0) | (masks & bit == 0)))[0]
                excess[rows, undo[rows]] = losses.UNSCORED
            masks = np.where(rest != 0, rest, masks)
        keep = masks != NO_LABEL
        out = {"views": views[keep], "masks": masks[keep]}
        if self.soft_critical:
            out["crit"] = critical_subset(g, views[keep].astype(np.int64), masks[keep])
        if self.graded:
            out["excess"] = excess[keep]
        return out

    def loss(self, model: PolicyMLP, rows: dict[str, np.ndarray], rng: np.random.Generator):
        actions = self.g.actions
        batch = rows["views"].astype(np.int64)
        good = unpack(rows["masks"], actions)
        crit = unpack(rows["crit"], actions) if self.soft_critical else None
        excess = rows["excess"].astype(np.int64) if self.graded else None
        if self.augment:
            batch, good, crit, excess = self.augment(rng, batch, good, crit, excess)
        good = torch.from_numpy(good)
        out = logits(model, batch)
        if self.graded:
            loss, hit = losses.graded(out, torch.from_numpy(excess), self.opt.soft_tau)
        else:
            loss, hit = losses.multi_label(out, good)
        if self.soft_critical:
            loss = loss + 0.5 * losses.multi_label(out, torch.from_numpy(crit))[0]
        if self.opt.noop_margin > 0:
            loss = loss + losses.hinge(out, good, actions - 1, self.opt.noop_margin)
        return loss, hit

    def evaluate(self, rnd: int, model: PolicyMLP) -> tuple[tuple, dict]:
        """One attempt of the module's own search (perm_eval) per start of the fixed evaluation set,
        seeded by the round: (success, −mean swaps, −mean depth)."""
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "policy.safetensors"
            model.save(path)
            count, depth, rebuilt = core_attempts(self.g, path, self.eval_starts, self.cfg["max_steps"], 1, rnd)[:, 0].T
        ok = (count != FAILED) & (rebuilt == 1)
        success, mean_swaps, mean_depth = float(ok.mean()), mean_or_inf(count[ok]), mean_or_inf(depth[ok])
        nan = float("nan")
        record = dict(success=success, mean_swaps=mean_swaps, mean_depth=mean_depth,
                      teacher_mean=float(self.eval_ref[ok].mean()) if self.eval_ref is not None and ok.any() else nan,
                      lower_bound=float(self.eval_lb[ok].mean()) if ok.any() else nan)
        return (success, -mean_swaps, -mean_depth), record


FAILED = 0xFFFFFFFF  # swap count of an attempt that found no solution


def core_attempts(g: PermGraph, policy: Path, starts: np.ndarray, steps: int, attempts: int, seed: int) -> np.ndarray:
    """`attempts` attempts of the module's search with the policy file on every start (perm_eval):
    an array [start, attempt, (swap count or FAILED, depth, 1 if the swaps rebuild the start)]."""
    symmetries = ";".join(",".join(map(str, s)) for s in g.symmetries)
    out = call(find_tool("perm_eval", "PERM_EVAL"),
               ["--edges", g.edge_arg(), "--symmetries", symmetries, "--model", str(policy), "--steps", str(steps),
                "--attempts", str(attempts), "--seed", str(seed)], starts.astype(np.uint8), "<u4", 3 * attempts)
    return out.reshape(len(starts), attempts, 3).astype(np.int64)
