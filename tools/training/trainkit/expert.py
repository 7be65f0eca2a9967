"""Pieces of expert iteration that do not depend on the policy family: cleaning a found
solution of its detours, and the actions that may go first in it.

A solution is a list of action ids taking a start state to the goal; states are compared by a
hashable key the pipeline supplies.
"""
from __future__ import annotations

from typing import Callable, Hashable, Sequence


def shortcut(keys: Sequence[Hashable], solution: Sequence[int], next_keys: Sequence[Sequence[Hashable]]) -> list[int]:
    """The solution with every detour cut: from each state, jump to the latest later state that
    one action (or none) reaches. `keys[i]` is the state before `solution[i]` (len(solution) + 1
    keys, the goal last); `next_keys[i][a]` the state after action `a` from state i."""
    if len(keys) != len(solution) + 1 or len(next_keys) < len(solution):
        raise ValueError("shortcut needs one key per state and the successors of every state but the goal")
    last = {k: i for i, k in enumerate(keys)}
    out: list[int] = []
    i = last[keys[0]]
    while i < len(solution):
        best, best_action = i + 1, solution[i]
        for a, k in enumerate(next_keys[i]):
            j = last.get(k, -1)
            if j > best:
                best, best_action = j, a
        out.append(best_action)
        i = last[keys[best]]
    return out


def first_actions(solution: Sequence[int], commute: Callable[[int, int], bool], window: int = 16) -> set[int]:
    """The actions that could go first in the solution without lengthening it: its first, and
    each later one (within `window`) that commutes with every action before it."""
    firsts = {solution[0]}
    for j in range(1, min(len(solution), window)):
        if all(commute(solution[j], solution[k]) for k in range(j)):
            firsts.add(solution[j])
    return firsts


def first_action_sets(solution: Sequence[int], commute: Callable[[int, int], bool], window: int = 16) -> list[set[int]]:
    """`first_actions` of the state before each action of the solution."""
    return [first_actions(solution[i:], commute, window) for i in range(len(solution))]
