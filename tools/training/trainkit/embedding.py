"""Mapping one coupling graph's qubits into another's, for starting a run from a policy trained on a
different graph: the one-to-one map that carries the most edges over, the table of which of
the target's actions each source action becomes under it, and the source's weights loaded into the
target's network with those two."""
from __future__ import annotations

import itertools
from typing import Hashable, Sequence

import numpy as np
import torch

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


def load_mapped(net: torch.nn.Module, tensors: dict[str, np.ndarray], reader: str, reader_weight: np.ndarray,
                carried: Sequence[tuple[int, int]], source_actions: int, target_actions: int) -> None:
    """Loads a source policy's `tensors` (store names) into `net`, built for the target graph:
    the layer `reader`, which reads the graph's qubits, takes `reader_weight` (the source's weight
    already moved onto the target's inputs) and the source's bias; the last layer keeps the
    source's rows of the `carried` actions ((target, source) index pairs) and of the no-gate output
    (the row after the actions), its other rows their initialisation; every other layer is copied
    and must have the same shape."""
    last = str(max(int(key.split(".")[0]) for key in tensors))
    state = {k: v.clone() for k, v in net.state_dict().items()}
    for key, value in tensors.items():
        if key.split(".")[0] not in (reader, last):
            if tuple(state[f"net.{key}"].shape) != value.shape:
                raise ValueError(f"{key}: the source's {value.shape} does not fit {tuple(state[f'net.{key}'].shape)}")
            state[f"net.{key}"] = torch.from_numpy(value.copy())
    if reader_weight.shape != tuple(state[f"net.{reader}.weight"].shape):
        raise ValueError(f"{reader}.weight: the source's {reader_weight.shape} does not fit "
                         f"{tuple(state[f'net.{reader}.weight'].shape)}")
    state[f"net.{reader}.weight"] = torch.from_numpy(np.ascontiguousarray(reader_weight, dtype=np.float32))
    state[f"net.{reader}.bias"] = torch.from_numpy(tensors[f"{reader}.bias"].copy())
    weight, bias = tensors[f"{last}.weight"], tensors[f"{last}.bias"]
    for k, s in list(carried) + [(target_actions, source_actions)]:
        state[f"net.{last}.weight"][k] = torch.from_numpy(weight[s].copy())
        state[f"net.{last}.bias"][k] = float(bias[s])
    net.load_state_dict(state)
