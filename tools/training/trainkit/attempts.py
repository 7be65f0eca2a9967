"""What the synthesis families' evaluators report about attempts, and what `run` makes of them.

An evaluator (clifford_eval, pauli_eval) writes for every problem one record per attempt, the
attempt's (cx_depth, cx_count, depth, gate_count), all FAILED for an attempt that reached the step
limit. `run` with k attempts returns what the least of k such records is (the earliest among
equals): it stops an attempt once it can no longer win, which changes the random values its later
attempts draw but not what they return in distribution.
"""
from __future__ import annotations

from typing import Iterable, Sequence

import numpy as np

FAILED = np.iinfo(np.uint32).max


def best_of(records: np.ndarray, k: int) -> np.ndarray:
    """(problems, attempts, 4) records → per problem the record `run` with k attempts returns."""
    first = records[:, :k]
    order = np.lexsort(tuple(first[:, :, f] for f in (3, 2, 1, 0)), axis=1)[:, 0]
    return first[np.arange(len(first)), order]


def circuit_metrics(gates: Iterable[tuple[str, Sequence[int]]], n: int) -> tuple[int, int, int, int]:
    """(cx_depth, cx_count, depth, gate_count) of a gate list as the module counts them: h, s and
    cx count, everything else (sx, rotations) is ignored; depths are ASAP layers."""
    layer, cx_layer = [-1] * n, [-1] * n
    depth = cx_depth = cx_count = gate_count = 0
    for name, q in gates:
        if name in ("h", "s"):
            gate_count += 1
            layer[q[0]] += 1
            depth = max(depth, layer[q[0]] + 1)
        elif name == "cx":
            a, b = q[0], q[1]
            cx_count += 1
            gate_count += 1
            cl = max(cx_layer[a], cx_layer[b]) + 1
            cx_layer[a] = cx_layer[b] = cl
            lv = max(layer[a], layer[b]) + 1
            layer[a] = layer[b] = lv
            cx_depth, depth = max(cx_depth, cl + 1), max(depth, lv + 1)
    return cx_depth, cx_count, depth, gate_count
