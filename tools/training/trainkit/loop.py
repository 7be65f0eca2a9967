"""DAgger and expert-iteration rounds.

Every round: the pipeline gathers new labelled rows (its teacher labelling states from random
starts and from its current policy's own runs, or, for expert iteration, the best of many sampled
solutions) and the loop appends them to the replay buffer; the network takes Adam steps on batches
drawn from the buffer (at most `max_passes` passes over it per round, so a young buffer is not
memorised), with the loss the pipeline computes; the pipeline evaluates the network, and the loop
logs the round, keeps the best network by that evaluation's score and writes a checkpoint, so a run
stopped anywhere resumes where it was.

A pipeline is any object with

    gather(round, model, rng) -> dict of new buffer columns, or None
    loss(model, rows, rng) -> (loss tensor, hit-rate tensor)     rows: a batch of buffer rows
    evaluate(round, model) -> (score tuple, record dict)         larger scores are better
    hard_rows(buffer) -> row indices drawn `hard_weight` times as often (only when that is not 1)
"""
from __future__ import annotations

import json
import math
import shutil
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Protocol

import numpy as np
import torch

from . import checkpoint
from .buffer import ReplayBuffer
from .export import ExportReport
from .network import StoreNet


class Pipeline(Protocol):
    """What a pipeline supplies (see the module docstring)."""

    def gather(self, rnd: int, model: StoreNet, rng: np.random.Generator) -> dict[str, np.ndarray] | None: ...
    def loss(self, model: StoreNet, rows: dict[str, np.ndarray],
             rng: np.random.Generator) -> tuple[torch.Tensor, torch.Tensor]: ...
    def evaluate(self, rnd: int, model: StoreNet) -> tuple[tuple, dict]: ...
    def hard_rows(self, buffer: ReplayBuffer) -> np.ndarray: ...


@dataclass
class Settings:
    """How a run trains. `rounds` is the round after the last one (a resumed run stops there too)."""
    rounds: int = 10_000
    minutes: float = 110.0
    lr: float = 1e-3
    decay_rounds: int = 0       # lower the rate linearly to a tenth over this many rounds of the run
    settle_factor: float = 0.3  # without decay: the rate's factor once the best score's first figure is ≥ 1
    train_steps: int = 1000     # Adam steps per round (at most `max_passes` passes over the buffer)
    batch: int = 512
    max_passes: int = 4
    hard_weight: float = 1.0
    keep_rounds: bool = False   # also export every round's network


@dataclass
class RunFiles:
    """Where a run keeps its state: `<dir>/<stem>.ckpt.pt`, `.log.jsonl`, `.best.safetensors` and,
    with `keep_rounds`, `<stem>.rounds/rNNN.safetensors`."""
    folder: Path
    stem: str

    @property
    def checkpoint(self) -> Path:
        return self.folder / f"{self.stem}.ckpt.pt"

    @property
    def log(self) -> Path:
        return self.folder / f"{self.stem}.log.jsonl"

    @property
    def best(self) -> Path:
        return self.folder / f"{self.stem}.best.safetensors"

    def round_file(self, rnd: int) -> Path:
        return self.folder / f"{self.stem}.rounds" / f"r{rnd:03d}.safetensors"


def seeded(seed: int) -> np.random.Generator:
    """Seeds PyTorch (call before building the network) and returns the run's numpy generator."""
    torch.manual_seed(seed)
    return np.random.default_rng(seed)


class Loop:
    """One training run of `model` (a store network, or any module with `save(path)`) with `pipeline`."""

    def __init__(self, model: StoreNet, pipeline: Pipeline, settings: Settings, files: RunFiles,
                 buffer: ReplayBuffer, rng: np.random.Generator):
        self.model, self.pipeline, self.settings, self.files = model, pipeline, settings, files
        self.buffer, self.rng = buffer, rng
        self.opt = torch.optim.Adam(model.parameters(), lr=settings.lr)
        # The run's files live here from the start: a warm start logs and saves before any round.
        files.folder.mkdir(parents=True, exist_ok=True)
        self.start_round = 0
        self.best: list | None = None

    # ------------------------------------------------------------------ state

    def resume(self, path: Path, keep_best: bool = True) -> dict:
        """Continues from a checkpoint: weights, optimiser, buffer, round, generator and (with
        `keep_best`, i.e. the run's own checkpoint) the best score. Returns the checkpoint."""
        ck = checkpoint.load(path)
        self.model.load_state_dict(ck["model"])
        self.opt.load_state_dict(ck["opt"])
        self.buffer = ReplayBuffer.from_state(ck["buffer"])
        self.start_round = ck["round"]
        self.best = ck["best"] if keep_best else None
        self.rng = ck["rng"]
        return ck

    def save_checkpoint(self, next_round: int) -> None:
        """Everything `resume` needs to go on with round `next_round`."""
        checkpoint.save(self.files.checkpoint, model=self.model.state_dict(), opt=self.opt.state_dict(),
                        buffer=self.buffer.state(), round=next_round, best=self.best, rng=self.rng)

    # ------------------------------------------------------------------ rounds

    def learning_rate(self, rnd: int) -> float:
        """The rate of round `rnd`: the linear decay when one is set, else the base rate, lowered by
        `settle_factor` once the best evaluation's first figure (a success rate) reaches 1."""
        s = self.settings
        if s.decay_rounds:
            return s.lr * (1.0 - 0.9 * min(1.0, (rnd - self.start_round + 1) / s.decay_rounds))
        return s.lr * (s.settle_factor if self.best and self.best[0] >= 1.0 else 1.0)

    def train_round(self, lr: float) -> tuple[float, float]:
        """Adam steps on buffer batches; the mean loss and hit rate."""
        s = self.settings
        for group in self.opt.param_groups:
            group["lr"] = lr
        self.model.train()
        hard = self.pipeline.hard_rows(self.buffer) if s.hard_weight != 1.0 else None
        draw = self.buffer.sampler(hard, s.hard_weight)
        losses, hits = [], []
        for _ in range(min(s.train_steps, s.max_passes * len(self.buffer) // s.batch + 1)):
            rows = self.buffer.rows(draw(self.rng, s.batch))
            loss, hit = self.pipeline.loss(self.model, rows, self.rng)
            self.opt.zero_grad()
            loss.backward()
            self.opt.step()
            losses.append(loss.item())
            hits.append(hit.item())
        return float(np.mean(losses)), float(np.mean(hits))

    def run(self) -> None:
        """Rounds from `start_round` until `settings.rounds` or the time budget."""
        s, files = self.settings, self.files
        t_start = time.time()
        for rnd in range(self.start_round, s.rounds):
            if time.time() - t_start > s.minutes * 60:
                break
            t0 = time.time()
            rows = self.pipeline.gather(rnd, self.model, self.rng)
            if rows:
                self.buffer.add(**rows)
            t_gather = time.time() - t0
            lr = self.learning_rate(rnd)
            loss, hit = self.train_round(lr)
            self.model.eval()
            score, figures = self.pipeline.evaluate(rnd, self.model)
            record = dict(round=rnd, loss=loss, train_hit=hit, **figures, buffer=len(self.buffer), lr=lr,
                          gather_s=round(t_gather, 1), round_s=round(time.time() - t0, 1))
            self.log(record)
            if s.keep_rounds:
                self.model.save(files.round_file(rnd))
            if self.best is None or tuple(score) > tuple(self.best):
                self.keep_as_best(score)
            self.save_checkpoint(rnd + 1)

    def keep_as_best(self, score) -> None:
        """The current network becomes the run's best with `score` (also a warm start that a run
        must beat before it exports anything else)."""
        self.best = list(score)
        self.model.save(self.files.best)

    def log(self, record: dict) -> None:
        """Prints a round's figures and appends them to the run's log."""
        line = json.dumps(record)
        print(line, flush=True)
        with open(self.files.log, "a") as f:
            f.write(line + "\n")

    # ------------------------------------------------------------------ export

    def export(self, target: Path, last: bool = False, check: Callable[[Path], ExportReport] | None = None) -> None:
        """Copies the run's best network (or, with `last`, the current one) to `target`, once the
        pipeline's export check has passed on it; a file that fails leaves `target` as it was."""
        source = self.files.best
        if last:
            source = self.files.folder / f"{self.files.stem}.last.safetensors"
            self.model.save(source)
        if not source.exists():
            return
        if check is not None:
            report = check(source)
            print(report, flush=True)
            if not report.ok:
                raise RuntimeError(f"{source} failed its export check; {target} is unchanged")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        print(f"exported {'the last round' if last else f'best policy {self.best}'} to {target}", flush=True)


def mean_or_inf(values) -> float:
    """The mean, or infinity for no values (an evaluation where nothing succeeded)."""
    values = np.asarray(values, dtype=np.float64)
    return float(values.mean()) if values.size else math.inf
