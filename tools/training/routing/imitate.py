"""Imitation stage: fit the per-candidate scorer g to a lookahead teacher.

route_sim records, at every step of a routing run, the sign matrix the policy
sees and the teacher's cost for each candidate (front distances plus half the
mean lookahead distance, with SABRE-style decay; it sees the real distances).
The scorer s(x) = A (1 + x0) + g(x) is trained with a listwise soft-max over
the real candidates against the teacher's choice; the front term is fixed, so
only ties in the front generation are learned.  Rounds of DAgger follow: the
roll-in uses the student with probability beta, the labels stay the teacher's.

    python3 -m tools.training.routing.imitate --work DIR [--rounds 4]

Writes DIR/imitation_theta.npy (the scorer parameters in train_policy.py's
packing) and DIR/imitation.safetensors.  PyTorch is used here only.
"""

from __future__ import annotations

import argparse
import subprocess
from pathlib import Path

import numpy as np
import torch

from . import suite
from . import train_policy as tp

RECORD = 128 + 1 + 16 * 4


def read_records(path: Path):
    raw = np.fromfile(path, dtype=np.uint8)
    raw = raw[: len(raw) // RECORD * RECORD].reshape(-1, RECORD)
    signs = raw[:, :128].view(np.int8).astype(np.float32).reshape(-1, 16, 8)
    n = raw[:, 128].astype(np.int64)
    costs = raw[:, 129:].copy().view(np.float32).reshape(-1, 16)
    return signs, n, costs


class Scorer(torch.nn.Module):
    def __init__(self, theta: np.ndarray):
        super().__init__()
        w1, b1, w2 = tp.unpack(theta)
        self.w1 = torch.nn.Parameter(torch.tensor(w1, dtype=torch.float32))
        self.b1 = torch.nn.Parameter(torch.tensor(b1, dtype=torch.float32))
        self.w2 = torch.nn.Parameter(torch.tensor(w2, dtype=torch.float32))

    def g(self, x):  # x [..., 8] -> [...]
        return torch.relu(x @ self.w1 + self.b1) @ self.w2

    def theta(self):
        """Packed parameters, with g scaled down if needed to stay below the front term."""
        theta = tp.pack(self.w1.detach().double().numpy(), self.b1.detach().double().numpy(),
                        self.w2.detach().double().numpy())
        spread = np.ptp(tp.g_values(theta))
        limit = 0.5 * tp.FRONT_WEIGHT
        if spread > limit:
            w1, b1, w2 = tp.unpack(theta)
            theta = tp.pack(w1, b1, w2 * (limit / spread))
        return theta


def fit(model: Scorer, signs, n, costs, epochs: int, lr: float):
    x = torch.tensor(signs)
    mask = torch.arange(16)[None, :] < torch.tensor(n)[:, None]
    c = torch.tensor(costs).masked_fill(~mask, float("inf"))
    target = c.argmin(1)
    # The front term already decides between front signs: learn g among the
    # candidates that share the best front sign, on steps where the teacher
    # picked one of them.
    front = x[..., 0].masked_fill(~mask, -9.0)
    mask = mask & (front == front.max(1, keepdim=True).values)
    keep = mask[torch.arange(len(x)), target]
    x, mask, target = x[keep], mask[keep], target[keep]
    opt = torch.optim.Adam(model.parameters(), lr=lr)
    batch = 4096
    for epoch in range(epochs):
        perm = torch.randperm(len(x))
        total = 0.0
        for k in range(0, len(x), batch):
            idx = perm[k:k + batch]
            logits = model.g(x[idx]).masked_fill(~mask[idx], float("-inf"))
            loss = torch.nn.functional.cross_entropy(logits, target[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            total += float(loss.detach()) * len(idx)
        if epoch % 5 == 4 or epoch == epochs - 1:
            with torch.no_grad():
                logits = model.g(x).masked_fill(~mask, float("-inf"))
                acc = float((logits.argmax(1) == target).float().mean())
            print(f"  epoch {epoch + 1}: loss {total / len(x):.4f}, teacher agreement {acc:.3f}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--epochs", type=int, default=20)
    ap.add_argument("--circuits", type=int, default=120)
    ap.add_argument("--seed", type=int, default=77)
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)

    work = args.work
    work.mkdir(parents=True, exist_ok=True)
    exe = tp.build_sim(work)
    maps, circuits = tp.make_bank(args.seed, args.circuits)
    bank = work / "imitation_bank.txt"
    suite.write_suite(bank, maps, circuits)
    vmaps, val = tp.make_bank(args.seed + 1, 40)
    val_path = work / "imitation_validation.txt"
    suite.write_suite(val_path, vmaps, val)
    ev = tp.Evaluator(work, exe, 2)
    val_ref = ev.teacher(val_path, 7, 1)

    model = Scorer(tp.initial_params(np.random.default_rng(args.seed)))
    datasets = []
    tables_path = work / "imitation.safetensors"
    best = (tp.loss_of(ev.swaps(val_path, 7, 1, [tp.tables_for(model.theta())])[0], val_ref), model.theta())
    print(f"start: validation {best[0]:.4f}", flush=True)
    for r in range(args.rounds):
        beta = 0.0 if r == 0 else 0.7
        out = work / f"imitation_{r}.bin"
        cmd = ["nice", str(exe), "dump", str(bank), str(args.seed + r), str(out), str(beta)]
        if r > 0:
            cmd.append(str(tables_path))
        subprocess.run(cmd, check=True, capture_output=True)
        datasets.append(read_records(out))
        signs = np.concatenate([d[0] for d in datasets])
        n = np.concatenate([d[1] for d in datasets])
        costs = np.concatenate([d[2] for d in datasets])
        print(f"round {r}: {len(signs)} steps", flush=True)
        fit(model, signs, n, costs, args.epochs, 0.01)
        tables = tp.tables_for(model.theta())
        if tables is None:
            print("  scorer left the allowed range; stopping")
            break
        tables.save(tables_path)
        val = tp.loss_of(ev.swaps(val_path, 7, 1, [tables])[0], val_ref)
        print(f"  validation {val:.4f}", flush=True)
        if val < best[0]:
            best = (val, model.theta())
    np.save(work / "imitation_theta.npy", best[1])
    tp.tables_for(best[1]).save(tables_path)
    print(f"best validation {best[0]:.4f}")


if __name__ == "__main__":
    main()
