"""Trains one permutation policy by imitation of its teacher with DAgger rounds.

    python3 tools/training/permutation/train.py 8qL            # resume (checkpoint, else committed file)
    python3 tools/training/permutation/train.py 8qL --scratch  # reproduce from scratch

Each round gathers views (uniform random permutations, short scrambles of the
identity, and the views the current policy meets when it runs the synthesis
loop), labels them with the teacher (bit mask of the good swaps), adds them to a
replay buffer and trains on it with a multi-label loss: the log of the softmax
mass on the good swaps. After every round the policy is evaluated on a fixed set
of permutations with the synthesis loop; the best policy so far is exported to
models/permutation-ai-models/<name>.safetensors and a checkpoint is written
under checkpoints/permutation/ so an interrupted run resumes.
"""
from __future__ import annotations

import argparse
import json
import math
import sys
import time
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
from graphs import edge_index, graph  # noqa: E402
from policy import PermPolicy, inverse_rows, load_into, random_perms, rollout, save_safetensors, swap_depth  # noqa: E402
from teachers import CHECKPOINTS, REPO, critical_subset, lower_bound, make_teacher  # noqa: E402

MODELS = REPO / "models" / "permutation-ai-models"

# Per model: default step limit used while training, views gathered per round,
# optimisation steps per round, buffer size, rollouts of the sampled teacher.
SETTINGS = {
    "permutation_sb3_8qL_v1": dict(max_steps=60, gather=0, train_steps=400, buffer=0, rollouts=0),
    "permutation_sb3_12qO_v1": dict(max_steps=100, gather=40000, train_steps=600, buffer=1_500_000, rollouts=0),
    "permutation_sb3_27q_dunmere_v1": dict(max_steps=350, gather=16000, train_steps=1000, buffer=600_000, rollouts=3),
    "permutation_sb3_33q_halvik_v1": dict(max_steps=500, gather=16000, train_steps=1000, buffer=600_000, rollouts=3),
}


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


def stuck_views(g, views: np.ndarray, both_ends: bool) -> np.ndarray:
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

    def __init__(self, g):
        self.sym = np.array(g.symmetries, dtype=np.int64)
        assert (np.take_along_axis(self.sym, self.sym, 1) == np.arange(g.qubits)).all(), "symmetries must be involutions"
        action_of = edge_index(g.edges)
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


def masked_loss(logits: torch.Tensor, masks: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """-log(softmax mass on the good actions), and whether the argmax is good."""
    good = masks.bool()
    logz = torch.logsumexp(logits, 1)
    good_z = torch.logsumexp(logits.masked_fill(~good, -1e9), 1)
    hit = good.gather(1, logits.argmax(1, keepdim=True)).squeeze(1)
    return (logz - good_z).mean(), hit.float().mean()


def graded_loss(logits: torch.Tensor, excess: torch.Tensor, tau: float) -> tuple[torch.Tensor, torch.Tensor]:
    """-log of the softmax mass weighted by exp(-excess / tau): full credit on the best actions,
    partial credit on actions whose sampled completions were a little longer (the sampled
    lengths are noisy: another labelling's best set is 1.4 swaps worse on average), none on
    unscored ones (excess 255). Also whether the argmax is a best action."""
    weight = torch.where(excess < 255, -excess.float() / tau, torch.full_like(excess, -1e9, dtype=torch.float32))
    logz = torch.logsumexp(logits, 1)
    good_z = torch.logsumexp(logits + weight, 1)
    hit = (excess.gather(1, logits.argmax(1, keepdim=True)).squeeze(1) == 0)
    return (logz - good_z).mean(), hit.float().mean()


def masks_of(excess: np.ndarray) -> np.ndarray:
    """The bit mask of the actions at excess 0."""
    bits = (excess == 0).astype(np.uint64) << np.arange(excess.shape[1], dtype=np.uint64)[None, :]
    return bits.sum(1).astype(np.uint64)


def excess_of(masks: np.ndarray, actions: int) -> np.ndarray:
    """Hard labels as excess: 0 on the mask, 255 elsewhere."""
    return np.where(unpack(masks, actions), 0, 255).astype(np.uint8)


def record_depth(ro, n) -> float:
    depths = [swap_depth(s, n) for s in ro.swaps if s is not None]
    return float(np.mean(depths)) if depths else math.inf


def unpack(masks: np.ndarray, actions: int) -> np.ndarray:
    bits = (masks[:, None] >> np.arange(actions, dtype=np.uint64)[None, :]) & np.uint64(1)
    return bits.astype(np.bool_)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--scratch", action="store_true", help="ignore checkpoint and committed file")
    ap.add_argument("--minutes", type=float, default=110.0, help="wall-clock budget of this run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1, help="teacher threads")
    ap.add_argument("--eval", type=int, default=500, help="evaluation permutations per round")
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--rounds", type=int, default=10_000)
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
    args = ap.parse_args()

    torch.set_num_threads(1)
    g = graph(args.model)
    cfg = dict(SETTINGS[g.name])
    if args.rollouts is not None:
        cfg["rollouts"] = args.rollouts
    if args.train_steps is not None:
        cfg["train_steps"] = args.train_steps
    n, actions = g.qubits, g.actions
    teacher = make_teacher(g, cfg["rollouts"], args.threads, critical=not args.all_good, both_ends=args.both_ends,
                           score_happy=args.score_happy)
    out_file = MODELS / f"{g.name}.safetensors"
    stem = f"{g.name}.{args.tag}" if args.tag else g.name
    ckpt_file = CHECKPOINTS / f"{stem}.ckpt.pt"
    log_file = CHECKPOINTS / f"{stem}.log.jsonl"
    best_file = CHECKPOINTS / f"{stem}.best.safetensors"
    graded = args.soft_tau > 0
    augment = SymmetryAugment(g) if args.augment else None
    CHECKPOINTS.mkdir(parents=True, exist_ok=True)

    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    model = PermPolicy(n, actions)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    buf_views = np.zeros((0, n), dtype=np.uint8)
    buf_masks = np.zeros(0, dtype=np.uint64)
    buf_crit = np.zeros(0, dtype=np.uint64)
    buf_excess = np.zeros((0, actions), dtype=np.uint8)
    soft_critical = getattr(teacher, "soft_critical", False)
    start_round, best = 0, None
    resume = ckpt_file if ckpt_file.exists() else (args.from_ckpt if args.tag else None)
    if resume is not None and not args.scratch:
        ck = torch.load(resume, weights_only=False)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        buf_views, buf_masks = ck["buf_views"], ck["buf_masks"]
        # A copy, not the masks themselves: relabelling below writes into both.
        buf_crit = ck["buf_crit"] if ck.get("buf_crit") is not None else buf_masks.copy()
        buf_excess = ck.get("buf_excess")
        if buf_excess is None:
            buf_excess = excess_of(buf_masks, actions) if graded else np.zeros((len(buf_masks), 0), np.uint8)
        start_round = ck["round"]
        best = ck["best"] if resume == ckpt_file else None
        rng = ck["rng"]
        print(f"resumed from {resume} at round {start_round}, best {best}", flush=True)
        if args.relabel and resume != ckpt_file:
            fresh = np.load(args.relabel)
            index, excess = fresh["index"], fresh["excess"]
            buf_masks[index] = masks_of(excess)
            buf_crit[index] = critical_subset(g, buf_views[index].astype(np.int64), buf_masks[index])
            if graded:
                buf_excess[index] = excess
            print(f"relabelled {len(index)} buffer views from {args.relabel}", flush=True)
    elif out_file.exists() and not args.scratch:
        load_into(model, out_file)
        print(f"starting from committed weights {out_file.name}", flush=True)
    else:
        print("starting from scratch", flush=True)

    # Fixed evaluation set, independent of the training stream.
    eval_starts = random_perms(np.random.default_rng(12345), args.eval, n)
    eval_ref = teacher.distances(eval_starts) if hasattr(teacher, "distances") else None
    eval_lb = lower_bound(g, eval_starts)

    if g.topology == "line":
        # Every permutation is a possible view: train on all of them.
        import itertools
        allp = np.array(list(itertools.permutations(range(n))), dtype=np.uint8)[1:]
        buf_views, buf_masks = allp, teacher.labels(allp)
        buf_crit = buf_masks

    t_start = time.time()
    for rnd in range(start_round, args.rounds):
        if time.time() - t_start > args.minutes * 60:
            break
        t0 = time.time()
        # ---- gather
        if cfg["gather"]:
            k = cfg["gather"]
            parts = [random_perms(rng, k // 4, n),
                     scrambles(rng, k // 4, n, g.edges, max_len=3 * n)]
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
            ro = rollout(model, g.edges, g.symmetries, starts, cfg["max_steps"], rng, keep_actions=True,
                         temperature=temp)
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
            if graded:
                excess = teacher.excess(views)
                masks = masks_of(excess)
            else:
                masks = teacher.labels(views)
            if args.no_undo:
                # Never teach the swap back to the state the policy just left when the
                # label offers another: a policy without memory otherwise oscillates.
                bit = np.where(undo >= 0, np.uint64(1) << np.maximum(undo, 0).astype(np.uint64), np.uint64(0))
                rest = masks & ~bit
                if graded:
                    # The undo loses its credit too, unless it is the only best action.
                    rows = np.nonzero((undo >= 0) & ((rest != 0) | (masks & bit == 0)))[0]
                    excess[rows, undo[rows]] = 255
                masks = np.where(rest != 0, rest, masks)
            keep = masks != 0
            buf_views = np.concatenate([buf_views, views[keep]])[-cfg["buffer"]:]
            buf_masks = np.concatenate([buf_masks, masks[keep]])[-cfg["buffer"]:]
            crit = critical_subset(g, views[keep].astype(np.int64), masks[keep]) if soft_critical else masks[keep]
            buf_crit = np.concatenate([buf_crit, crit])[-cfg["buffer"]:]
            if graded:
                buf_excess = np.concatenate([buf_excess, excess[keep]])[-cfg["buffer"]:]
        t_gather = time.time() - t0
        # ---- train
        model.train()
        losses, hits = [], []
        if args.decay_rounds:
            lr = args.lr * (1.0 - 0.9 * min(1.0, (rnd - start_round + 1) / args.decay_rounds))
        else:
            lr = args.lr * (0.3 if best and best[0] >= 1.0 else 1.0)
        for group in opt.param_groups:
            group["lr"] = lr
        # At most four passes over the buffer per round, so that a young buffer is not memorised.
        hard = np.nonzero(stuck_views(g, buf_views, args.both_ends))[0] if args.stuck_weight != 1.0 else None
        if hard is not None and 0 < len(hard) < len(buf_views):
            easy = np.setdiff1d(np.arange(len(buf_views)), hard)
            share = args.stuck_weight * len(hard) / (args.stuck_weight * len(hard) + len(easy))
            n_hard = int(round(512 * share))
        for _ in range(min(cfg["train_steps"], 4 * len(buf_views) // 512 + 1)):
            if hard is not None and 0 < len(hard) < len(buf_views):
                idx = np.concatenate([hard[rng.integers(0, len(hard), size=n_hard)],
                                      easy[rng.integers(0, len(easy), size=512 - n_hard)]])
            else:
                idx = rng.integers(0, len(buf_views), size=512)
            batch = buf_views[idx].astype(np.int64)
            good_actions = unpack(buf_masks[idx], actions)
            crit_actions = unpack(buf_crit[idx], actions) if soft_critical else None
            batch_excess = buf_excess[idx].astype(np.int64) if graded else None
            if augment:
                batch, good_actions, crit_actions, batch_excess = augment(
                    rng, batch, good_actions, crit_actions, batch_excess)
            m = torch.from_numpy(good_actions)
            logits = model(torch.from_numpy(batch))
            if graded:
                loss, hit = graded_loss(logits, torch.from_numpy(batch_excess), args.soft_tau)
            else:
                loss, hit = masked_loss(logits, m)
            if soft_critical:
                # Second, weaker target: the critical subset of the good swaps.
                loss = loss + 0.5 * masked_loss(logits, torch.from_numpy(crit_actions))[0]
            if args.noop_margin > 0:
                good = m.bool()
                good_z = torch.logsumexp(logits.masked_fill(~good, -1e9), 1)
                wrong = ~good[:, -1]
                loss = loss + (torch.relu(logits[:, -1] - good_z + args.noop_margin) * wrong).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            losses.append(loss.item())
            hits.append(hit.item())
        # ---- evaluate with the synthesis loop
        model.eval()
        ro = rollout(model, g.edges, g.symmetries, eval_starts, cfg["max_steps"], np.random.default_rng(rnd))
        ok = ro.solved
        counts = np.array([len(s) for s in ro.swaps if s is not None])
        depths = np.array([swap_depth(s, n) for s in ro.swaps if s is not None])
        success = float(ok.mean())
        mean_swaps = float(counts.mean()) if counts.size else math.inf
        ref = float(eval_ref[ok].mean()) if eval_ref is not None and ok.any() else float("nan")
        score = (success, -mean_swaps, -record_depth(ro, n))
        record = dict(round=rnd, loss=float(np.mean(losses)), train_hit=float(np.mean(hits)),
                      success=success, mean_swaps=mean_swaps,
                      mean_depth=float(depths.mean()) if depths.size else math.inf,
                      teacher_mean=ref, lower_bound=float(eval_lb[ok].mean()) if ok.any() else float("nan"),
                      buffer=int(len(buf_views)), lr=lr, gather_s=round(t_gather, 1),
                      round_s=round(time.time() - t0, 1))
        print(json.dumps(record), flush=True)
        with open(log_file, "a") as f:
            f.write(json.dumps(record) + "\n")
        if args.keep_rounds:
            save_safetensors(model, CHECKPOINTS / f"{stem}.rounds" / f"r{rnd:03d}.safetensors")
        if best is None or score > tuple(best):
            best = list(score)
            save_safetensors(model, best_file)
        torch.save(dict(model=model.state_dict(), opt=opt.state_dict(), buf_views=buf_views,
                        buf_masks=buf_masks, buf_crit=buf_crit, buf_excess=buf_excess if graded else None,
                        round=rnd + 1, best=best, rng=rng), ckpt_file.with_suffix(".tmp"))
        ckpt_file.with_suffix(".tmp").replace(ckpt_file)
    if args.tag:
        print(f"experiment {args.tag}: best policy {best} in {best_file}, nothing exported", flush=True)
    elif args.export_last:
        save_safetensors(model, out_file)
        print(f"exported the last round's policy to {out_file}", flush=True)
    elif best_file.exists():
        out_file.parent.mkdir(parents=True, exist_ok=True)
        out_file.write_bytes(best_file.read_bytes())
        print(f"exported best policy {best} to {out_file}", flush=True)


if __name__ == "__main__":
    main()
