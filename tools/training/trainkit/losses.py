"""Losses over a batch of logits (B × A) against a teacher's labels.

- `multi_label`: the teacher names a set of good actions; −log of the softmax mass on them.
- `graded`: the teacher grades every action by how much worse than the best it is (`excess`, 0 for
  the best, `UNSCORED` for actions it did not rate); −log of the softmax mass weighted by
  exp(−excess / τ), so near misses are not taught as badly as poor actions.
- `hinge`: keeps one action's logit (e.g. "do nothing", which can repeat until a step limit) a
  margin below the good actions' log-sum-exp wherever it is not itself good.

Each loss returns the batch mean and, where it has one, the share of rows whose argmax is a best
action (the hit rate).
"""
from __future__ import annotations

import torch

UNSCORED = 255  # `excess` of an action the teacher did not rate
_NEG = -1e9    # a logit that no softmax mass reaches


def _good_lse(logits: torch.Tensor, good: torch.Tensor) -> torch.Tensor:
    return torch.logsumexp(logits.masked_fill(~good, _NEG), 1)


def multi_label(logits: torch.Tensor, good: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """−log Σ_{good a} softmax(logits)_a, and the hit rate. `good`: B × A booleans, each row with at
    least one set."""
    good = good.bool()
    logz = torch.logsumexp(logits, 1)
    hit = good.gather(1, logits.argmax(1, keepdim=True)).squeeze(1)
    return (logz - _good_lse(logits, good)).mean(), hit.float().mean()


def graded(logits: torch.Tensor, excess: torch.Tensor, tau: float) -> tuple[torch.Tensor, torch.Tensor]:
    """−log Σ_a softmax(logits)_a · exp(−excess_a / τ) over the rated actions, and the share of rows
    whose argmax has excess 0."""
    weight = torch.where(excess < UNSCORED, -excess.float() / tau,
                         torch.full_like(excess, _NEG, dtype=torch.float32))
    logz = torch.logsumexp(logits, 1)
    good_z = torch.logsumexp(logits + weight, 1)
    hit = excess.gather(1, logits.argmax(1, keepdim=True)).squeeze(1) == 0
    return (logz - good_z).mean(), hit.float().mean()


def hinge(logits: torch.Tensor, good: torch.Tensor, action: int, margin: float) -> torch.Tensor:
    """mean over rows where `action` is not good of relu(logit_action − LSE_good + margin)."""
    good = good.bool()
    wrong = ~good[:, action]
    return (torch.relu(logits[:, action] - _good_lse(logits, good) + margin) * wrong).mean()
