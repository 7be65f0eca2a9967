"""CliffordSynthesis from Python: configuration lines, gate tuples, errors and refused input."""

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from conftest import is_internal_failure

NAME = "vec_4qL_v1"
PATH = "/models/clifford-ai-models"
GATES = ([("h", [q]) for q in range(4)] + [("s", [q]) for q in range(4)]
         + [("cx", [q, q + 1]) for q in range(3)] + [("cx", [q + 1, q]) for q in range(3)])
IDENTITY4 = [9 if r == c else 0 for r in range(4) for c in range(4)]


def entry(**changes):
    e = {"model_name": NAME, "qubits": "4", "default_n_steps": "40", "topology": "line"}
    e.update(changes)
    return {k: v for k, v in e.items() if v is not None}


def make(entries, act_gates=None, valid=None, act=None, path=PATH):
    return ext.CliffordSynthesis(entries, {NAME: GATES} if act_gates is None else act_gates,
                                 {NAME: [list(range(16))]} if valid is None else valid,
                                 {NAME: [list(range(14))]} if act is None else act, path)


def test_loading_lines_and_lookups(capfd):
    synthesis = make([entry(), entry(qubits="-5"), {"qubits": "4"}])
    assert capfd.readouterr().out == (f"Error loading model infor for {NAME}: invalid digit found in string\n"
                                      "Error getting model_name\n")
    make([entry()], path="/tmp")
    assert capfd.readouterr().out == f"Error loading model infor for {NAME}: Model not found: /tmp/{NAME}.safetensors\n"
    make([entry()], act_gates={}, valid={}, act={})
    assert capfd.readouterr().out == f"Error loading model infor for {NAME}: Mising action gates\n"
    assert synthesis.synthesize(NAME, IDENTITY4) == []
    assert synthesis.run(NAME, 3, IDENTITY4) == []
    with pytest.raises(RuntimeError, match="^Model abc not found$"):
        synthesis.run("abc", 1, IDENTITY4)
    with pytest.raises(RuntimeError, match="^No solution found in 0 clifford synthesis runs.$"):
        synthesis.run(NAME, 0, IDENTITY4)


def test_results_are_gate_tuples_or_the_horizon_error():
    synthesis = make([entry(default_n_steps="60")])
    one_cx = list(IDENTITY4)
    one_cx[0 * 4 + 1], one_cx[1 * 4 + 0] = 1, 8  # cx(0, 1) from the identity
    try:
        gates = synthesis.run(NAME, 8, one_cx)
    except RuntimeError as error:  # an untrained stand-in may not finish
        assert str(error) == "No solution found in 8 clifford synthesis runs."
        return
    for name, qubits, extra in gates:
        assert name in ("h", "s", "cx") and extra == (0, 0) and all(0 <= q < 4 for q in qubits)


@pytest.mark.parametrize("tableau", [
    [16] + IDENTITY4[1:],   # a code above 15
    [9, 0, 0, 0, 9, 0, 0, 0, 8],  # three qubits for a four-qubit model
])
def test_refused_tableaux_raise_internal_failure(tableau):
    synthesis = make([entry()])
    with pytest.raises(BaseException) as caught:
        synthesis.synthesize(NAME, tableau)
    assert is_internal_failure(caught.value)


def test_a_gate_with_too_few_qubits_fails_the_constructor():
    with pytest.raises(BaseException) as caught:
        make([entry()], act_gates={NAME: [("cx", [0])]})
    assert is_internal_failure(caught.value)
