"""Other views of one synthesis problem: random one-qubit Clifford frames.

A trained policy now and then cycles on an input: every attempt runs into the step limit, however
many are made. Seen in another frame D (one-qubit Cliffords on every qubit, applied first), the
same problem is a different tableau to the policy, which mostly finishes it; D costs no cx, and
the circuit is D's h / s gates followed by the answer for the problem conjugated by D."""
from __future__ import annotations

import random
from typing import Any, Callable, TypeVar

T = TypeVar("T")

# With the default num_runs, how many other frames the helpers try, each with the recommended
# attempts, when none of the recommended attempts finishes.
FRAME_RETRIES = 8

# The one-qubit Cliffords up to Paulis (each permutation of the X, Y, Z axes once), as h / s gates
# in circuit order.
LOCAL_FRAMES = ((), ("h",), ("s",), ("h", "s"), ("s", "h"), ("h", "s", "h"))


def random_frame(num_qubits: int, draw: random.Random) -> list[tuple[str, int]]:
    """The (gate, qubit) list of a uniformly drawn frame other than the identity.

        >>> frame = random_frame(3, random.Random(1))
        >>> frame != [] and all(name in ("h", "s") and 0 <= q < 3 for name, q in frame)
        True
    """
    while True:
        frame = [(name, q) for q in range(num_qubits) for name in draw.choice(LOCAL_FRAMES)]
        if frame:
            return frame


def frame_gates(frame: list[tuple[str, int]]) -> list[tuple]:
    """The frame's gates as the engines' gate tuples, to put before an answer found in that frame.

        >>> frame_gates([("h", 2), ("s", 2)])
        [('h', (2, 0), (0, 0)), ('s', (2, 0), (0, 0))]
    """
    return [(name, (q, 0), (0, 0)) for name, q in frame]


def frame_inverse(frame: list[tuple[str, int]], num_qubits: int) -> Any:
    """The Qiskit ``Clifford`` of D† for the frame D.

        >>> from qiskit.quantum_info import Clifford
        >>> from qiskit import QuantumCircuit
        >>> d = [("h", 0), ("s", 0)]
        >>> circuit = QuantumCircuit(1); _ = circuit.h(0); _ = circuit.s(0)
        >>> bool(Clifford(circuit).compose(frame_inverse(d, 1)) == Clifford(QuantumCircuit(1)))
        True
    """
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    inverse = QuantumCircuit(num_qubits)
    for name, q in reversed(frame):
        (inverse.h if name == "h" else inverse.sdg)(q)
    return Clifford(inverse)


def in_other_frames(solve: Callable[[list[tuple[str, int]]], T], num_qubits: int,
                    retries: int = FRAME_RETRIES, seed: int | None = None) -> T:
    """`solve(frame)` for up to `retries` random frames, the first that does not raise RuntimeError;
    otherwise the last frame's RuntimeError."""
    draw = random.Random(seed)
    for k in range(retries):
        try:
            return solve(random_frame(num_qubits, draw))
        except RuntimeError:
            if k + 1 == retries:
                raise
    raise RuntimeError("no frame was tried")
