"""The exact teacher of the 3-qubit Clifford model: every element of the symplectic group Sp(6, 2)
(1,451,520 tableaux, Cliffords up to Pauli gates) with the cheapest circuit of the model's
actions that makes it.

The cost of a circuit is (cx count, gate count), compared in that order, which `run`'s order
(cx depth, cx count, depth, gate count) reduces to on the 3-qubit path: both of its edges meet
the middle qubit, so no two cx gates share a layer and the cx depth is the cx count; the gate
count stands in for the depth. As one integer: cx count · CX_WEIGHT + one-qubit gate count
(CX_WEIGHT is more than any optimal circuit's one-qubit gates), found by Dijkstra's search from
the identity with a bucket per cost.

Every action is its own inverse on tableaux, so a tableau's cost is that of reducing it to the
identity, from either side; an action is good on a tableau when it lowers the cost by exactly its
own (`good_actions`). A policy that only takes good actions, on whichever side, builds an
optimal circuit.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

import numpy as np

from . import tableau as tb

CX_WEIGHT = 64


def op_cost(op: tb.Op) -> int:
    return CX_WEIGHT + 1 if op[0] in ("cx", "cnot") else 1


@dataclass
class CostTable:
    """Every reachable tableau's key (sorted) and cost."""
    n: int
    keys: np.ndarray   # uint64, sorted
    cost: np.ndarray   # uint16

    def lookup(self, cells: np.ndarray) -> np.ndarray:
        """Cost of each tableau (every one must be in the table)."""
        return tb.lookup_sorted(self.keys, self.cost, tb.pack(cells))

    @staticmethod
    def cx_count(cost: np.ndarray) -> np.ndarray:
        return np.asarray(cost) // (CX_WEIGHT + 1)

    @staticmethod
    def gate_count(cost: np.ndarray) -> np.ndarray:
        cost = np.asarray(cost)
        return cost // (CX_WEIGHT + 1) + cost % (CX_WEIGHT + 1)


def build(n: int, ops: Sequence[tb.Op], cache: Path | None = None) -> CostTable:
    """The cost of every tableau the actions reach (read from `cache` when it is there)."""
    if cache is not None and cache.exists():
        data = np.load(cache)
        return CostTable(n, data["keys"], data["cost"])
    buckets: dict[int, list[np.ndarray]] = {0: [tb.pack(tb.identity_cells(n)[None])]}
    done = np.empty(0, dtype=np.uint64)
    found_keys, found_cost = [], []
    while buckets:
        cost = min(buckets)
        front = np.unique(np.concatenate(buckets.pop(cost)))
        front = front[~np.isin(front, done, assume_unique=True)]
        if not front.size:
            continue
        found_keys.append(front)
        found_cost.append(np.full(front.size, cost, dtype=np.uint16))
        done = np.union1d(done, front)
        cells = tb.unpack(front, n)
        for op in ops:
            buckets.setdefault(cost + op_cost(op), []).append(tb.pack(tb.apply_columns(cells, n, op)))
    keys = np.concatenate(found_keys)
    costs = np.concatenate(found_cost)
    order = np.argsort(keys)
    table = CostTable(n, keys[order], costs[order])
    if cache is not None:
        cache.parent.mkdir(parents=True, exist_ok=True)
        np.savez(cache, keys=table.keys, cost=table.cost)
    return table


def good_actions(table: CostTable, cells: np.ndarray, ops: Sequence[tb.Op]) -> np.ndarray:
    """(N, len(ops)) booleans: the actions that lower each tableau's cost by their own."""
    here = table.lookup(cells)
    return np.stack([table.lookup(tb.apply_columns(cells, table.n, op)) == here - op_cost(op) for op in ops],
                    axis=1)
