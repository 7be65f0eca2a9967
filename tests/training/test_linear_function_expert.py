"""The expert-iteration pieces of the linear-function pipeline: walks, detour cutting, first-gate
labels, relabelling by graph symmetries, and lf_eval's gates output."""
import numpy as np
import pytest

from conftest import tool_or_skip
from tools.training.linear_function import expert
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph


def reduces(start, solution, n):
    rows = start.copy()
    for c, t in solution:
        rows[t] ^= rows[c]
    return bool(expert.is_identity(rows, n))


@pytest.mark.parametrize("model_id", [5, 13, 19])
def test_reversed_walks_and_their_shortcuts_reduce_the_matrix(model_id):
    graph = linear_function_graph(model_id)
    n, gates = graph.num_qubits, graph.directed_edges()
    rng = np.random.default_rng(3)
    starts, solutions = expert.random_walks(rng, n, gates, rng.integers(1, 40, size=30))
    for start, solution in zip(starts, solutions):
        assert reduces(start, solution, n)
        cut = expert.shortcut(start, solution, gates)
        assert reduces(start, cut, n) and len(cut) <= len(solution)
        assert set(cut) <= set(gates)


def test_shortcut_removes_detours():
    gates = linear_function_graph(5).directed_edges()
    start = expert.identity_rows(1, 6)[0]
    start[1] ^= start[0]                      # one gate (0, 1) from the identity
    cases = [
        [(0, 1)],                              # already shortest
        [(2, 3), (2, 3), (0, 1)],              # a gate and its undo
        [(1, 2), (2, 3), (2, 3), (1, 2), (0, 1)],  # a loop back to the start
        [(0, 1), (0, 2), (0, 2)],              # a loop back to the identity
        [(3, 4), (4, 5), (0, 1), (4, 5), (3, 4)],
    ]
    for solution in cases:
        assert reduces(start, solution, 6)
        assert expert.shortcut(start, solution, gates) == [(0, 1)], solution


def test_every_first_gate_label_starts_an_equally_short_solution():
    graph = linear_function_graph(7)
    n, gates = graph.num_qubits, graph.directed_edges()
    rng = np.random.default_rng(5)
    starts, solutions = expert.random_walks(rng, n, gates, np.full(20, 15))
    for start, solution in zip(starts, solutions):
        solution = expert.shortcut(start, solution, gates)
        for i, firsts in enumerate(expert.first_gate_sets(solution)):
            rest = solution[i:]
            state = expert.path_states(start, solution)[i]
            for g in firsts:
                k = rest.index(g)
                moved = [g] + rest[:k] + rest[k + 1:]
                assert reduces(state, moved, n), (rest, g)


def test_labels_seen_through_a_symmetry_are_the_symmetric_gates():
    graph = linear_function_graph(5)  # the 6-qubit path: its reversal is a symmetry
    n, gates = graph.num_qubits, graph.directed_edges()
    index = {g: k for k, g in enumerate(gates)}
    (perm,) = [p for p in graph.automorphisms() if list(p) != list(range(n))]
    rng = np.random.default_rng(9)
    starts, solutions = expert.random_walks(rng, n, gates, np.full(5, 12))
    for start, solution in zip(starts, solutions):
        states, good = expert.labelled_rows(start, solution, index, len(gates) + 1)
        moved, moved_good = expert.relabel(states, good, perm, gates)
        # The mirrored solution reduces the mirrored start, and its gates are the mirrored labels.
        mirrored = [(perm[c], perm[t]) for c, t in solution]
        assert reduces(moved[0], mirrored, n)
        for row, (c, t) in zip(moved_good, mirrored):
            assert row[index[(c, t)]]
        assert not moved_good[:, -1].any()


def test_lf_eval_gates_output_rebuilds_the_counts(monkeypatch):
    lf_eval = tool_or_skip("lf_eval", "LF_EVAL")
    graph = linear_function_graph(0)
    n, gates = graph.num_qubits, graph.directed_edges()
    rng = np.random.default_rng(1)
    starts, _ = expert.random_walks(rng, n, gates, rng.integers(0, 6, size=12))
    counts, best, first = expert.search(lf_eval, 0, "embedded", starts, 4, seed=3, max_steps=10_000)
    for i, start in enumerate(starts):
        assert best[i] is not None and len(best[i]) == counts[i].min() and reduces(start, best[i], n)
        assert first[i] is not None and len(first[i]) == counts[i, 0] and reduces(start, first[i], n)
    # The beam search's answer replaces the attempts' only when it is shorter.
    counts, best, _ = expert.search(lf_eval, 0, "embedded", starts, 2, seed=3, max_steps=10_000, beam=8)
    for i, start in enumerate(starts):
        assert best[i] is not None and len(best[i]) <= counts[i].min() and reduces(start, best[i], n)
    # A step bound ends attempts early: the 9-qubit stand-in cannot finish a long walk in 16 steps.
    graph = linear_function_graph(19)
    starts, _ = expert.random_walks(rng, 9, graph.directed_edges(), np.full(2, 60))
    counts, best, first = expert.search(lf_eval, 19, "embedded", starts, 2, seed=3, max_steps=16)
    assert (counts == expert.FAILED).all() and best == [None, None] and first == [None, None]


def test_search_over_views_maps_every_answer_back_to_the_start():
    """Each view's reduction, mapped back, must reduce the start itself (the 6-qubit tree of id 7
    has a trained policy, so every view finishes)."""
    lf_eval = tool_or_skip("lf_eval", "LF_EVAL")
    graph = linear_function_graph(7)
    n, gates = graph.num_qubits, graph.directed_edges()
    rng = np.random.default_rng(4)
    starts, _ = expert.random_walks(rng, n, gates, np.full(10, 25))
    for views in (1, 4):
        pipeline = expert.ExpertPipeline(7, attempts=2, check=4, starts_per_round=10, lf_eval=lf_eval,
                                         search_attempts=8, beam=8, views=views)
        best, first = pipeline.search_views("embedded", starts, rng)
        for i, start in enumerate(starts):
            assert best[i] is not None and reduces(start, best[i], n) and set(best[i]) <= set(gates)
            assert first[i] is None or reduces(start, first[i], n)



def test_rewritten_expert_solutions_label_fewer_states():
    """Round 0 labels the reversed curriculum walks alone (no search yet); with the rewrite their
    local slack goes, so the same walks give fewer labelled states, each with a good gate."""
    labelled = []
    for rewrite in (False, True):
        pipeline = expert.ExpertPipeline(19, attempts=2, check=2, starts_per_round=60, lf_eval=None,
                                         rewrite=rewrite)
        rows = pipeline.gather(0, None, np.random.default_rng(8))
        assert rows["good"].any(axis=1).all()
        labelled.append(len(rows["state"]))
    assert labelled[1] < labelled[0]
