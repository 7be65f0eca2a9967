"""Imitation stage: fit the per-candidate scorer g to a lookahead teacher with DAgger rounds.

route_sim records, at every step of a routing run, the sign matrix the policy sees and the
teacher's cost for each candidate (front distances plus half the mean lookahead distance, with
SABRE-style decay; it sees the real distances). The scorer s(x) = A (1 + x0) + g(x) is trained with
a listwise soft-max over the real candidates against the teacher's choice; the front term is fixed,
so only ties in the front generation are learned. Every round records the bank again, the roll-in
following the student with probability beta (the teacher alone in round 0); the labels stay the
teacher's. The rounds, the buffer of recorded steps, checkpoints and the choice of the best round
are the training library's (`trainkit.loop`); the validation routes held-out circuits with the
module's own search (routing_eval).

    python3 -m tools.training.routing.imitate --work DIR [--rounds 4]    # resumes DIR's checkpoint

Writes DIR/imitation.best.safetensors (the best round's tables) and DIR/imitation.best.npy (its
scorer parameters in train_policy.py's packing, for train_policy --init). PyTorch is used here only.
"""

from __future__ import annotations

import argparse
import subprocess
from pathlib import Path

import numpy as np
import torch

from ..trainkit import losses
from ..trainkit.buffer import ReplayBuffer
from ..trainkit.loop import Loop, RunFiles, Settings, seeded
from . import suite
from . import train_policy as tp
from .swap_policy_io import N_CAND, N_GEN

RECORD = N_CAND * N_GEN + 1 + N_CAND * 4  # signs (int8), candidate count, teacher costs (float32)


def read_records(path: Path):
    """route_sim dump records: signs [B, 16, 8], candidate counts [B], teacher costs [B, 16]."""
    raw = np.fromfile(path, dtype=np.uint8)
    raw = raw[: len(raw) // RECORD * RECORD].reshape(-1, RECORD)
    signs = raw[:, :128].view(np.int8).astype(np.float32).reshape(-1, N_CAND, N_GEN)
    n = raw[:, 128].astype(np.int64)
    costs = raw[:, 129:].copy().view(np.float32).reshape(-1, N_CAND)
    return signs, n, costs


def training_rows(signs, n, costs) -> dict[str, np.ndarray]:
    """The steps g can learn from: the candidates that share the best front sign (the front term
    decides between the others), kept where the teacher picked one of them; its pick is the label."""
    real = np.arange(N_CAND)[None, :] < n[:, None]
    target = np.where(real, costs, np.inf).argmin(1)
    front = np.where(real, signs[..., 0], -9.0)
    allowed = real & (front == front.max(1, keepdims=True))
    keep = allowed[np.arange(len(signs)), target]
    good = np.zeros_like(allowed)
    good[np.nonzero(keep)[0], target[keep]] = True
    return {"signs": signs[keep].astype(np.int8), "allowed": allowed[keep], "good": good[keep]}


class Scorer(torch.nn.Module):
    """g(x) = relu(x W1 + b1) W2 on each candidate's eight signs."""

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

    def save(self, path: Path) -> None:
        """The module's tables for this scorer, and its parameters beside them (.npy)."""
        tables = tp.tables_for(self.theta())
        if tables is None:
            raise RuntimeError("the scorer left the range the front term allows")
        tables.save(path)
        np.save(Path(path).with_suffix(".npy"), self.theta())


class ImitationPipeline:
    """Records, scores and validates for `trainkit.loop` (see its Pipeline)."""

    def __init__(self, work: Path, exe: Path, ev: tp.Evaluator, bank: Path, validation: Path, seed: int,
                 beta: float):
        self.work, self.exe, self.ev, self.bank, self.validation = work, exe, ev, bank, validation
        self.seed, self.beta = seed, beta
        self.val_ref = ev.teacher(validation, 7, 1)

    def gather(self, rnd, model, rng):
        out = self.work / f"imitation_{rnd}.bin"
        cmd = ["nice", str(self.exe), "dump", str(self.bank), str(self.seed + rnd), str(out)]
        if rnd == 0:
            cmd.append("0")
        else:
            rollin = self.work / "imitation_rollin.safetensors"
            model.save(rollin)
            cmd += [str(self.beta), str(rollin)]
        subprocess.run(cmd, check=True, capture_output=True)
        return training_rows(*read_records(out))

    def loss(self, model, rows, rng):
        allowed = torch.from_numpy(rows["allowed"])
        logits = model.g(torch.from_numpy(rows["signs"].astype(np.float32))).masked_fill(~allowed, float("-inf"))
        return losses.multi_label(logits, torch.from_numpy(rows["good"]))

    def evaluate(self, rnd, model):
        tables = tp.tables_for(model.theta())
        val = tp.loss_of(self.ev.swaps(self.validation, 7, 1, [tables])[0], self.val_ref)
        return (-val,), {"validation": val}


def main(argv: list[str] | None = None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--epochs", type=int, default=20, help="passes over the recorded steps per round")
    ap.add_argument("--circuits", type=int, default=120)
    ap.add_argument("--beta", type=float, default=0.7, help="probability that the roll-in follows the student")
    ap.add_argument("--seed", type=int, default=77)
    args = ap.parse_args(argv)
    torch.set_num_threads(1)

    work = args.work
    work.mkdir(parents=True, exist_ok=True)
    exe = tp.build_sim(work)
    maps, circuits = tp.make_bank(args.seed, args.circuits)
    bank = work / "imitation_bank.txt"
    suite.write_suite(bank, maps, circuits)
    vmaps, val = tp.make_bank(args.seed + 1, 40)
    val_path = work / "imitation_validation.txt"
    suite.write_suite(val_path, vmaps, val)
    ev = tp.Evaluator(work, exe, 2, tp.build_engine(work))

    rng = seeded(args.seed)
    model = Scorer(tp.initial_params(np.random.default_rng(args.seed)))
    settings = Settings(rounds=args.rounds, lr=0.01, settle_factor=1.0, train_steps=10**9, batch=4096,
                        max_passes=args.epochs)
    loop = Loop(model, ImitationPipeline(work, exe, ev, bank, val_path, args.seed, args.beta), settings,
                RunFiles(work, "imitation"), ReplayBuffer(), rng)
    if loop.files.checkpoint.exists():
        loop.resume(loop.files.checkpoint)
        print(f"resumed at round {loop.start_round}, best {loop.best}", flush=True)
    loop.run()
    print(f"best validation {-loop.best[0]:.4f}: {loop.files.best}")


if __name__ == "__main__":
    main()
