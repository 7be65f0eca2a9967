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


def _fitted(init: torch.Tensor, source: np.ndarray, name: str) -> torch.Tensor:
    """`source` in the leading block of a tensor shaped as `init`, which may be wider: the rows past
    the source's (new units) keep their initialisation, so they learn, and the columns past the
    source's in its rows (reading new units) are zero, so the source's units compute what they did."""
    wider = source.ndim == init.dim() and all(s <= t for s, t in zip(source.shape, init.shape))
    if not wider or (source.ndim > 2 and source.shape != tuple(init.shape)):
        raise ValueError(f"{name}: the source's {source.shape} does not fit {tuple(init.shape)}")
    out = init.clone()
    block = torch.from_numpy(np.ascontiguousarray(source, dtype=np.float32))
    if source.ndim == 2:
        out[:source.shape[0]] = 0.0
        out[:source.shape[0], :source.shape[1]] = block
    else:
        out[:source.shape[0]] = block
    return out


def load_mapped(net: torch.nn.Module, tensors: dict[str, np.ndarray], reader: str, reader_weight: np.ndarray,
                carried: Sequence[tuple[int, int]], source_actions: int, target_actions: int) -> None:
    """Loads a source policy's `tensors` (store names) into `net`, built for the target graph:
    the layer `reader`, which reads the graph's qubits, takes `reader_weight` (the source's weight
    already moved onto the target's inputs) and the source's bias; the last layer keeps the
    source's rows of the `carried` actions ((target, source) index pairs) and of the no-gate output
    (the row after the actions), its other rows their initialisation; every other layer is copied.
    The target's hidden layers may be wider than the source's: the extra units start from their
    initialisation and nothing the source computed reads them, so every carried logit is unchanged."""
    last = str(max(int(key.split(".")[0]) for key in tensors))
    state = {k: v.clone() for k, v in net.state_dict().items()}
    for key, value in tensors.items():
        if key.split(".")[0] not in (reader, last):
            state[f"net.{key}"] = _fitted(state[f"net.{key}"], value, key)
    state[f"net.{reader}.weight"] = _fitted(state[f"net.{reader}.weight"], reader_weight, f"{reader}.weight")
    state[f"net.{reader}.bias"] = _fitted(state[f"net.{reader}.bias"], tensors[f"{reader}.bias"], f"{reader}.bias")
    weight, bias = tensors[f"{last}.weight"], tensors[f"{last}.bias"]
    last_weight = state[f"net.{last}.weight"]
    if weight.shape[1] > last_weight.shape[1]:
        raise ValueError(f"{last}.weight: the source's {weight.shape} does not fit {tuple(last_weight.shape)}")
    for k, s in list(carried) + [(target_actions, source_actions)]:
        last_weight[k] = 0.0
        last_weight[k, :weight.shape[1]] = torch.from_numpy(weight[s].copy())
        state[f"net.{last}.bias"][k] = float(bias[s])
    net.load_state_dict(state)
