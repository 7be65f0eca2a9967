"""The global phase that makes a synthesized circuit equal to a reference operator, not only equal up
to a phase.

The Clifford and Pauli-network engines ignore global phase; their plugins and helpers read it from
one amplitude of both circuits applied to |0…0⟩. Qiskit's `Statevector` spends most of its time per
gate on bookkeeping, so the few-qubit circuits here are simulated directly on a numpy tensor.
Qiskit and numpy are imported only when a function runs.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:  # pragma: no cover - names for type checkers only
    from qiskit import QuantumCircuit

__all__ = ["zero_state", "phase_against"]


def zero_state(circuit: "QuantumCircuit") -> Any:
    """The circuit applied to |0…0⟩, as a numpy array of 2^n amplitudes (qubit 0 the lowest bit of
    an index, as in Qiskit), global phase included."""
    import numpy as np

    n = circuit.num_qubits
    matrices: dict[tuple[str, int], Any] = {}  # fixed gates (no parameters) by name and size
    # Axis n - 1 - q of the tensor is qubit q, so that its C-order flattening is Qiskit's index.
    state = np.zeros((2,) * n, dtype=complex)
    state[(0,) * n] = 1.0
    for inst in circuit.data:
        op = inst.operation
        if op.name == "barrier":
            continue
        axes = [n - 1 - circuit.find_bit(q).index for q in inst.qubits]
        if op.name == "cx":
            c, t = axes
            index: list[Any] = [slice(None)] * n
            index[c] = 1
            sub = state[tuple(index)]
            state[tuple(index)] = np.flip(sub, axis=t - (t > c)).copy()
            continue
        k = len(axes)
        key = (op.name, k)
        matrix = matrices.get(key) if not op.params else None
        if matrix is None:
            matrix = np.asarray(op.to_matrix()).reshape((2,) * (2 * k))
            if not op.params:
                matrices[key] = matrix
        # Qiskit's k-qubit matrices have their first qubit as the lowest bit: reverse to match axes.
        in_axes = list(range(2 * k - 1, k - 1, -1))
        moved = np.tensordot(matrix, state, axes=(in_axes, axes))
        # tensordot puts the gate's output axes first (highest qubit first); move them back.
        state = np.moveaxis(moved, list(range(k)), list(reversed(axes)))
    return state.reshape(-1) * np.exp(1j * float(circuit.global_phase))


def phase_against(circuit: "QuantumCircuit", reference: "QuantumCircuit") -> float:
    """The global phase to give `circuit`, equal to `reference` up to a phase, so that the two are
    equal.

        >>> from qiskit import QuantumCircuit
        >>> a = QuantumCircuit(1); _ = a.s(0); _ = a.s(0)
        >>> b = QuantumCircuit(1); _ = b.z(0)
        >>> round(phase_against(a, b), 6), round(phase_against(b, a), 6)
        (0.0, 0.0)
        >>> c = QuantumCircuit(1); _ = c.rz(3.14159265358979, 0)
        >>> round(phase_against(c, b), 4)
        1.5708
    """
    import numpy as np

    got = zero_state(circuit)
    want = zero_state(reference)
    k = int(np.abs(want).argmax())
    return float(circuit.global_phase - np.angle(got[k] / want[k]))
