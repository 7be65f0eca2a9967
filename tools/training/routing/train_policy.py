"""Trains the router's swap-policy tables on real routing runs.

The policy sees, for each of up to 16 candidate swaps, the signs of its eight
per-generation distance gains, and the candidates arrive in random order, so
the tables are built as one shared per-candidate scorer laid out block-wise
(see swap_policy_io.build_block_tables).  The scorer is

    s(x) = A * (1 + x0)  +  g(x0..x7)

where the first term keeps the front generation lexicographically first (a
swap that shortens the waiting front always beats one that does not, which
guarantees progress), and g is a small ReLU network (14 units) trained by
evolution strategies on the number of swaps that the routing search inserts
(antithetic Gaussian perturbations, rank-shaped fitness, Adam), with common
random numbers inside each population.  The search itself is the replica in
route_sim.cc, built on the fly.

    python3 -m tools.training.routing.train_policy --work DIR             # from scratch
    python3 -m tools.training.routing.train_policy --work DIR --resume    # continue from DIR/checkpoint.npz
    python3 -m tools.training.routing.train_policy --work DIR --resume --install
        # after the last iteration: write DIR's best tables to models/routing/swap_policy.safetensors

make_tables.sh chains the stages that produced the committed tables.

A checkpoint is written every --checkpoint-seconds (default 180 s).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

from ..trainkit import tools
from . import suite
from .swap_policy_io import N_GEN, SwapPolicyTables, build_block_tables, default_out_bias

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]

UNITS = 14          # units of g per candidate (one more unit carries the front term)
FRONT_WEIGHT = 64.0  # A: must exceed the range of g
LEX = np.array([0.5 ** g for g in range(N_GEN)], dtype=np.float64)


def build_engine(work: Path) -> Path:
    """routing_eval: the module's own routing search on tables read from files."""
    return tools.build(work / "cmake", "routing_eval")["routing_eval"]


def build_sim(work: Path) -> Path:
    """route_sim: the search replica with the lookahead teacher (see its header)."""
    return tools.build(work / "cmake", "route_sim")["route_sim"]


# -- parameters ------------------------------------------------------------------------
def initial_params(rng: np.random.Generator) -> np.ndarray:
    """g starts as a lexicographic sum of the later generations' signs in unit 0."""
    w1 = rng.normal(0, 0.3, size=(N_GEN, UNITS))
    b1 = np.full(UNITS, 0.5)
    w2 = np.zeros(UNITS)
    w1[:, 0] = LEX * 2
    w1[0, 0] = 0.0
    b1[0] = 4.0
    w2[0] = 1.0
    return pack(w1, b1, w2)


def pack(w1, b1, w2):
    return np.concatenate([w1.ravel(), b1, w2])


def unpack(theta):
    w1 = theta[:N_GEN * UNITS].reshape(N_GEN, UNITS)
    b1 = theta[N_GEN * UNITS:N_GEN * UNITS + UNITS]
    w2 = theta[N_GEN * UNITS + UNITS:]
    return w1, b1, w2


def all_sign_vectors():
    grid = np.array(np.meshgrid(*[[-1, 0, 1]] * N_GEN, indexing="ij")).reshape(N_GEN, -1).T
    return grid.astype(np.float64)


SIGNS = all_sign_vectors()


def g_values(theta):
    w1, b1, w2 = unpack(theta)
    return np.maximum(SIGNS @ w1 + b1, 0) @ w2


def tables_for(theta) -> SwapPolicyTables | None:
    """The module tables of a scorer, or None when g could override the front term."""
    g = g_values(theta)
    if g.max() - g.min() >= FRONT_WEIGHT * 0.9:
        return None
    w1, b1, w2 = unpack(theta)
    cw1 = np.zeros((N_GEN, UNITS + 1))
    cb1 = np.zeros(UNITS + 1)
    cw2 = np.zeros(UNITS + 1)
    cw1[0, 0], cb1[0], cw2[0] = 1.0, 1.0, FRONT_WEIGHT
    cw1[:, 1:], cb1[1:], cw2[1:] = w1, b1, w2
    t = build_block_tables(cw1, cb1, cw2, default_out_bias())
    return None if t.check() else t


# -- evaluation ------------------------------------------------------------------------
class Evaluator:
    """Scores tables with the module's search (engine) or the replica (sim).
    Results are in added CNOTs for the engine and in swaps for the replica."""

    def __init__(self, work: Path, exe: Path, jobs: int, engine: Path | None = None):
        self.work, self.exe, self.jobs, self.engine = work, exe, jobs, engine
        self.scale = 3.0 if engine else 1.0  # teacher swaps -> CNOTs

    def swaps(self, suite_path: Path, seed: int, runs: int, tables: list[SwapPolicyTables | None]):
        """Swaps per circuit for each table set (None -> None), best of `runs` runs."""
        results: list = [None] * len(tables)
        valid = [k for k, t in enumerate(tables) if t is not None]
        with tempfile.TemporaryDirectory(dir=self.work) as tmp:
            paths = {}
            for k in valid:
                paths[k] = Path(tmp) / f"t{k}.safetensors"
                tables[k].save(paths[k])
            chunks = [valid[j::self.jobs] for j in range(self.jobs)]
            procs = []
            for chunk in chunks:
                if not chunk:
                    continue
                if self.engine:
                    cmd = ["nice", str(self.engine), str(suite_path), str(seed), str(runs)]
                else:
                    cmd = ["nice", str(self.exe), "eval", str(suite_path), str(seed), str(runs)]
                cmd += [str(paths[k]) for k in chunk]
                procs.append((chunk, subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)))
            for chunk, p in procs:
                out, _ = p.communicate()
                if p.returncode != 0:
                    raise RuntimeError("route_sim failed")
                for k, line in zip(chunk, out.strip().split("\n")):
                    results[k] = np.array([float(v) for v in line.split()])
        return results

    def teacher(self, suite_path: Path, seed: int, runs: int):
        out = subprocess.run(["nice", str(self.exe), "teach", str(suite_path), str(seed), str(runs)],
                             capture_output=True, text=True, check=True).stdout
        return self.scale * np.array([float(v) for v in out.split()])


def loss_of(swaps, ref):
    """Mean swaps relative to the reference; a run that never finishes costs 3."""
    if swaps is None:
        return 3.0
    ratio = np.where(swaps < 0, 3.0, swaps / np.maximum(ref, 1.0))
    return float(ratio.mean())


# -- circuit bank ----------------------------------------------------------------------
def make_bank(seed: int, count: int):
    """Circuits over the benchmark maps and a few smaller ones: random CNOTs,
    QAOA layers on random 3-regular graphs, QFT-like all-to-all patterns."""
    rng = random.Random(seed)
    named = suite.standard_maps()
    maps = [named["heavy_hex_27"], named["heavy_hex_115"], named["grid_8x8"], suite.grid(5, 5),
            suite.grid(4, 6)]
    circuits = []
    for k in range(count):
        mi = rng.randrange(len(maps))
        n = maps[mi][0]
        kind = rng.random()
        if kind < 0.55:
            circuits.append((mi, suite.random_cnots(n, rng.choice([200, 400, 600]), rng)))
        elif kind < 0.85:
            m = n if n % 2 == 0 else n - 1
            circuits.append((mi, suite.qaoa_layers(m, rng.choice([1, 2, 3]), rng)))
        else:
            m = min(n, rng.choice([16, 20, 27, 36]))
            perm = list(range(n))
            rng.shuffle(perm)
            circuits.append((mi, [(perm[a], perm[b]) for a, b in suite.qft_like(m)]))
    return maps, circuits


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--iterations", type=int, default=400, help="total iterations (a resumed run stops there too)")
    ap.add_argument("--validation-seeds", type=int, nargs="+", default=[7, 8, 9])
    ap.add_argument("--population", type=int, default=16, help="even; antithetic pairs")
    ap.add_argument("--batch", type=int, default=10, help="circuits per iteration")
    ap.add_argument("--sigma", type=float, default=0.08)
    ap.add_argument("--lr", type=float, default=0.03)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--checkpoint-seconds", type=float, default=180)
    ap.add_argument("--install", action="store_true", help="write the best tables into models/routing")
    ap.add_argument("--engine", choices=["module", "replica"], default="module",
                    help="score runs with the module's routing search (added CNOTs) or the replica (swaps)")
    ap.add_argument("--init", type=Path, help="starting scorer parameters (.npy, e.g. from imitate.py)")
    args = ap.parse_args()

    work = args.work
    work.mkdir(parents=True, exist_ok=True)
    exe = build_sim(work)
    ev = Evaluator(work, exe, args.jobs, build_engine(work) if args.engine == "module" else None)

    # Fixed circuit bank and validation set, with teacher references.
    bank_path, val_path = work / "bank.txt", work / "validation.txt"
    maps, bank = make_bank(args.seed, 240)
    suite.write_suite(bank_path, maps, bank)
    vmaps, val = make_bank(args.seed + 1, 40)
    suite.write_suite(val_path, vmaps, val)
    ref_path = work / f"references_{args.engine}.npz"
    if ref_path.exists():
        refs = np.load(ref_path)
        bank_ref, val_ref = refs["bank"], refs["validation"]
    else:
        bank_ref = np.mean([ev.teacher(bank_path, s, 1) for s in (1, 2)], axis=0)
        val_ref = np.mean([ev.teacher(val_path, s, 1) for s in args.validation_seeds], axis=0)
        np.savez(ref_path, bank=bank_ref, validation=val_ref)

    def validate(theta):
        """Mean relative cost over the validation circuits and seeds."""
        return float(np.mean([loss_of(ev.swaps(val_path, s, 1, [tables_for(theta)])[0], val_ref)
                              for s in args.validation_seeds]))

    ckpt = work / "checkpoint.npz"
    rng = np.random.default_rng(args.seed)
    if args.resume and ckpt.exists():
        state = np.load(ckpt)
        theta, m, v = state["theta"], state["m"], state["v"]
        it0, best_theta, best_val = int(state["iteration"]), state["best_theta"], float(state["best_val"])
        rng.bit_generator.state = json.loads(str(state["rng"]))  # resume draws exactly where they stopped
        print(f"resumed at iteration {it0}, best validation {best_val:.4f}", flush=True)
    else:
        theta = np.load(args.init) if args.init else initial_params(rng)
        m, v, it0 = np.zeros_like(theta), np.zeros_like(theta), 0
        best_theta = theta.copy()
        best_val = validate(theta)
        print(f"initial validation {best_val:.4f}", flush=True)

    def save(iteration):
        tmp = work / "checkpoint.tmp.npz"
        np.savez(tmp, theta=theta, m=m, v=v, iteration=iteration, best_theta=best_theta, best_val=best_val,
                 rng=json.dumps(rng.bit_generator.state))
        os.replace(tmp, ckpt)
        np.save(work / "best_theta.npy", best_theta)
        tables_for(best_theta).save(work / "best.safetensors")

    last_save = time.time()
    beta1, beta2 = 0.9, 0.999
    sub_path = work / "batch.txt"
    for it in range(it0, args.iterations):
        picks = rng.choice(len(bank), size=args.batch, replace=False)
        suite.write_suite(sub_path, maps, [bank[k] for k in picks])
        ref = bank_ref[picks]
        half = args.population // 2
        eps = rng.normal(size=(half, theta.size))
        cands = [theta + args.sigma * e for e in eps] + [theta - args.sigma * e for e in eps]
        seed = int(rng.integers(1 << 30))
        results = ev.swaps(sub_path, seed, 1, [tables_for(c) for c in cands])
        losses = np.array([loss_of(r, ref) for r in results])
        # Rank shaping: centered ranks in [-0.5, 0.5].
        ranks = np.empty(len(losses))
        ranks[np.argsort(losses)] = np.arange(len(losses))
        shaped = ranks / (len(losses) - 1) - 0.5
        grad = ((shaped[:half] - shaped[half:])[:, None] * eps).sum(0) / (half * args.sigma)
        t = it + 1
        m = beta1 * m + (1 - beta1) * grad
        v = beta2 * v + (1 - beta2) * grad * grad
        step = args.lr * (m / (1 - beta1 ** t)) / (np.sqrt(v / (1 - beta2 ** t)) + 1e-8)
        candidate = theta - step
        if tables_for(candidate) is not None:
            theta = candidate
        msg = f"it {t} batch loss mean {losses.mean():.4f} min {losses.min():.4f}"
        if t % 10 == 0:
            val = validate(theta)
            if val < best_val:
                best_val, best_theta = val, theta.copy()
            msg += f" | validation {val:.4f} (best {best_val:.4f})"
        print(msg, flush=True)
        if time.time() - last_save > args.checkpoint_seconds:
            save(t)
            last_save = time.time()
    save(max(it0, args.iterations))
    if args.install:
        target = REPO / "models" / "routing" / "swap_policy.safetensors"
        tables = tables_for(best_theta)
        assert tables is not None and not tables.check()
        tables.save(target)
        print(f"installed {target} (validation {best_val:.4f})")


if __name__ == "__main__":
    main()
