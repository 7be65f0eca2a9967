"""Mapping one coupling graph's qubits into another's, for starting a run from a policy trained on a
different graph: the one-to-one map that carries the most edges over, and the table of which of
the target's actions each source action becomes under it."""
from __future__ import annotations

import itertools
from typing import Hashable, Sequence

import numpy as np

Edge = tuple[int, int]


def best_embedding(n: int, edges: Sequence[Edge], m: int, target_edges: Sequence[Edge]) -> tuple[int, ...]:
    """The one-to-one map p (qubit q of the n-qubit source graph → qubit p[q] of the m-qubit
    target) that carries the most source edges onto target edges; the first such map in
    lexicographic order, so every run picks the same one. Needs n ≤ m (at most 9! maps to try)."""
    if n > m:
        raise ValueError(f"a graph of {n} qubits does not fit into one of {m} qubits")
    adjacent = np.zeros((m, m), dtype=bool)
    for u, v in target_edges:
        adjacent[u, v] = adjacent[v, u] = True
    us = np.array([u for u, _ in edges], dtype=np.int64)
    vs = np.array([v for _, v in edges], dtype=np.int64)
    best, best_score = tuple(range(n)), -1
    for p in itertools.permutations(range(m), n):
        perm = np.array(p)
        score = int(adjacent[perm[us], perm[vs]].sum())
        if score > best_score:
            best, best_score = p, score
            if score == len(edges):
                break
    return best


def carried_actions(source: Sequence[Hashable], target: Sequence[Hashable], move) -> list[tuple[int, int]]:
    """(target index, source index) of every source action whose image `move(action)` is a target
    action; the actions are any hashable descriptions ((c, t) pairs, (name, qubits) tuples)."""
    index = {a: k for k, a in enumerate(target)}
    return [(index[move(a)], s) for s, a in enumerate(source) if move(a) in index]
