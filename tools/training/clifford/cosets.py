"""The cx-count teacher of the 4-qubit Clifford models: the table of coset_teacher.cc (the least cx
count of every class of tableaux that differ by one-qubit gates on the column side) and the labels
it gives, with a rule for the one-qubit gates.

Labels of a tableau V at cx count d > 0:
- every cx action that leads to cx count d − 1;
- when there is none, the one-qubit gates that begin a shortest word of one-qubit gates on the
  two qubits of an edge after which some cx leads to d − 1 (a word's length counts h and s; the
  one-qubit group of a qubit has 6 elements, of words "", h, s, hs, sh and hsh = shs).
At d = 0 (one-qubit gates only): the gates that shorten some qubit's word to the identity.
One-qubit gates on the other side leave the cx count of every class reachable on this side as
it was, so steps on the two sides do not undo each other's progress.
The cost behind it is (cx count, then one-qubit gates before the next cx), a proxy for `run`'s
(cx depth, cx count, depth, gate count).
"""
from __future__ import annotations

import itertools
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

import numpy as np

from . import tableau as tb

# Shortest words of the 6 one-qubit tableaux; hsh is also shs.
WORDS = ("", "h", "s", "hs", "sh", "hsh")
FIRST = ({""}, {"h"}, {"s"}, {"h"}, {"s"}, {"h", "s"})
# Undoing a word takes its gates backwards (each is its own inverse on tableaux): its last gate first.
LAST = ({""}, {"h"}, {"s"}, {"s"}, {"h"}, {"h", "s"})
_MAP = {"h": tb.COL_H, "s": tb.COL_S}


def _word_map(word: str) -> np.ndarray:
    """The block map of applying the word's gates on the column side, in order."""
    m = np.arange(16, dtype=np.uint8)
    for g in word:
        m = _MAP[g][m]
    return m


WORD_MAPS = np.stack([_word_map(w) for w in WORDS])  # (6, 16)
assert len({tuple(m) for m in WORD_MAPS}) == 6


def _column_tables() -> tuple[np.ndarray, np.ndarray]:
    """(image[6, 65536], canonical[65536]) over 16-bit columns (cell k in bits 4k … 4k+3)."""
    cols = np.arange(65536, dtype=np.uint32)
    cells = [(cols >> (4 * k)) & 15 for k in range(4)]
    image = np.zeros((6, 65536), dtype=np.uint16)
    for m in range(6):
        image[m] = sum(WORD_MAPS[m][c].astype(np.uint32) << (4 * k) for k, c in enumerate(cells))
    return image, image.min(axis=0)


IMAGE, CANONICAL = _column_tables()


def columns(cells: np.ndarray, n: int) -> np.ndarray:
    """(N, n) 16-bit columns of (N, n²) cell codes."""
    cells = np.asarray(cells, dtype=np.uint16)
    out = np.zeros((len(cells), n), dtype=np.uint16)
    for c in range(n):
        for k in range(n):
            out[:, c] |= cells[:, k * n + c] << np.uint16(4 * k)
    return out


def class_key(cols: np.ndarray) -> np.ndarray:
    """The canonical key of each row of columns (coset_teacher's key)."""
    key = np.zeros(len(cols), dtype=np.uint64)
    for c in range(cols.shape[1]):
        key |= CANONICAL[cols[:, c]].astype(np.uint64) << np.uint64(16 * c)
    return key


def _cx(a: np.ndarray, b: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    a = a ^ (b & 0xAAAA)
    return a, b ^ (a & 0x5555)


@dataclass
class CosetTable:
    n: int
    keys: np.ndarray   # uint64, sorted
    cx: np.ndarray     # uint8

    def lookup_columns(self, cols: np.ndarray) -> np.ndarray:
        return tb.lookup_sorted(self.keys, self.cx, class_key(cols))

    def cx_count(self, cells: np.ndarray) -> np.ndarray:
        return self.lookup_columns(columns(cells, self.n))


def build(n: int, edges: Sequence[tuple[int, int]], tool: Path, cache: Path) -> CosetTable:
    """The table for this tree (coset_teacher writes it to `cache` when it is not there)."""
    if not cache.exists():
        cache.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(tool), str(n), ",".join(f"{a}-{b}" for a, b in edges), str(cache)], check=True)
    raw = np.fromfile(cache, dtype=np.uint8)
    count = int(raw[:8].view(np.uint64)[0])
    keys = raw[8:8 + 8 * count].view(np.uint64)
    cx = raw[8 + 8 * count:8 + 9 * count]
    return CosetTable(n, keys, cx)


def labels(table: CosetTable, cells: np.ndarray, ops: Sequence[tb.Op]) -> np.ndarray:
    """(N, len(ops)) good actions by the rule in the module docstring."""
    n = table.n
    cols = columns(cells, n)
    d = table.lookup_columns(cols)
    good = np.zeros((len(cells), len(ops)), dtype=bool)
    index = {op: a for a, op in enumerate(ops)}
    # cx actions straight away
    for a, (name, q) in enumerate(ops):
        if name == "cx":
            c, t = q
            after = cols.copy()
            after[:, c], after[:, t] = _cx(cols[:, c], cols[:, t])
            good[:, a] = table.lookup_columns(after) == d - 1
    need = np.flatnonzero(~good.any(axis=1) & (d > 0))
    if need.size:
        sub = cols[need]
        best = np.full(need.size, 99)
        first = [[set() for _ in range(n)] for _ in range(need.size)]
        edges = sorted({tuple(sorted(q)) for name, q in ops if name == "cx"})
        # Words in order of length, so the first success per row fixes its shortest length.
        pairs = sorted(itertools.product(range(6), range(6)), key=lambda p: len(WORDS[p[0]]) + len(WORDS[p[1]]))
        for la, lb in pairs:
            length = len(WORDS[la]) + len(WORDS[lb])
            if length == 0:
                continue
            for a, b in edges:
                ca, cb = IMAGE[la][sub[:, a]], IMAGE[lb][sub[:, b]]
                hit = np.zeros(need.size, dtype=bool)
                for c, t, cc, ct in ((a, b, ca, cb), (b, a, cb, ca)):
                    after = sub.copy()
                    after[:, a], after[:, b] = ca, cb
                    after[:, c], after[:, t] = _cx(cc, ct)
                    hit |= table.lookup_columns(after) == d[need] - 1
                for r in np.flatnonzero(hit & (length <= best)):
                    best[r] = length
                    first[r][a] |= FIRST[la] - {""}
                    first[r][b] |= FIRST[lb] - {""}
        for r, row in enumerate(need):
            for q in range(n):
                for g in first[r][q]:
                    good[row, index[(g, (q,))]] = True
    # One-qubit gates only: shorten each qubit's word.
    local = np.flatnonzero(d == 0)
    if local.size:
        diag = np.stack([cells[local, q * n + q] for q in range(n)], axis=1)
        word_of = {int(WORD_MAPS[m][9]): m for m in range(6)}  # the identity block's image names the word
        for r, row in enumerate(local):
            for q in range(n):
                m = word_of[int(diag[r, q])]
                for g in LAST[m] - {""}:
                    good[row, index[(g, (q,))]] = True
    return good
