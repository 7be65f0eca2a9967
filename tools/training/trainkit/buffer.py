"""The replay buffer: labelled training rows as named numpy columns of equal length.

New rows go to the end and only the newest `capacity` are kept (0: no limit). Draws are uniform, or
weighted towards a subset of rows ("hard" rows drawn `weight` times as often as the others): a
pipeline names the rows where its network lags the teacher.
"""
from __future__ import annotations

from typing import Callable, Mapping

import numpy as np


class ReplayBuffer:
    """Columns of equal length; row i of every column belongs to the same example."""

    def __init__(self, capacity: int = 0, columns: Mapping[str, np.ndarray] | None = None):
        self.capacity = capacity
        self.columns: dict[str, np.ndarray] = {}
        if columns:
            self.replace(**columns)

    def __len__(self) -> int:
        return len(next(iter(self.columns.values()))) if self.columns else 0

    def __getitem__(self, name: str) -> np.ndarray:
        return self.columns[name]

    def __contains__(self, name: str) -> bool:
        return name in self.columns

    @staticmethod
    def _check(columns: Mapping[str, np.ndarray]) -> None:
        lengths = {len(v) for v in columns.values()}
        if len(lengths) > 1:
            raise ValueError(f"buffer columns of different lengths: {sorted(lengths)}")

    def replace(self, **columns: np.ndarray) -> None:
        """Makes `columns` the whole content (the caller's arrays are kept, not copied)."""
        self._check(columns)
        self.columns = dict(columns)

    def add(self, **columns: np.ndarray) -> None:
        """Appends rows; every existing column must be given, and no other."""
        self._check(columns)
        if self.columns and set(columns) != set(self.columns):
            raise ValueError(f"buffer holds {sorted(self.columns)}, rows give {sorted(columns)}")
        for name, rows in columns.items():
            joined = np.concatenate([self.columns[name], rows]) if name in self.columns else np.asarray(rows)
            self.columns[name] = joined[-self.capacity:] if self.capacity else joined

    def rows(self, index: np.ndarray) -> dict[str, np.ndarray]:
        """The rows at `index` of every column (copies)."""
        return {name: col[index] for name, col in self.columns.items()}

    def sampler(self, hard: np.ndarray | None = None, weight: float = 1.0) -> Callable[[np.random.Generator, int], np.ndarray]:
        """A draw of `size` row indices: uniform, or, with a subset `hard` that is neither empty nor
        everything and a weight other than 1, `round(size · share)` rows from `hard` and the rest
        from the others, where share = weight·|hard| / (weight·|hard| + |others|)."""
        count = len(self)
        if count == 0:
            raise ValueError("cannot draw from an empty buffer")
        if hard is None or weight == 1.0 or not 0 < len(hard) < count:
            return lambda rng, size: rng.integers(0, count, size=size)
        easy = np.setdiff1d(np.arange(count), hard)
        share = weight * len(hard) / (weight * len(hard) + len(easy))

        def draw(rng: np.random.Generator, size: int) -> np.ndarray:
            n_hard = int(round(size * share))
            return np.concatenate([hard[rng.integers(0, len(hard), size=n_hard)],
                                   easy[rng.integers(0, len(easy), size=size - n_hard)]])
        return draw

    def state(self) -> dict:
        """What a checkpoint keeps."""
        return {"capacity": self.capacity, "columns": dict(self.columns)}

    @classmethod
    def from_state(cls, state: dict) -> "ReplayBuffer":
        return cls(state["capacity"], state["columns"])
