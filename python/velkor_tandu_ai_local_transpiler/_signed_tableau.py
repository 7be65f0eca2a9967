"""The signs a list of Clifford gates gives its tableau, and the Pauli layer that makes the gates
equal to a given Clifford.

The engines fix a Clifford's tableau only up to signs; the helpers append a layer of Pauli gates
that restores them. Qiskit's ``Clifford(circuit)`` updates a numpy tableau per gate, which costs more
than the synthesis itself for the short circuits here, so the images of the 2n generators
(X_0 … X_{n-1}, then Z_0 … Z_{n-1}) are kept as bit planes instead: plane ``x[q]`` holds in bit k
whether the image of generator k has an X part on qubit q, ``z[q]`` its Z part, and ``signs`` in bit k
whether that image is negated. A gate then updates every image at once by a few integer operations
(the row rules of the Aaronson-Gottesman tableau, read column-wise). A Y is an X and a Z part with
no extra phase, as in Qiskit's ``Clifford``.
"""
from __future__ import annotations

from typing import Any, Iterable, Sequence

__all__ = ["SignedTableau", "TRACKED_GATES", "pauli_layer", "pauli_gates"]

# The gates `SignedTableau.apply` takes, cx as (control, target).
TRACKED_GATES = frozenset({"h", "s", "sdg", "sx", "sxdg", "x", "y", "z", "id", "cx"})


class SignedTableau:
    """The images of the Pauli generators under the gates applied so far (circuit order), signs
    included.

        >>> t = SignedTableau(2)
        >>> t.apply("h", (0,)); t.apply("cx", (0, 1)); t.apply("z", (1,))
        >>> t.image(0), t.image(2)      # X_0 -> Z_0, Z_0 -> -X_0 X_1 (X mask, Z mask, negated)
        ((0, 1, False), (3, 0, True))
    """

    def __init__(self, num_qubits: int) -> None:
        self.num_qubits = num_qubits
        self.x = [1 << q for q in range(num_qubits)]
        self.z = [1 << (num_qubits + q) for q in range(num_qubits)]
        self.signs = 0
        self._every = (1 << 2 * num_qubits) - 1

    def apply(self, name: str, qubits: Sequence[int]) -> None:
        """Appends gate `name` (one of TRACKED_GATES) on `qubits`; ValueError for any other name."""
        x, z = self.x, self.z
        a = qubits[0]
        if name == "h":
            self.signs ^= x[a] & z[a]
            x[a], z[a] = z[a], x[a]
        elif name == "s":
            self.signs ^= x[a] & z[a]
            z[a] ^= x[a]
        elif name == "sdg":
            z[a] ^= x[a]
            self.signs ^= x[a] & z[a]
        elif name in ("sx", "sxdg"):  # SX = H S H, SX† = H S† H
            self.apply("h", qubits)
            self.apply("s" if name == "sx" else "sdg", qubits)
            self.apply("h", qubits)
        elif name == "x":
            self.signs ^= z[a]
        elif name == "z":
            self.signs ^= x[a]
        elif name == "y":
            self.signs ^= x[a] ^ z[a]
        elif name == "cx":
            t = qubits[1]
            self.signs ^= x[a] & z[t] & ~(x[t] ^ z[a]) & self._every
            x[t] ^= x[a]
            z[a] ^= z[t]
        elif name != "id":
            raise ValueError(f"not a Clifford gate: {name!r}")

    def image(self, k: int) -> tuple[int, int, bool]:
        """(X mask, Z mask, negated) of the image of generator k (bit q of a mask for qubit q)."""
        n = self.num_qubits
        x = sum((self.x[q] >> k & 1) << q for q in range(n))
        z = sum((self.z[q] >> k & 1) << q for q in range(n))
        return x, z, bool(self.signs >> k & 1)


def pauli_layer(gates: Iterable[tuple[str, Sequence[int]]], clifford: Any) -> list[tuple[str, int]]:
    """The Pauli gates [(name, qubit)] that, appended to `gates` ((name, qubits) in circuit order,
    cx as (control, target)), make them equal to the Qiskit ``Clifford`` `clifford`, signs
    included; ValueError when the gates' tableau differs from the Clifford's in more than signs.

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> target = QuantumCircuit(2); _ = target.h(0); _ = target.z(0); _ = target.x(1)
        >>> pauli_layer([("h", (0,))], Clifford(target))
        [('z', 0), ('x', 1)]
    """
    n = clifford.num_qubits
    tableau = SignedTableau(n)
    for name, qubits in gates:
        tableau.apply(name, qubits)
    matrix = clifford.symplectic_matrix
    for q in range(n):
        x = sum(int(matrix[k][q]) << k for k in range(2 * n))
        z = sum(int(matrix[k][n + q]) << k for k in range(2 * n))
        if x != tableau.x[q] or z != tableau.z[q]:
            raise ValueError("the circuit does not implement the Clifford's tableau")
    flips = tableau.signs ^ sum(int(p) << k for k, p in enumerate(clifford.phase))
    # A Pauli P after a Clifford U negates the images that anticommute with it. With P = U P' U†,
    # the image of X_q anticommutes exactly when P' holds Z_q, that of Z_q when P' holds X_q; so P
    # is the product of the images of X_q for the Z_q flips and of Z_q for the X_q flips.
    low = (1 << n) - 1
    chosen = (flips >> n & low) | (flips & low) << n

    def odd(bits: int) -> bool:
        return bin(bits & chosen).count("1") % 2 == 1

    return pauli_gates([(odd(tableau.x[q]), odd(tableau.z[q])) for q in range(n)])


def pauli_gates(parts: Sequence[tuple[bool, bool]]) -> list[tuple[str, int]]:
    """The gates [(name, qubit)] of the Pauli with (X part, Z part) = parts[q] on each qubit q: x, y
    or z, nothing for the identity (a Y is X and Z up to a global phase).

        >>> pauli_gates([(True, False), (False, False), (True, True)])
        [('x', 0), ('y', 2)]
    """
    names = {(True, False): "x", (True, True): "y", (False, True): "z"}
    return [(names[part], q) for q, part in enumerate(parts) if part in names]
