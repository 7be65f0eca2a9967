"""The global phase that makes a synthesized circuit equal to a reference operator, not only equal up
to a phase.

The Clifford and Pauli-network engines ignore global phase; their plugins and helpers read it from
one amplitude of both circuits applied to |0…0⟩. Qiskit's `Statevector` spends most of its time per
gate on bookkeeping, so the few-qubit circuits here are simulated directly on a numpy vector: the
Clifford gates by index arithmetic, any other gate by its matrix.
Qiskit and numpy are imported only when a function runs.
"""
from __future__ import annotations

from functools import lru_cache
from typing import TYPE_CHECKING, Any, Iterable, Sequence

if TYPE_CHECKING:  # pragma: no cover - names for type checkers only
    from qiskit import QuantumCircuit

__all__ = ["zero_state", "zero_state_of", "phase_against", "standard_name"]


def zero_state(circuit: "QuantumCircuit") -> Any:
    """The circuit applied to |0…0⟩, as a numpy array of 2^n amplitudes (qubit 0 the lowest bit of
    an index, as in Qiskit), global phase included."""
    ops = [(inst.operation, [circuit.find_bit(q).index for q in inst.qubits]) for inst in circuit.data]
    return zero_state_of(ops, circuit.num_qubits, float(circuit.global_phase))


def zero_state_of(ops: Iterable[tuple[Any, Sequence[int]]], num_qubits: int, global_phase: float = 0.0) -> Any:
    """`zero_state` of the circuit whose instructions are `ops`: (gate, qubit indices) pairs in
    order, a gate given by its name (the one-qubit Cliffords h, s, sdg, sx, sxdg, x, y, z, id, and
    cx as (control, target)) or as a Qiskit operation (any gate with a matrix; barriers skipped).

        >>> import numpy as np
        >>> bell = zero_state_of([("h", [0]), ("cx", [0, 1])], 2)
        >>> bool(np.allclose(bell, [2 ** -0.5, 0, 0, 2 ** -0.5]))
        True
    """
    import numpy as np

    n = num_qubits
    index = np.arange(1 << n)
    partners = [index ^ (1 << q) for q in range(n)]
    lowers = [(index >> q & 1) == 0 for q in range(n)]
    swaps: dict[tuple[int, int], Any] = {}
    state = np.zeros(1 << n, dtype=complex)
    state[0] = 1.0
    half = 0.5 ** 0.5
    for op, qubits in ops:
        # Qiskit's own gates by name; any other operation (a custom gate named "x", say) by its matrix.
        name = op if isinstance(op, str) else standard_name(op)
        if name == "barrier" or name == "id":
            continue
        if name in _FIXED_ONE_QUBIT:
            q = qubits[0]
            partner, lower = state[partners[q]], lowers[q]
            if name == "h":
                state = half * np.where(lower, state + partner, partner - state)
            elif name == "x":
                state = partner
            elif name == "y":  # Y|0> = i|1>, Y|1> = -i|0>
                state = np.where(lower, -1j * partner, 1j * partner)
            elif name == "z":
                state = np.where(lower, state, -state)
            elif name == "s":
                state = np.where(lower, state, 1j * state)
            elif name == "sdg":
                state = np.where(lower, state, -1j * state)
            elif name == "sx":
                state = 0.5 * ((1 + 1j) * state + (1 - 1j) * partner)
            else:  # sxdg
                state = 0.5 * ((1 - 1j) * state + (1 + 1j) * partner)
            continue
        if name == "cx":
            key = (qubits[0], qubits[1])
            if key not in swaps:
                swaps[key] = index ^ ((index >> key[0] & 1) << key[1])
            state = state[swaps[key]]
            continue
        if isinstance(op, str):
            raise ValueError(f"no matrix for gate {op!r}")
        state = _apply_matrix(state.reshape((2,) * n), op, qubits, n).reshape(-1)
    return state * np.exp(1j * global_phase)


# One-qubit gates applied by index arithmetic, without their matrix.
_FIXED_ONE_QUBIT = frozenset({"h", "x", "y", "z", "s", "sdg", "sx", "sxdg"})


def standard_name(op: Any) -> str:
    """The name of a Qiskit barrier or of a standard gate that `zero_state_of` applies without its
    matrix (the one-qubit Cliffords and cx); "" for any other operation, whatever its name."""
    name = str(op.name)
    return name if isinstance(op, _known_kinds()) else ""


@lru_cache(maxsize=None)
def _known_kinds() -> tuple[type, ...]:
    from qiskit.circuit import Barrier
    from qiskit.circuit.library import (CXGate, HGate, IGate, SdgGate, SGate, SXdgGate, SXGate, XGate, YGate,
                                        ZGate)

    return (Barrier, CXGate, HGate, IGate, SdgGate, SGate, SXdgGate, SXGate, XGate, YGate, ZGate)


def _apply_matrix(state: Any, op: Any, qubits: Sequence[int], n: int) -> Any:
    """A gate by its matrix on the state as a tensor, axis n - 1 - q for qubit q (so that its
    C-order flattening is Qiskit's index)."""
    import numpy as np

    axes = [n - 1 - q for q in qubits]
    k = len(axes)
    matrix = np.asarray(op.to_matrix()).reshape((2,) * (2 * k))
    # Qiskit's k-qubit matrices have their first qubit as the lowest bit: reverse to match axes.
    in_axes = list(range(2 * k - 1, k - 1, -1))
    moved = np.tensordot(matrix, state, axes=(in_axes, axes))
    # tensordot puts the gate's output axes first (highest qubit first); move them back.
    return np.moveaxis(moved, list(range(k)), list(reversed(axes)))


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
