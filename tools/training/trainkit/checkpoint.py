"""Checkpoints: one file holding whatever a run needs to go on (weights, optimiser, buffer, round,
random generator …), written to a temporary file and renamed, so an interrupted write leaves the
previous checkpoint intact."""
from __future__ import annotations

import os
from pathlib import Path

import torch


def save(path: Path | str, **state) -> None:
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    torch.save(state, tmp)
    os.replace(tmp, path)


def load(path: Path | str) -> dict:
    """A checkpoint written by `save` (it holds numpy generators and arrays, so not weights-only:
    load only files this project wrote)."""
    return torch.load(path, weights_only=False)
