"""The helpers' sign and phase bookkeeping against Qiskit: the bit-plane tableau and its Pauli layer
(`_signed_tableau`) against ``Clifford(circuit)``, and the |0…0⟩ simulation (`_phases`) against
``Statevector``, on random circuits of every gate they read by name, with custom and parameterised
gates mixed in for the simulation."""

import random

import numpy as np
import pytest

pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.circuit import Gate  # noqa: E402
from qiskit.quantum_info import Clifford, Statevector  # noqa: E402

from velkor_tandu_ai_local_transpiler import _phases, clifford  # noqa: E402
from velkor_tandu_ai_local_transpiler._signed_tableau import SignedTableau, pauli_layer  # noqa: E402

CLIFFORD_GATES = ["h", "s", "sdg", "sx", "sxdg", "x", "y", "z", "id", "cx"]


def random_gates(draw, n, names, count):
    gates = []
    for _ in range(count):
        name = draw.choice(names)
        if name in ("cx", "cz", "swap"):
            if n > 1:
                gates.append((name, tuple(draw.sample(range(n), 2))))
        else:
            gates.append((name, (draw.randrange(n),)))
    return gates


def circuit_of(gates, n):
    circuit = QuantumCircuit(n)
    for name, qubits in gates:
        getattr(circuit, name)(*qubits)
    return circuit


def test_signed_tableau_and_its_pauli_layer_agree_with_qiskit():
    draw = random.Random(11)
    for _ in range(400):
        n = draw.randint(1, 6)
        gates = random_gates(draw, n, CLIFFORD_GATES, draw.randint(0, 30))
        circuit = circuit_of(gates, n)
        reference = Clifford(circuit)
        tableau = SignedTableau(n)
        for name, qubits in gates:
            tableau.apply(name, qubits)
        for k in range(2 * n):
            x, z, negated = tableau.image(k)
            assert [bool(x >> q & 1) for q in range(n)] == list(reference.symplectic_matrix[k][:n])
            assert [bool(z >> q & 1) for q in range(n)] == list(reference.symplectic_matrix[k][n:])
            assert negated == bool(reference.phase[k])
        # The target differs from the gates by a random Pauli layer; the layer found restores it,
        # through both entry points.
        target = circuit.copy()
        for q in range(n):
            letter = draw.choice("ixyz")
            if letter != "i":
                getattr(target, letter)(q)
        layer = pauli_layer(gates, Clifford(target))
        assert layer == clifford.pauli_correction(Clifford(target), circuit)
        fixed = circuit.copy()
        for name, q in layer:
            getattr(fixed, name)(q)
        assert Clifford(fixed) == Clifford(target)


def test_pauli_layer_refuses_another_tableau_and_unknown_gates():
    with pytest.raises(ValueError, match="does not implement"):
        pauli_layer([("h", (0,))], Clifford(QuantumCircuit(2)))
    with pytest.raises(ValueError, match="not a Clifford gate"):
        pauli_layer([("cz", (0, 1))], Clifford(QuantumCircuit(2)))
    # A circuit with a gate the bit planes do not track still gets its layer, through Qiskit.
    circuit = QuantumCircuit(2)
    circuit.cz(0, 1)
    target = circuit.copy()
    target.x(1)
    assert clifford.pauli_correction(Clifford(target), circuit) == [("x", 1)]


class Flip(Gate):
    """A custom gate named like a standard one, with another matrix: read by its matrix."""

    def __init__(self):
        super().__init__("x", 1, [])

    def to_matrix(self):
        return np.array([[0, 1j], [1j, 0]])

    def _define(self):
        definition = QuantumCircuit(1, global_phase=np.pi / 2)
        definition.x(0)
        self.definition = definition


def test_zero_state_agrees_with_statevector():
    draw = random.Random(5)
    for _ in range(300):
        n = draw.randint(1, 5)
        gates = random_gates(draw, n, CLIFFORD_GATES + ["cz", "swap", "t", "rz", "barrier", "flip"],
                             draw.randint(0, 30))
        circuit = QuantumCircuit(n, global_phase=draw.uniform(-3, 3))
        for name, qubits in gates:
            if name == "rz":
                circuit.rz(draw.uniform(-3, 3), qubits[0])
            elif name == "barrier":
                circuit.barrier()
            elif name == "flip":
                circuit.append(Flip(), [qubits[0]])
            else:
                getattr(circuit, name)(*qubits)
        expected = Statevector(circuit).data
        assert np.allclose(_phases.zero_state(circuit), expected, atol=1e-10)
    named = [(name, qubits) for name, qubits in random_gates(draw, 4, CLIFFORD_GATES, 40)]
    assert np.allclose(_phases.zero_state_of(named, 4, 0.25),
                       Statevector(circuit_of(named, 4)).data * np.exp(0.25j), atol=1e-10)
