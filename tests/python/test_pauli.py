"""PauliSynthesis from Python: configuration lines, argument kinds, gate tuples, errors, refused
input, and results replayed with matrices."""

import itertools

import numpy as np
import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from conftest import is_internal_failure

NAME = "pauli_network_4q_L_4"
PATH = "/models/pauli-ai-models"
N = 4
GATES = ([("h", [q]) for q in range(N)] + [("s", [q]) for q in range(N)] + [("sx", [q]) for q in range(N)]
         + [("cx", [q, q + 1]) for q in range(N - 1)] + [("cx", [q + 1, q]) for q in range(N - 1)])
IDENTITY = [int(r == c) for r in range(2 * N) for c in range(2 * N)]


def cx_tableau(a, b, n=N):
    """The tableau that the network's cx(a, b) takes to the identity (the gate is its own inverse):
    row a ^= row b, row n + b ^= row n + a."""
    rows = [[int(r == c) for c in range(2 * n)] for r in range(2 * n)]
    rows[a] = [x ^ y for x, y in zip(rows[a], rows[b])]
    rows[n + b] = [x ^ y for x, y in zip(rows[n + b], rows[n + a])]
    return [x for row in rows for x in row]


def entry(**changes):
    e = {"model_name": NAME, "qubits": str(N), "default_n_steps": "40", "horizon": "6", "topology": "line"}
    e.update(changes)
    return {k: v for k, v in e.items() if v is not None}


def make(entries, act_gates=None, valid=None, act=None, path=PATH):
    return ext.PauliSynthesis(entries, {NAME: GATES} if act_gates is None else act_gates,
                              {NAME: [list(range(N))]} if valid is None else valid,
                              {NAME: [list(range(len(GATES)))]} if act is None else act, path)


def test_loading_lines_follow_the_order_of_precedence(capfd):
    prefix = f"Error loading model infor for {NAME}: "
    missing_file = prefix + f"Model not found: /tmp/{NAME}.safetensors"
    cases = [
        (dict(entries=[entry()]), ""),
        (dict(entries=[entry()], path="/tmp"), missing_file),
        (dict(entries=[entry(horizon="+6")], path="/tmp"), missing_file),
        (dict(entries=[{}, {"qubits": "4"}]), "Error getting model_name\nError getting model_name"),
        (dict(entries=[entry(qubits="4x")], path="/tmp"), prefix + "invalid digit found in string"),
        (dict(entries=[entry(qubits=None, default_n_steps=None)], path="/tmp"), prefix + "Mising num qubits"),
        (dict(entries=[entry()], act_gates={}, valid={}, act={}, path="/tmp"), prefix + "Mising action gates"),
        (dict(entries=[entry()], valid={}, act={}, path="/tmp"), prefix + "Mising action permutations"),
        (dict(entries=[entry()], valid={}, path="/tmp"), prefix + "Mising valid permutations"),
        (dict(entries=[entry(horizon=None)], path="/tmp"), prefix + "Missing horizon value in model config."),
        (dict(entries=[entry(horizon="")], path="/tmp"), prefix + "cannot parse integer from empty string"),
        (dict(entries=[entry(default_n_steps=None)], path="/tmp"), prefix + "Missing default_n_steps"),
        (dict(entries=[entry(default_n_steps="1" * 21)]), prefix + "number too large to fit in target type"),
    ]
    for kwargs, expected in cases:
        make(**kwargs)
        assert capfd.readouterr().out == (expected + "\n" if expected else ""), kwargs


def test_lookups_done_networks_and_run_errors():
    synthesis = make([entry(), entry(qubits="-4")])  # the failed second entry leaves the first
    assert synthesis.synthesize(NAME, IDENTITY, []) == []
    assert synthesis.run(NAME, 3, bytes(IDENTITY), []) == []
    with pytest.raises(RuntimeError, match="^Model abc not found$"):
        synthesis.synthesize("abc", IDENTITY, [])
    with pytest.raises(RuntimeError, match="^Model abc not found$"):
        synthesis.run("abc", 1, IDENTITY, ["xx"])  # the lookup comes first
    with pytest.raises(RuntimeError, match=f"^No solution found in 0 pauli network synthesis runs for model {NAME}\\.$"):
        synthesis.run(NAME, 0, IDENTITY, ["not a label"])  # no attempt reads the labels


def test_step_limit_and_no_gate_outputs():
    # With no cx among the ops a rotation never leaves, and every attempt stops at the step limit.
    synthesis = make([entry(default_n_steps="0")], act_gates={NAME: GATES[:12]}, act={NAME: [list(range(12))]})
    with pytest.raises(RuntimeError, match="^Solution not found in pauli network synthesis$"):
        synthesis.synthesize(NAME, IDENTITY, ["IIIZ"])
    with pytest.raises(RuntimeError, match=f"^No solution found in 5 pauli network synthesis runs for model {NAME}\\.$"):
        synthesis.run(NAME, 5, IDENTITY, ["IIIZ"])


@pytest.mark.parametrize("tableau", [bytes(IDENTITY), bytearray(IDENTITY), IDENTITY, tuple(IDENTITY),
                                     [True if x else False for x in IDENTITY]])
def test_tableau_kinds_accepted(tableau):
    assert make([entry()]).synthesize(NAME, tableau, []) == []


@pytest.mark.parametrize("tableau, rotations, error, message", [
    (IDENTITY[:-1] + [256], [], OverflowError, "^out of range integral type conversion attempted$"),
    (IDENTITY[:-1] + [-1], [], OverflowError, "^out of range integral type conversion attempted$"),
    ("\x01" * 64, [], TypeError, "^argument 'clifford_tableau': "),
    (IDENTITY[:-1] + [1.0], [], TypeError, "^argument 'clifford_tableau': "),
    (7, [], TypeError, "^argument 'clifford_tableau': "),
    (IDENTITY, "XXXX", TypeError, "^argument 'rotations': "),
    (IDENTITY, [b"XXXX"], TypeError, "^argument 'rotations': "),
])
def test_refused_arguments(tableau, rotations, error, message):
    synthesis = make([entry()])
    with pytest.raises(error, match=message):
        synthesis.synthesize(NAME, tableau, rotations)


def test_model_info_values_must_be_strings():
    with pytest.raises(TypeError, match="^argument 'model_info': "):
        make([entry(qubits=4)])


@pytest.mark.parametrize("tableau, rotations", [
    (IDENTITY, ["xyzz"]),                    # not a label
    (IDENTITY, ["XXXX", "XYZZ\n"]),          # a trailing newline is not accepted
    (IDENTITY[:-1], ["XXXX"]),               # 63 bytes: not (2n)^2
    (IDENTITY, ["XXX"]),                     # three qubits on a four-qubit tableau
    (IDENTITY[:16], ["XX", "IIII"]),         # two qubits on a two-qubit model: the first qubit-count check wins
])
def test_refused_problems_raise_internal_failure_and_keep_the_input(tableau, rotations):
    synthesis = make([entry()])
    tableau_copy, rotations_copy = bytearray(tableau), list(rotations)
    for call in (lambda: synthesis.synthesize(NAME, tableau_copy, rotations_copy),
                 lambda: synthesis.run(NAME, 2, tableau_copy, rotations_copy)):
        with pytest.raises(BaseException) as caught:
            call()
        assert is_internal_failure(caught.value)
    assert tableau_copy == bytearray(tableau) and rotations_copy == list(rotations)


def test_a_rotation_on_no_qubit_reaching_the_front_is_an_internal_failure():
    # Every op a cx: the first gate applied lets the all-I rotation reach the front. The symmetries
    # vary the observation so that the stand-in does not pick the no-gate output at every step.
    perms = [list(p) for p in itertools.permutations(range(N))]
    synthesis = make([entry()], act_gates={NAME: [("cx", [0, 1])] * len(GATES)}, valid={NAME: perms},
                     act={NAME: [list(range(len(GATES)))] * len(perms)})
    with pytest.raises(BaseException) as caught:
        synthesis.synthesize(NAME, cx_tableau(2, 3), ["IIII"])
    assert is_internal_failure(caught.value)
    assert "no qubit" in str(caught.value)


def test_a_gate_with_too_few_qubits_fails_the_constructor():
    with pytest.raises(BaseException) as caught:
        make([entry()], act_gates={NAME: [("cx", [0])]})
    assert is_internal_failure(caught.value)


# --- an independent replay --------------------------------------------------------------------

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
H = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
S = np.diag([1, 1j])
SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2


def on(qubit, gate, n=N):
    """A one-qubit matrix on `qubit` of n (qubit 0 is the lowest bit of a basis index)."""
    out = np.eye(1)
    for q in reversed(range(n)):
        out = np.kron(out, gate if q == qubit else I2)
    return out


def cnot(control, target, n=N):
    dim = 2 ** n
    m = np.zeros((dim, dim))
    for j in range(dim):
        m[j ^ (1 << target) if j >> control & 1 else j, j] = 1
    return m


def label_matrix(label, n=N):
    letters = label.lstrip("+-ij1")
    coefficient = (-1 if "-" in label[:len(label) - len(letters)] else 1) * (
        1j if any(c in "ij" for c in label[:len(label) - len(letters)]) else 1)
    m = np.eye(2 ** n, dtype=complex)
    for position, letter in enumerate(letters):
        m = m @ on(len(letters) - 1 - position, {"I": I2, "X": X, "Y": Y, "Z": Z}[letter], n)
    return coefficient * m


def replay_is_correct(tableau, labels, gates, n=N):
    """Every rotation once, as its gate's signed one-qubit Pauli at that point; anticommuting ones in
    input order; every Clifford column taken to its unit column. The network's cx(a, b) conjugates
    as the CNOT with control b and target a."""
    u = np.eye(2 ** n, dtype=complex)
    emitted = {}
    for index, (name, (q0, q1), (rotation, sign)) in enumerate(gates):
        if name in ("h", "s", "sx"):
            assert (q1, rotation, sign) == (0, 0, 0)
            u = on(q0, {"h": H, "s": S, "sx": SX}[name], n) @ u
        elif name == "cx":
            assert (rotation, sign) == (0, 0)
            u = cnot(q1, q0, n) @ u
        else:
            assert name in ("rx", "ry", "rz") and q1 == 0 and sign in (1, -1) and rotation not in emitted
            emitted[rotation] = index
            got = u @ label_matrix(labels[rotation], n) @ u.conj().T
            axis = on(q0, {"rx": X, "ry": Y, "rz": Z}[name], n)
            scale = np.trace(axis.conj().T @ got) / 2 ** n
            if not np.allclose(got, scale * axis) or not np.isclose(abs(scale), 1):
                return False
            if not (np.isclose(scale, sign) or (abs(scale.real) < 1e-9 and sign == 1)):
                return False
    if sorted(emitted) != list(range(len(labels))):
        return False
    for i, li in enumerate(labels):
        for j in range(i):
            pi, pj = label_matrix(li, n), label_matrix(labels[j], n)
            if np.allclose(pi @ pj, -pj @ pi) and emitted[j] > emitted[i]:
                return False
    side = 2 * n
    for c in range(side):
        column = np.eye(2 ** n, dtype=complex)
        for k in range(n):
            if tableau[k * side + c]:
                column = column @ on(k, X, n)
        for k in range(n):
            if tableau[(n + k) * side + c]:
                column = on(k, Z, n) @ column
        unit = on(c, X, n) if c < n else on(c - n, Z, n)
        got = u @ column @ u.conj().T
        scale = np.trace(unit.conj().T @ got) / 2 ** n
        if not (np.isclose(abs(scale), 1) and np.allclose(got, scale * unit)):
            return False
    return True


def test_results_of_a_random_walk_replay_correctly():
    # One identity view per shift of the action map: whatever gate the network picks (trained or
    # not), the uniform symmetry choice turns it into a uniform choice of op. One step allowed, so
    # only the right cx finishes, and run keeps one such attempt.
    shifts = [[(a + s) % len(GATES) for a in range(len(GATES))] for s in range(len(GATES))]
    synthesis = make([entry(default_n_steps="0")], valid={NAME: [list(range(N))] * len(shifts)},
                     act={NAME: shifts})
    tableau = cx_tableau(1, 2)
    labels = ["-IZZI", "iIXXI", "IZII", "XIII", "-IYXI"]
    gates = synthesis.run(NAME, 400, bytes(tableau), labels)
    assert gates[0] == ("cx", (1, 2), (0, 0)) and len(gates) == 1 + len(labels)
    assert replay_is_correct(tableau, labels, gates)
    assert ("rz", (1, 0), (0, -1)) in gates  # -ZZ on qubits 1, 2 becomes -Z on qubit 1


def test_results_of_the_stand_in_policy_replay_where_it_finishes():
    synthesis = make([entry(default_n_steps="60")],
                     valid={NAME: [list(range(N)), list(reversed(range(N)))]},
                     act={NAME: [list(range(len(GATES))),
                                 [GATES.index((name, [N - 1 - q for q in qubits])) for name, qubits in GATES]]})
    for tableau, labels in [(cx_tableau(0, 1), []), (IDENTITY, ["IIZZ"]), (cx_tableau(2, 3), ["ZIII", "-XXII"])]:
        try:
            gates = synthesis.run(NAME, 6, tableau, labels)
        except RuntimeError as error:  # an untrained stand-in may not finish
            assert str(error) == f"No solution found in 6 pauli network synthesis runs for model {NAME}."
            continue
        assert replay_is_correct(tableau, labels, gates)
