"""LinearFunctionSynthesis from Python: results, argument handling and refused input."""

import random

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from conftest import is_internal_failure
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph

QUBITS = [3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]


@pytest.fixture(scope="module")
def synthesis():
    return ext.LinearFunctionSynthesis()


def identity(n):
    return [1.0 if r == c else 0.0 for r in range(n) for c in range(n)]


def apply_row_ops(gates, n, start=None):
    """Row t ^= row c for each (c, t) in order."""
    m = [row[:] for row in (start or [identity(n)[r * n:(r + 1) * n] for r in range(n)])]
    for c, t in gates:
        m[t] = [a ^ b for a, b in zip(map(int, m[t]), map(int, m[c]))]
    return [float(v) for row in m for v in row]


def random_walk(model_id, steps, rng):
    """A matrix reached from the identity by random CX gates of the model's graph."""
    n = QUBITS[model_id]
    edges = linear_function_graph(model_id).directed_edges()
    return n, apply_row_ops([rng.choice(edges) for _ in range(steps)], n)


def test_identity_and_the_one_gate_example(synthesis):
    assert synthesis.synthesize(0, identity(3)) == []
    assert synthesis.run(5, 4, identity(6)) == []
    m = identity(3)
    m[2 * 3 + 0] = 1.0
    for gates in (synthesis.synthesize(0, m), synthesis.run(0, 8, m)):
        assert set(gates) <= {(0, 2), (1, 2), (2, 0), (2, 1)}
        assert len(gates) != 1 or gates == [(0, 2)]


def test_results_reduce_the_matrix_with_the_model_gates(synthesis):
    """Whatever the policy, a returned list of gates undoes the matrix on the model's graph."""
    rng = random.Random(7)
    for model_id in (0, 1, 2, 3):
        n, m = random_walk(model_id, 6, rng)
        original = list(m)
        rows = [[int(v) for v in m[r * n:(r + 1) * n]] for r in range(n)]
        try:
            gates = synthesis.run(model_id, 4, m)
        except RuntimeError as error:  # an untrained stand-in may not finish
            assert "No solution found in 4 linear function synthesis runs." == str(error)
            continue
        assert m == original
        assert set(gates) <= set(linear_function_graph(model_id).directed_edges())
        assert apply_row_ops(gates, n, rows) == identity(n)


def test_zero_runs_looks_at_nothing(synthesis):
    assert synthesis.run(99, 0, [0.5]) == []


@pytest.mark.parametrize("model_id, data, fragment", [
    (29, identity(3), "model id 29"),
    (0, identity(4), "has 16 entries"),
    (0, [1.0, 0, 0, 0, 1, 0, 1, 1, 0], "singular"),
    (0, [1.0, 0.5, 0, 0, 1, 0, 0, 0, 1], "not 0 or 1"),
    (0, [1.0, 0, 0, 0, float("nan"), 0, 0, 0, 1], "not 0 or 1"),
])
def test_malformed_input_raises_internal_failure(synthesis, model_id, data, fragment):
    for call in (lambda: synthesis.synthesize(model_id, data), lambda: synthesis.run(model_id, 2, data)):
        with pytest.raises(BaseException) as caught:
            call()
        assert is_internal_failure(caught.value) and fragment in str(caught.value)


@pytest.mark.parametrize("args, error", [
    ((-1, identity(3)), OverflowError),
    (("0", identity(3)), TypeError),
    ((0, "abc"), TypeError),
    ((0, [1, 0, 0, 0, 1, 0, 0, 0, "x"]), TypeError),
])
def test_argument_conversion(synthesis, args, error):
    with pytest.raises(error):
        synthesis.synthesize(*args)
    assert synthesis.synthesize(model_id=0, data=tuple(identity(3))) == []
