"""The linear-function helper: recommended runs, argument checks, and the circuit order of results."""
import random

import numpy as np
import pytest

from velkor_tandu_ai_local_transpiler import linear_function as lf
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph


def test_every_model_has_a_recommended_run_count():
    assert sorted(lf.RECOMMENDED_RUNS) == list(range(29))
    assert all(isinstance(lf.recommended_runs(i), int) and lf.recommended_runs(i) >= 1 for i in range(29))
    for bad in (-1, 29, True, 1.0, "3"):
        with pytest.raises(ValueError):
            lf.recommended_runs(bad)


def test_model_for_coupling_map_finds_each_graph():
    for i in range(29):
        edges = [(b, a) for a, b in linear_function_graph(i).edges]  # either direction
        assert lf.model_for_coupling_map(edges) == i
    assert lf.model_for_coupling_map([(0, 1), (1, 2)]) is None


def test_circuit_matrix_and_depth():
    # CX(0, 1) then CX(1, 2): bit 1 gets x0, then bit 2 gets x1 + x0.
    assert lf.circuit_matrix([(0, 1), (1, 2)], 3) == [[1, 0, 0], [1, 1, 0], [1, 1, 1]]
    assert lf.cx_depth([(0, 1), (2, 3), (1, 2), (0, 1)], 4) == 3
    assert lf.cx_depth([], 4) == 0


@pytest.mark.parametrize("model_id", [0, 3])
def test_synthesize_cx_gives_a_circuit_for_the_matrix(model_id):
    """Whatever the policy, a returned circuit implements the matrix on the model's graph; the
    caller's matrix is left as it was. (Models 0 and 3 reach the identity even untrained.)"""
    graph = linear_function_graph(model_id)
    n, edges = graph.num_qubits, graph.edge_set()
    rng = random.Random(11)
    for _ in range(5):
        gates = [rng.choice(graph.directed_edges()) for _ in range(8)]
        matrix = np.array(lf.circuit_matrix(gates, n), dtype=np.int64)
        before = matrix.copy()
        try:
            circuit = lf.synthesize_cx(matrix, model_id, num_runs=4)
        except RuntimeError as error:
            assert "No solution found in 4 linear function synthesis runs." == str(error)
            continue
        assert np.array_equal(matrix, before)
        assert lf.circuit_matrix(circuit, n) == matrix.tolist()
        assert all(tuple(sorted(g)) in edges for g in circuit)
        assert lf.reduction_gates([[1, 0, 0], [0, 1, 0], [0, 0, 1]], 0) == []


@pytest.mark.parametrize("matrix, message", [
    ([[1, 0], [0, 1]], "must be 3x3"),
    ([[1, 0, 0], [0, 1, 0]], "must be 3x3"),
    ([[1, 0, 0], [0, 1, 0], [0, 0]], "must be 3x3"),
    ([[1, 0, 0], [0, 2, 0], [0, 0, 1]], r"entry \(1, 1\) is 2"),
    ([[1, 0, 0], [0, 0.5, 0], [0, 0, 1]], r"entry \(1, 1\)"),
    ([[1, 0, 0], [0, float("nan"), 0], [0, 0, 1]], r"entry \(1, 1\)"),
    ([[1, 1, 0], [1, 1, 0], [0, 0, 1]], "singular"),
    ([[0, 0, 0], [0, 1, 0], [0, 0, 1]], "singular"),
])
def test_bad_matrices_are_refused_before_the_engine(matrix, message):
    with pytest.raises(ValueError, match=message):
        lf.synthesize_cx(matrix, 0)


def test_bad_ids_and_run_counts_are_refused():
    eye = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    for model_id in (-1, 29, None, 0.0):
        with pytest.raises(ValueError):
            lf.synthesize_cx(eye, model_id)
    for runs in (0, -3, 2.0, True):
        with pytest.raises(ValueError):
            lf.synthesize_cx(eye, 0, num_runs=runs)


def test_each_view_of_the_matrix_gives_a_reduction_of_the_matrix():
    """The transpose, inverse and inverse transpose are reduced by the engine and their answers
    mapped back; every mapped answer must reduce the caller's matrix (on a trained 6-qubit tree,
    so each view finishes and gives its own gates)."""
    model_id = 7
    graph = linear_function_graph(model_id)
    n = graph.num_qubits
    rng = random.Random(5)
    for _ in range(6):
        matrix = lf.circuit_matrix([rng.choice(graph.directed_edges()) for _ in range(30)], n)
        masks = lf._rows(matrix, n)
        for form, back in lf.VIEWS:
            view = form(masks, n)
            data = [1.0 if view[r] >> c & 1 else 0.0 for r in range(n) for c in range(n)]
            reduction = back(lf.synthesizer().run(model_id, 2, data))
            assert lf.circuit_matrix(reduction[::-1], n) == matrix
        for views in (1, 2, 3, 4):
            circuit = lf.synthesize_cx(matrix, model_id, num_runs=5, views=views)
            assert lf.circuit_matrix(circuit, n) == matrix
            assert all(tuple(sorted(g)) in graph.edge_set() for g in circuit)
    for views in (0, 5, True, 2.0):
        with pytest.raises(ValueError):
            lf.synthesize_cx(lf.circuit_matrix([], 3), 0, views=views)


def random_invertible(n: int, rng: random.Random) -> list[list[int]]:
    """A uniform random invertible matrix over GF(2) (rejection: about 3 in 10 draws are invertible)."""
    while True:
        rows = [rng.getrandbits(n) for _ in range(n)]
        basis: list[int] = []
        for row in rows:
            for b in basis:
                row = min(row, row ^ b)
            if not row:
                break
            basis.append(row)
        else:
            return [[row >> c & 1 for c in range(n)] for row in rows]


@pytest.mark.parametrize("model_id", sorted(lf.TRAINED))
def test_trained_models_finish_uniform_random_matrices(model_id):
    """A trained policy reaches the identity from matrices far from it at its recommended runs, and
    the circuit rebuilds the matrix on the model's edges alone."""
    graph = linear_function_graph(model_id)
    n, edges = graph.num_qubits, graph.edge_set()
    rng = random.Random(1000 + model_id)
    for _ in range(4):
        matrix = random_invertible(n, rng)
        circuit = lf.synthesize_cx(matrix, model_id)
        assert lf.circuit_matrix(circuit, n) == matrix
        assert all(tuple(sorted(g)) in edges for g in circuit)


def test_the_helper_rewrites_loose_answers(monkeypatch):
    """An engine answer with slack (a twin pair) comes back rewritten, still reducing the matrix;
    `rewrite=False` keeps the engine's answer."""
    class Loose:
        def run(self, model_id, num_runs, data):
            return [(1, 2), (0, 2), (1, 2)]  # CX(1, 2) twice around CX(0, 2), which it commutes with

    monkeypatch.setattr(lf, "synthesizer", lambda: Loose())
    matrix = [[1, 0, 0], [0, 1, 0], [1, 0, 1]]
    assert lf.reduction_gates(matrix, 0, 4, views=1) == [(0, 2)]
    assert lf.reduction_gates(matrix, 0, 4, views=1, rewrite=False) == [(1, 2), (0, 2), (1, 2)]
