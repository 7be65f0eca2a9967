"""The permutation synthesis as the policy sees it, in numpy.

`network` builds the policy of the store (layers "0", "2", "4", tanh), fed the one-hot view matrix
shifted by -1/2, exactly what the module's first layer sees after it folds the offset into its
bias; `logits` feeds it a batch of views. `rollout` replays the synthesis loop on a batch: a
uniformly drawn symmetry and a fair coin for inversion at every step, the view, the first largest
logit (or a sample at a temperature), the swap. It is the roll-in of a training round: it records
every view the policy meets, the swap that would undo its last step, and can sample; the policy is
judged with the module's own search instead (perm_eval, `pipeline.core_attempts`).
"""
from __future__ import annotations

import numpy as np
import torch

from ..trainkit.network import PolicyMLP
from .graphs import PermGraph

HIDDEN = (512, 256)


def network(g: PermGraph) -> PolicyMLP:
    """The policy of graph `g`: n² one-hot inputs at ±½, one output per edge and the no-swap one."""
    return PolicyMLP(g.qubits * g.qubits, g.actions, HIDDEN, "tanh", half_offset=True)


def positions(views: np.ndarray) -> np.ndarray:
    """The active inputs of each view: row l of the one-hot matrix holds its 1 at column view[l]."""
    n = views.shape[1]
    return np.arange(n, dtype=np.int64)[None, :] * n + views.astype(np.int64)


def logits(model: PolicyMLP, views: np.ndarray) -> torch.Tensor:
    """The policy's logits for a batch of views (B × n, row l holds view[l])."""
    return model.forward_active(torch.from_numpy(positions(views)))

# ------------------------------------------------------------------ rollouts

def inverse_rows(p: np.ndarray) -> np.ndarray:
    inv = np.empty_like(p)
    rows = np.arange(p.shape[0])[:, None]
    inv[rows, p] = np.arange(p.shape[1])[None, :]
    return inv


def random_perms(rng: np.random.Generator, count: int, n: int) -> np.ndarray:
    return np.argsort(rng.random((count, n)), axis=1).astype(np.int64)


class Rollout:
    """Result of `rollout`: per start state, success, the swap list and the views seen."""

    def __init__(self, solved, swaps, views, steps=None):
        self.solved = solved
        self.swaps = swaps
        self.views = views
        # With keep_actions: per step, (start indices, views, actions, undo) of the live rows,
        # where undo is the edge whose swap turns the view back into the previous state
        # seen through the same symmetry and inversion (-1 if none).
        self.steps = steps or []


@torch.no_grad()
def rollout(model: PolicyMLP, g: PermGraph, starts: np.ndarray, max_steps: int, rng: np.random.Generator,
            keep_views: bool = False, temperature: float = 0.0, keep_actions: bool = False) -> Rollout:
    """Replays the synthesis loop on every start state in parallel.

    With temperature 0 the action is the first largest logit, as in the module;
    a positive temperature samples from the softmax instead (for exploration).
    """
    batch, n = starts.shape
    edges, symmetries = g.edges, g.symmetries
    sym = np.array(symmetries, dtype=np.int64)
    sym_inv = inverse_rows(sym)
    edge_arr = np.array(edges + [(0, 0)], dtype=np.int64)
    num_edges = len(edges)
    state = starts.copy()
    inverted = np.zeros(batch, dtype=bool)
    front = [[] for _ in range(batch)]
    back = [[] for _ in range(batch)]
    done = np.all(state == np.arange(n)[None, :], axis=1)
    alive = ~done
    seen = []
    steps = []
    identity = np.arange(n)[None, :]
    action_of = g.coupling.edge_index()
    prev = state.copy()
    prev_inverted = np.zeros(batch, dtype=bool)
    has_prev = np.zeros(batch, dtype=bool)
    for step in range(max_steps + 1):
        idx = np.nonzero(alive)[0]
        if idx.size == 0:
            break
        s = rng.integers(0, len(symmetries), size=idx.size)
        flip = rng.random(idx.size) < 0.5
        st = state[idx]
        if flip.any():
            st[flip] = inverse_rows(st[flip])
            inverted[idx[flip]] ^= True
        sig, sig_inv = sym[s], sym_inv[s]
        view = np.take_along_axis(sig, np.take_along_axis(st, sig_inv, 1), 1)
        if keep_views:
            seen.append(view.copy())
        out = logits(model, view)
        if temperature > 0:
            probs = torch.softmax(out / temperature, dim=1)
            actions = torch.multinomial(probs, 1).squeeze(1).numpy()
        else:
            actions = torch.argmax(out, dim=1).numpy()
        if keep_actions:
            p = prev[idx]
            turn = prev_inverted[idx] != inverted[idx]
            if turn.any():
                p[turn] = inverse_rows(p[turn])
            diff = np.take_along_axis(sig, np.take_along_axis(p, sig_inv, 1), 1) != view
            undo = np.full(idx.size, -1, dtype=np.int64)
            for k in np.nonzero((diff.sum(1) == 2) & has_prev[idx])[0]:
                i, j = np.nonzero(diff[k])[0]
                undo[k] = action_of.get((int(i), int(j)), -1)
            steps.append((idx.copy(), view.astype(np.uint8), actions.astype(np.int64), undo))
            prev[idx] = st
            prev_inverted[idx] = inverted[idx]
            has_prev[idx] = True
        uv = edge_arr[actions]
        rows = np.arange(idx.size)
        x = sig[rows, uv[:, 0]]
        y = sig[rows, uv[:, 1]]
        real = actions < num_edges
        a, b = st[rows, x].copy(), st[rows, y].copy()
        st[rows[real], x[real]] = b[real]
        st[rows[real], y[real]] = a[real]
        state[idx] = st
        for k in np.nonzero(real)[0]:
            i = idx[k]
            (back if inverted[i] else front)[i].append((int(x[k]), int(y[k])))
        newly = np.all(st == identity, axis=1)
        done[idx[newly]] = True
        alive[idx[newly]] = False
    swaps = [back[i] + front[i][::-1] if done[i] else None for i in range(batch)]
    views = np.concatenate(seen) if seen else np.zeros((0, n), dtype=np.int64)
    return Rollout(done, swaps, views, steps)


def apply_swaps(swaps: list[tuple[int, int]], n: int) -> list[int]:
    """The permutation a swap list produces from the identity list."""
    p = list(range(n))
    for x, y in swaps:
        p[x], p[y] = p[y], p[x]
    return p
