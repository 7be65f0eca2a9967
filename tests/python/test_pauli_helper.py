"""The Pauli-network helper: rotations from what a user has, the engine's problem, and the engine's
answer turned back into a circuit equal to the input (Operator equality, global phase included).

Most tests drive the helper with `ReferenceNetwork`, so that they do not depend on what a policy
finds: a plain greedy solver with the engine's `run` signature that follows the engine's rules for
its state (the row operations of each gate, absorption after a cx from the front of the
anticommutation order, signs from the phase exponent). Its answers are checked against the
independent matrix replay of test_pauli, so the helper's conversion is tested against answers of
the engine's form. Two tests run the real engine.
"""

import math
import random

import numpy as np
import pytest

pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.circuit import Parameter  # noqa: E402
from qiskit.circuit.library import PauliEvolutionGate  # noqa: E402
from qiskit.quantum_info import (Clifford, Operator, Pauli, SparseObservable, SparsePauliOp,  # noqa: E402
                                 random_clifford)
from qiskit.synthesis import QDrift, SuzukiTrotter  # noqa: E402

from velkor_tandu_ai_local_transpiler import pauli  # noqa: E402
from test_pauli import replay_is_correct  # noqa: E402

MODELS = {4: "pauli_network_4q_L_4", 5: "pauli_network_5q_L_4", 6: "pauli_network_6q_L_3_ft"}


class ReferenceNetwork:
    """A greedy Pauli-network solver on all pairs of qubits, answering like `PauliSynthesis.run`.

    State as the engine keeps it: a 2n × (2n + m) bit matrix (row k the X bit, row n + k the Z bit
    of qubit k; the Clifford block, then one column per rotation) and each rotation's exponent q of
    (-i)^q Z^z X^x. Each front rotation in turn is brought onto one qubit (h for an X, s·h or sx
    for a Y, to make it all Z, then cx to gather the parity); then the Clifford block is taken to
    the identity by the gates of Qiskit's circuit for its inverse."""

    def __init__(self, seed=0):
        self.calls = []
        self.rng = random.Random(seed)

    def run(self, model_id, num_runs, tableau, labels):
        self.calls.append((model_id, num_runs, bytes(tableau), list(labels)))
        side = int(math.isqrt(len(tableau)))
        n = side // 2
        m = len(labels)
        self.n, self.out = n, []
        self.net = np.zeros((side, side + m), dtype=np.uint8)
        self.net[:, :side] = np.frombuffer(bytes(tableau), dtype=np.uint8).reshape(side, side)
        self.phase = []
        for j, label in enumerate(labels):
            letters = label.lstrip("+-")
            assert len(letters) == n and set(letters) <= set("IXYZ")
            for k in range(n):
                c = letters[n - 1 - k]
                self.net[k, side + j] = c in "XY"
                self.net[n + k, side + j] = c in "YZ"
            self.phase.append((2 * label.startswith("-") + letters.count("Y")) % 4)
        bits = [self.net[:, side + j].copy() for j in range(m)]
        self.waits = [{j for j in range(i) if (bits[i][:n] @ bits[j][n:] + bits[i][n:] @ bits[j][:n]) % 2}
                      for i in range(m)]
        self.pending = set(range(m))
        while self.pending:
            r = min(j for j in self.pending if not self.waits[j] & self.pending)
            support = self.support(r)
            for k in support:
                x, z = self.net[k, side + r], self.net[n + k, side + r]
                if x and z and self.rng.random() < 0.5:
                    self.apply("sx", k)  # Y to Z
                    continue
                if x and z:
                    self.apply("s", k)
                if x:
                    self.apply("h", k)
            if len(support) == 1:  # absorption happens only after a cx: one that leaves r alone
                other = next(q for q in range(n) if q != support[0])
                self.apply("cx", other, support[0])
            for k in support[1:]:
                if r in self.pending:
                    self.apply("cx", support[0], k)  # clears the Z of k
        block = self.net[:, :side]
        table = np.zeros((side, side + 1), dtype=bool)
        table[:, :side] = block.T  # row c: the Pauli of column c
        inverse = Clifford(table).adjoint().to_circuit()
        for inst in inverse.data:
            name, qs = inst.operation.name, [inverse.find_bit(q).index for q in inst.qubits]
            steps = {"h": [("h", qs)], "s": [("s", qs)], "sdg": [("s", qs)] * 3, "sx": [("sx", qs)],
                     "sxdg": [("sx", qs)] * 3, "cx": [("cx", qs[::-1])],
                     "swap": [("cx", qs), ("cx", qs[::-1]), ("cx", qs)],
                     "x": [], "y": [], "z": [], "id": []}[name]
            for step, q in steps:
                self.apply(step, *q)
        assert np.array_equal(self.net[:, :side], np.eye(side)) and not self.net[:, side:].any()
        return self.out

    def support(self, r):
        column = self.net[:, 2 * self.n + r]
        return [k for k in range(self.n) if column[k] or column[self.n + k]]

    def apply(self, name, a, b=0):
        n, net = self.n, self.net
        if name == "sx":
            for step in ("h", "s", "h"):
                self.apply(step, a)
            self.out[-3:] = [("sx", (a, 0), (0, 0))]
            return
        cols = net[:, 2 * n:]
        if name == "h":
            self.phase = [(p + 2 * int(cols[a, j] & cols[n + a, j])) % 4 for j, p in enumerate(self.phase)]
            net[[a, n + a]] = net[[n + a, a]]
        elif name == "s":
            self.phase = [(p + int(cols[a, j])) % 4 for j, p in enumerate(self.phase)]
            net[n + a] ^= net[a]
        else:
            net[a] ^= net[b]
            net[n + b] ^= net[n + a]
        self.out.append((name, (a, b if name == "cx" else 0), (0, 0)))
        if name == "cx":
            self.absorb()

    def absorb(self):
        n = self.n
        while True:
            front = sorted(j for j in self.pending if not self.waits[j] & self.pending)
            hits = [r for r in front if len(self.support(r)) == 1]
            if not hits:
                return
            for r in hits:
                k = self.support(r)[0]
                x, z = self.net[k, 2 * n + r], self.net[n + k, 2 * n + r]
                y = int(x and z)
                sign = -1 if (self.phase[r] - y) % 4 == 2 else 1
                self.out.append(({(1, 0): "rx", (1, 1): "ry", (0, 1): "rz"}[(int(x), int(z))], (k, 0), (r, sign)))
                self.net[:, 2 * n + r] = 0
                self.pending.discard(r)


def rotation_matrix(label, angle, n):
    """exp(-i angle/2 P) for a label such as "-XZ" (qubit 0 last), P² = I."""
    p = Pauli(label).to_matrix()
    return math.cos(angle / 2) * np.eye(2 ** n) - 1j * math.sin(angle / 2) * p


def random_label(n, rng, identity_share=0.1):
    if rng.random() < identity_share:
        letters = "I" * n
    else:
        letters = "".join(rng.choice("IXYZ") for _ in range(n))
        if set(letters) == {"I"}:
            letters = "Z" + letters[1:]
    return rng.choice(["", "-", "+"]) + letters


def expected_operator(rotations, n, final=None):
    u = np.eye(2 ** n, dtype=complex)
    for label, angle in rotations:
        u = rotation_matrix(label, angle, n) @ u
    if final is not None:
        u = Operator(final).data @ u
    return Operator(u)


# -- the reference answers are answers of the engine's form --------------------------------------
def test_reference_answers_replay_correctly():
    rng = random.Random(3)
    used = set()
    for _ in range(12):
        labels = [random_label(4, rng, 0) for _ in range(rng.randrange(7))]
        tableau = pauli.engine_tableau(random_clifford(4, seed=rng.randrange(10 ** 6)), 4)
        gates = ReferenceNetwork(len(labels)).run("ref", 1, tableau, labels)
        assert replay_is_correct(list(tableau), labels, gates, 4)
        used.update(name for name, _, _ in gates)
    assert {"h", "s", "sx", "cx", "rz"} <= used


# -- equality on random instances -----------------------------------------------------------------
@pytest.mark.parametrize("n", [4, 5, 6])
def test_random_networks_are_equal_to_their_circuits(n):
    """Labels with signs and identity terms, any angles, with and without a final Clifford."""
    rng = random.Random(n)
    for trial in range(8):
        rotations = [(random_label(n, rng), rng.uniform(-4, 4)) for _ in range(rng.randrange(9))]
        final = random_clifford(n, seed=rng.randrange(10 ** 6)) if trial % 2 else None
        if not rotations:
            rotations = [("I" * n, 0.7)]
        engine = ReferenceNetwork(trial)
        out = pauli.synthesize_pauli_network(rotations, MODELS[n], final, num_runs=3, synthesis=engine)
        assert Operator(out) == expected_operator(rotations, n, final)
        assert set(out.count_ops()) <= {"h", "s", "sx", "cx", "rx", "ry", "rz", "x", "y", "z"}
        model, runs, tableau, labels = engine.calls[0]
        assert (model, runs) == (MODELS[n], 3) and all(set(lab.lstrip("-")) - {"I"} for lab in labels)


def product_of_terms(operator, time):
    """exp(-i time c P) for each term of a SparsePauliOp, the first acting first."""
    from scipy.linalg import expm
    u = np.eye(2 ** operator.num_qubits, dtype=complex)
    for term in operator:
        u = expm(-1j * time * term.to_matrix()) @ u
    return Operator(u)


def test_qiskit_operators_and_evolution_gates():
    n = 4
    commuting = SparsePauliOp(["ZZII", "IZZI", "-IIZZ", "XXXX", "IIII"], [0.4, -1.1, 0.3, 0.25, 0.5])
    # terms that do not commute; the "iZ…" term's own phase times 0.4j is real
    ordered = SparsePauliOp(["XXII", "ZIZI", "IYYI", "iZIIX"], [0.7, -0.2, 1.3, 0.4j])
    second_order = PauliEvolutionGate(ordered, time=0.6, synthesis=SuzukiTrotter(order=2, reps=2))
    listed = PauliEvolutionGate([SparsePauliOp("XXYY"), ordered], time=0.3)
    cases = [
        # a SparsePauliOp: exp(-i t c P) per term in term order; commuting, that is exp(-i t H)
        (commuting, 0.8, Operator(PauliEvolutionGate(commuting, time=0.8))),
        (ordered, 1.0, product_of_terms(ordered, 1.0)),
        # commuting terms: the gate's matrix itself
        (PauliEvolutionGate(commuting, time=-0.35), 1.0, Operator(PauliEvolutionGate(commuting, time=-0.35))),
        # terms that do not commute, several steps of a second-order formula: Qiskit's own definition
        (second_order, 1.0, Operator(second_order.definition)),
        (listed, 1.0, Operator(listed.definition)),
    ]
    rng = random.Random(11)
    for operator, time, want in cases:
        final = random_clifford(n, seed=rng.randrange(10 ** 6))
        out = pauli.synthesize_pauli_network(operator, MODELS[n], final, synthesis=ReferenceNetwork(), time=time)
        assert Operator(out) == want.compose(Operator(final)), operator


def test_commuting_rotations_may_be_reordered_but_others_keep_their_order():
    """Hand-made answers: the two commuting rotations swapped is still exact; the two that do not
    commute swapped is refused."""
    rotations = [("ZIII", 0.3), ("IIIZ", 0.5), ("XIII", 0.9)]  # 0 and 1 commute, 2 waits for 0
    terms, n, _ = pauli.rotations_of(rotations)
    swapped_commuting = [("cx", (1, 0), (0, 0)), ("rz", (0, 0), (1, 1)), ("rz", (3, 0), (0, 1)),
                         ("cx", (1, 0), (0, 0)), ("rx", (3, 0), (2, 1))]
    out = pauli.network_circuit(swapped_commuting, terms, n)
    assert Operator(out) == expected_operator(rotations, n)
    swapped_blocking = [("cx", (1, 0), (0, 0)), ("rx", (3, 0), (2, 1)), ("rz", (3, 0), (0, 1)),
                        ("rz", (0, 0), (1, 1)), ("cx", (1, 0), (0, 0))]
    with pytest.raises(ValueError, match="does not commute"):
        pauli.network_circuit(swapped_blocking, terms, n)


@pytest.mark.parametrize("corrupt, message", [
    (lambda g: [(n, q, (r, -s)) if n[0] == "r" and r == 0 else (n, q, (r, s)) for n, q, (r, s) in g],
     "does not apply"),                                                         # a sign flipped
    (lambda g: [x for x in g if x[2][0] != 1 or x[0][0] != "r"], "not applied"),  # a rotation left out
    (lambda g: g + [x for x in g if x[0][0] == "r"][:1], "does not apply"),       # a rotation twice
    (lambda g: [("rz" if x[0] == "rx" else "rx" if x[0] == "rz" else x[0],) + x[1:] for x in g],
     "does not apply"),                                                         # the wrong axis
    (lambda g: g[:-1] if g[-1][0] in ("h", "s", "sx", "cx") else g + [("h", (0, 0), (0, 0))],
     "does not implement"),                                                     # the Clifford part off
    (lambda g: g + [("t", (0, 0), (0, 0))], "not a Pauli-network gate"),
    (lambda g: g + [("cx", (1, 1), (0, 0))], "outside"),
])
def test_wrong_answers_are_refused(corrupt, message):
    rotations = [("XYZI", 0.4), ("-IZZX", 1.1), ("YIIY", -0.6)]
    final = random_clifford(4, seed=5)
    terms, n, _ = pauli.rotations_of(rotations)
    gates = ReferenceNetwork().run("ref", 1, pauli.engine_tableau(final, n), [t.label(n) for t in terms])
    assert Operator(pauli.network_circuit(gates, terms, n, final)) == expected_operator(rotations, n, final)
    with pytest.raises(ValueError, match=message):
        pauli.network_circuit(corrupt(list(gates)), terms, n, final)


@pytest.mark.parametrize("rotations, error", [
    (SparsePauliOp(["XX", "ZZ"], [0.5, 0.2j]), ValueError),            # not Hermitian
    (SparsePauliOp(["XXXX", "ZZII"], [0.5, 0.2]), None),               # fine (4 qubits)
    ([("XXX", 0.2)], ValueError),                                       # 3 qubits for a 4-qubit model
    ([("XXZZ", 0.2), ("XZ", 0.1)], ValueError),                         # mixed widths
    ([("XAZZ", 0.2)], ValueError),                                      # not a Pauli letter
    ([("iXXZZ", 0.2)], ValueError),                                     # an imaginary label
    ([("XXZZ", 1j)], ValueError),                                       # a complex angle
    ([("XXZZ", Parameter("t"))], TypeError),                            # an unbound parameter
    ([("XXZZ",)], TypeError),
    ("XXZZ", TypeError),
    ([], ValueError),                                                   # no width to go by
    (PauliEvolutionGate(SparsePauliOp("XXZZ"), time=Parameter("t")), TypeError),
    (PauliEvolutionGate(SparsePauliOp(["XXZZ", "ZIII"]), synthesis=QDrift()), ValueError),
    (PauliEvolutionGate(SparseObservable("0XZI"), time=0.3), ValueError),  # a projector term
])
def test_refused_input_raises_and_leaves_it_unchanged(rotations, error):
    before = repr(rotations)
    engine = ReferenceNetwork()
    if error is None:
        pauli.synthesize_pauli_network(rotations, MODELS[4], synthesis=engine)
    else:
        with pytest.raises(error):
            pauli.synthesize_pauli_network(rotations, MODELS[4], synthesis=engine)
        assert engine.calls == []
    assert repr(rotations) == before
    with pytest.raises(KeyError):
        pauli.synthesize_pauli_network([("XXZZ", 0.1)], "no_such_model")


@pytest.mark.parametrize("n", [1, 2, 3, 6])
def test_engine_tableau_is_the_inverse_cliffords_images(n):
    # Entry (r, c): bit r of the Pauli that C = final† carries generator c onto.
    for seed in range(10):
        final = random_clifford(n, seed=seed)
        m = final.adjoint().symplectic_matrix
        assert pauli.engine_tableau(final, n) == bytes(int(m[c][r]) for r in range(2 * n) for c in range(2 * n))


def test_the_final_clifford_may_be_a_stim_tableau():
    stim = pytest.importorskip("stim")
    tableau = stim.Tableau.random(4)
    rotations = [("ZZXI", 0.3), ("-YIIZ", 0.8)]
    out = pauli.synthesize_pauli_network(rotations, MODELS[4], tableau, synthesis=ReferenceNetwork())
    from velkor_tandu_ai_local_transpiler.clifford import clifford_as_qiskit
    assert Operator(out) == expected_operator(rotations, 4, clifford_as_qiskit(tableau))


# -- the real engine -----------------------------------------------------------------------------
def test_the_engine_end_to_end_where_it_finishes():
    """Exact wherever the model finds an answer; the stand-ins rarely do, so this mostly skips until
    the Pauli-network policies are trained (any trained model is tried with its own runs)."""
    rng = random.Random(2)
    finished = 0
    # with no rotation and the identity every model finishes at once: the phase still comes back
    out = pauli.synthesize_pauli_network([("IIII", 0.9)], MODELS[4])
    assert out.size() == 0 and Operator(out) == expected_operator([("IIII", 0.9)], 4)
    for n, model in sorted(MODELS.items()):
        for _ in range(3):
            rotations = [(random_label(n, rng, 0), rng.uniform(-3, 3)) for _ in range(rng.randrange(1, 4))]
            final = random_clifford(n, seed=rng.randrange(10 ** 6)) if rng.random() < 0.5 else None
            try:
                out = pauli.synthesize_pauli_network(rotations, model, final,
                                                     num_runs=None if model in pauli.RECOMMENDED_RUNS else 4)
            except RuntimeError as error:
                assert str(error).startswith("No solution found in ")
                continue
            finished += 1
            assert Operator(out) == expected_operator(rotations, n, final)
    if not finished:
        pytest.skip("no untrained stand-in finished a network")


def test_rotations_of_one_pauli_are_merged_where_they_may_meet():
    """Repeats of a Pauli fold into the earlier rotation (signs count) unless a rotation that does
    not commute with them stands between; the circuit still equals the input."""
    rotations = [("ZZII", 0.3), ("IIXX", 0.2), ("-ZZII", 0.5), ("XIII", 0.4), ("ZZII", 0.7), ("IIXX", -0.2)]
    terms, n, _ = pauli.rotations_of(rotations)
    merged = pauli.merged_rotations(terms)
    # ZZII and -ZZII meet across IIXX (commutes); XIII blocks the third ZZII; IIXX cancels to 0.
    assert [(t.label(n), round(t.angle, 9)) for t in merged] == [
        ("ZZII", -0.2), ("IIXX", 0.0), ("XIII", 0.4), ("ZZII", 0.7)]
    network = ReferenceNetwork()
    out = pauli.synthesize_pauli_network(rotations, MODELS[4], synthesis=network)
    assert network.calls[0][3] == ["ZZII", "IIXX", "XIII", "ZZII"]
    assert Operator(out) == expected_operator(rotations, n)


def test_one_qubit_rotations_that_can_come_first_are_applied_before_the_engine_circuit():
    """The engine absorbs a rotation only after a cx, so a network that starts with a one-qubit
    rotation shows a policy a state that no later step shows; the trained 6-qubit Y-tree policy
    turns such a qubit round until the step limit in every attempt on the network below. The
    helper applies those rotations first (in order among those that do not commute) and gives the
    engine the rest."""
    rotations = [("IIIX", 0.2), ("IIZZ", 0.3), ("IIIZ", 0.4), ("IIXI", -0.5)]
    network = ReferenceNetwork()
    out = pauli.synthesize_pauli_network(rotations, MODELS[4], synthesis=network)
    # IIIX and IIIZ go first (IIIZ after IIIX); IIXI waits for IIZZ, which it does not commute with
    assert network.calls[0][3] == ["IIZZ", "IIXI"]
    assert [i.operation.name for i in out.data[:2]] == ["rx", "rz"]
    assert Operator(out) == expected_operator(rotations, 4)

    labels = ["IIYIII", "YIIIII", "XZXIYX", "XZYXYZ", "ZZYYXI", "XXXIZI"]
    rotations = [(label, 0.1 * (k + 1)) for k, label in enumerate(labels)]
    out = pauli.synthesize_pauli_network(rotations, "pauli_network_6q_Y_1_ft")
    assert Operator(out) == expected_operator(rotations, 6)


@pytest.mark.parametrize("shift", [5, -1])
def test_an_engine_answer_with_a_rotation_index_out_of_range_is_refused(shift):
    """The helper renumbers the engine's rotation indices; one outside the engine's list must not
    wrap round or escape as IndexError, but reach the circuit check's refusal."""
    class Stray(ReferenceNetwork):
        def run(self, *args):
            return [(n, q, (r + shift, s)) if n[0] == "r" else (n, q, (r, s)) for n, q, (r, s) in super().run(*args)]
    with pytest.raises(ValueError, match="does not apply"):
        pauli.synthesize_pauli_network([("XYZI", 0.4), ("IIIZ", 0.2), ("IZZX", 0.3)], MODELS[4], synthesis=Stray())


class FailingFirst(ReferenceNetwork):
    """Fails its first `fails` calls, as a policy that cycles on the network as given."""

    def __init__(self, fails, seed=0):
        super().__init__(seed)
        self.fails = fails

    def run(self, model, runs, tableau, labels):
        if len(self.calls) < self.fails:
            self.calls.append((model, runs, bytes(tableau), list(labels)))
            raise RuntimeError(f"No solution found in {runs} pauli network synthesis runs.")
        return super().run(model, runs, tableau, labels)


@pytest.mark.parametrize("n", [4, 5])
def test_default_runs_retry_in_other_one_qubit_frames(n):
    """When no recommended attempt finishes, other frames get as many attempts; the answer found in
    one (its h / s layer first) still equals the input exactly."""
    rng = random.Random(40 + n)
    for trial in range(6):
        rotations = [(random_label(n, rng), rng.uniform(-4, 4)) for _ in range(1 + rng.randrange(6))]
        final = random_clifford(n, seed=rng.randrange(10 ** 6)) if trial % 2 else None
        engine = FailingFirst(1 + trial % 3, trial)
        out = pauli.synthesize_pauli_network(rotations, MODELS[n], final, synthesis=engine)
        assert Operator(out) == expected_operator(rotations, n, final)
        given, framed = engine.calls[0], engine.calls[-1]
        assert framed[1] == given[1] and framed[2:] != given[2:]  # the same runs on another problem
    # Every frame fails too: the engine's error; an explicit num_runs never leaves the given frame.
    engine = FailingFirst(100)
    with pytest.raises(RuntimeError, match="No solution found"):
        pauli.synthesize_pauli_network([("XXZI"[:n] + "Z" * (n - 4), 0.3)], MODELS[n], synthesis=engine)
    assert 1 < len(engine.calls) <= 1 + pauli.FRAME_RETRIES
    assert {call[1] for call in engine.calls} == {pauli.RECOMMENDED_RUNS[MODELS[n]]}
    engine = FailingFirst(100)
    with pytest.raises(RuntimeError):
        pauli.synthesize_pauli_network([("Z" * n, 0.3), ("X" * n, 0.1)], MODELS[n], num_runs=4, synthesis=engine)
    assert len(engine.calls) == 1


def test_the_helpers_engine_gives_up_at_its_step_limit():
    """The helper's engines carry the step limit for the network's size, not the catalogue's."""
    name = MODELS[4]
    tableau, labels = pauli.engine_tableau(random_clifford(4, seed=2), 4), ["XXZI", "-YIZZ"]
    with pytest.raises(RuntimeError, match="No solution found"):
        pauli._engine_for(name, 1).run(name, 4, tableau, labels)
    gates = pauli._engine_for(name, pauli.step_limit(name, len(labels))).run(name, 64, tableau, labels)
    assert replay_is_correct(list(tableau), labels, gates, 4)
