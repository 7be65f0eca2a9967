"""The engine's phase-free Clifford tableau in numpy, for teachers and training data: many tableaux
at once as an (N, n²) array of cell codes, and each one packed into a 64-bit key (cell i in bits
4i … 4i+3, so n ≤ 4) for tables and look-ups.

Only the column side is needed: a row-side gate on a tableau is the column-side gate on its
inverse (h, s and cx are their own inverses up to Pauli gates), and the network sees the
inverse on exactly those steps.
"""
from __future__ import annotations

from typing import Sequence

import numpy as np

# The engine's block maps (images of codes 0 … 15).
COL_H = np.array([0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15], dtype=np.uint8)
COL_S = np.array([0, 3, 2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5], dtype=np.uint8)
BLOCK_INVERSE = np.array([0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15], dtype=np.uint8)

Op = tuple[str, tuple[int, ...]]


def ops_of(act_gates: Sequence) -> list[Op]:
    """A catalogue entry's act_gates as (name, qubits) tuples."""
    return [(name, tuple(qubits)) for name, qubits in act_gates]


def identity_cells(n: int) -> np.ndarray:
    return np.array([9 if r == c else 0 for r in range(n) for c in range(n)], dtype=np.uint8)


def pack(cells: np.ndarray) -> np.ndarray:
    """(N, n²) codes → N uint64 keys."""
    cells = np.asarray(cells, dtype=np.uint64)
    shifts = np.arange(cells.shape[1], dtype=np.uint64) * np.uint64(4)
    return np.bitwise_or.reduce(cells << shifts, axis=1)


def unpack(keys: np.ndarray, n: int) -> np.ndarray:
    """N uint64 keys → (N, n²) codes."""
    shifts = np.arange(n * n, dtype=np.uint64) * np.uint64(4)
    return ((np.asarray(keys, dtype=np.uint64)[:, None] >> shifts) & np.uint64(15)).astype(np.uint8)


def apply_columns(cells: np.ndarray, n: int, op: Op) -> np.ndarray:
    """The tableaux after `op` on the column side (a new array)."""
    out = np.array(cells, dtype=np.uint8, copy=True)
    name, qubits = op
    if name in ("h", "s"):
        table = COL_H if name == "h" else COL_S
        col = [k * n + qubits[0] for k in range(n)]
        out[:, col] = table[out[:, col]]
    elif name in ("cx", "cnot"):
        c, t = qubits[:2]
        a = [k * n + c for k in range(n)]
        b = [k * n + t for k in range(n)]
        out[:, a] ^= out[:, b] & 0b1010
        out[:, b] ^= out[:, a] & 0b0101
    else:
        raise ValueError(f"not a tableau gate: {name!r}")
    return out


def inverse(cells: np.ndarray, n: int) -> np.ndarray:
    """The tableaux of the inverse operators: the block transpose with every block inverted."""
    transpose = [j * n + i for i in range(n) for j in range(n)]
    return BLOCK_INVERSE[np.asarray(cells)[:, transpose]]


def relabel(cells: np.ndarray, valid_perm: Sequence[int]) -> np.ndarray:
    """The view the synthesis builds with one symmetry: view[f] = tableau[valid_perm[f]]."""
    return np.asarray(cells)[:, np.asarray(valid_perm, dtype=np.int64)]


def is_identity(cells: np.ndarray, n: int) -> np.ndarray:
    return (np.asarray(cells) == identity_cells(n)).all(axis=1)


def random_walks(n: int, ops: Sequence[Op], count: int, length: int, rng: np.random.Generator) -> np.ndarray:
    """`count` tableaux made of `length` random actions each, from the identity."""
    cells = np.repeat(identity_cells(n)[None], count, axis=0)
    for _ in range(length):
        choice = rng.integers(len(ops), size=count)
        for a, op in enumerate(ops):
            rows = choice == a
            if rows.any():
                cells[rows] = apply_columns(cells[rows], n, op)
    return cells


def lookup_sorted(keys: np.ndarray, values: np.ndarray, wanted: np.ndarray) -> np.ndarray:
    """The values of the `wanted` keys in a table of sorted `keys` (every one must be there), as int64."""
    at = np.minimum(np.searchsorted(keys, wanted), len(keys) - 1)
    if not np.array_equal(keys[at], wanted):
        raise ValueError("a tableau outside the table")
    return values[at].astype(np.int64)
