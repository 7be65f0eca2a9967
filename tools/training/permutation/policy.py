"""The permutation policy as the synthesis sees it, in PyTorch and numpy.

`PermPolicy` is the network of the store (layers "0", "2", "4", tanh), fed the
one-hot view matrix shifted by -1/2, exactly what the module's first layer sees
after it folds the offset into its bias. `rollout` replays the synthesis loop on
a batch: a uniformly drawn symmetry and a fair coin for inversion at every step,
the view, the first largest logit, the swap.
"""
from __future__ import annotations

import json
import struct
from pathlib import Path

import numpy as np
import torch
from torch import nn

from graphs import edge_index

HIDDEN = (512, 256)


class PermPolicy(nn.Module):
    def __init__(self, qubits: int, actions: int):
        super().__init__()
        self.qubits = qubits
        self.net = nn.Sequential(
            nn.Linear(qubits * qubits, HIDDEN[0]), nn.Tanh(),
            nn.Linear(HIDDEN[0], HIDDEN[1]), nn.Tanh(),
            nn.Linear(HIDDEN[1], actions),
        )

    def forward(self, views: torch.Tensor) -> torch.Tensor:
        """Logits for a batch of views (B×n integer tensor, row l holds view[l])."""
        n = self.qubits
        first: nn.Linear = self.net[0]
        positions = torch.arange(n, device=views.device) * n + views.long()
        # Sparse first layer: the active columns at +1/2, all others at -1/2,
        # i.e. sum of active columns - 1/2 * sum of all columns + bias.
        h = first.weight.t()[positions].sum(1) - 0.5 * first.weight.sum(1) + first.bias
        h = torch.tanh(h)
        return self.net[4](torch.tanh(self.net[2](h)))


# ------------------------------------------------------------------ safetensors

def save_safetensors(model: PermPolicy, path: Path) -> None:
    """float32 little-endian, header padded with spaces to a multiple of 8."""
    tensors = {k.removeprefix("net."): v.detach().cpu().float().contiguous().numpy()
               for k, v in model.state_dict().items()}
    names = ["0.weight", "0.bias", "2.weight", "2.bias", "4.weight", "4.bias"]
    header, blobs, offset = {}, [], 0
    for name in names:
        data = tensors[name].astype("<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(tensors[name].shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((-(8 + len(text))) % 8)
    tmp = path.with_suffix(".tmp")
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(tmp, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)
    tmp.replace(path)


def load_safetensors(path: Path) -> dict[str, np.ndarray]:
    raw = Path(path).read_bytes()
    (n,) = struct.unpack("<Q", raw[:8])
    header = json.loads(raw[8:8 + n])
    out = {}
    for name, meta in header.items():
        if name == "__metadata__":
            continue
        assert meta["dtype"] == "F32"
        b, e = meta["data_offsets"]
        out[name] = np.frombuffer(raw[8 + n + b:8 + n + e], dtype="<f4").reshape(meta["shape"]).copy()
    return out


def load_into(model: PermPolicy, path: Path) -> None:
    tensors = load_safetensors(path)
    state = {f"net.{k}": torch.from_numpy(v) for k, v in tensors.items()}
    model.load_state_dict(state)


# ------------------------------------------------------------------ rollouts

def inverse_rows(p: np.ndarray) -> np.ndarray:
    inv = np.empty_like(p)
    rows = np.arange(p.shape[0])[:, None]
    inv[rows, p] = np.arange(p.shape[1])[None, :]
    return inv


def random_perms(rng: np.random.Generator, count: int, n: int) -> np.ndarray:
    return np.argsort(rng.random((count, n)), axis=1).astype(np.int64)


def swap_depth(swaps: list[tuple[int, int]], n: int) -> int:
    level = [0] * n
    depth = 0
    for x, y in swaps:
        t = max(level[x], level[y]) + 1
        level[x] = level[y] = t
        depth = max(depth, t)
    return depth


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
def rollout(model: PermPolicy, edges: list[tuple[int, int]], symmetries: list[list[int]],
            starts: np.ndarray, max_steps: int, rng: np.random.Generator,
            keep_views: bool = False, temperature: float = 0.0, keep_actions: bool = False) -> Rollout:
    """Replays the synthesis loop on every start state in parallel.

    With temperature 0 the action is the first largest logit, as in the module;
    a positive temperature samples from the softmax instead (for exploration).
    """
    batch, n = starts.shape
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
    action_of = edge_index(edges)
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
        logits = model(torch.from_numpy(view))
        if temperature > 0:
            probs = torch.softmax(logits / temperature, dim=1)
            actions = torch.multinomial(probs, 1).squeeze(1).numpy()
        else:
            actions = torch.argmax(logits, dim=1).numpy()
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
