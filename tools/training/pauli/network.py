"""The engine's Pauli-network state in numpy, for the teacher and the training rows: one problem at
a time, with the same gates, absorption order, rotation signs and observation as the engine.

The Clifford block is 2n × 2n bits (row k the X bit of qubit k, row n + k its Z bit, in every
column); rotation j is a column of the same kind with its phase exponent q of (−i)^q · Z^z · X^x.
A gate combines whole rows of the block and of every rotation (absorbed ones too, so their signs
stay right). Rotation j waits for every earlier pending rotation that anticommutes with it; a
front rotation that acts on one qubit is absorbed after a cx, pass after pass, in the order of the
engine's node list (removal moves the last node into the freed position).
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

import numpy as np

Op = tuple[str, tuple[int, ...]]
_COEFF = {"": 0, "+": 0, "1": 0, "+1": 0, "-": 2, "-1": 2, "i": 3, "+i": 3, "j": 3, "+j": 3, "-i": 1, "-j": 1}


def parse_label(label: str) -> tuple[np.ndarray, int]:
    """(column of 2n bits, phase exponent) of a label such as "-iXZY" (its last letter is qubit 0)."""
    letters = label.lstrip("+-ij1")
    coeff = label[:len(label) - len(letters)]
    if coeff not in _COEFF or any(ch not in "IXYZ" for ch in letters):
        raise ValueError(f"not a Pauli label: {label!r}")
    n = len(letters)
    col = np.zeros(2 * n, dtype=np.uint8)
    for k in range(n):
        ch = letters[n - 1 - k]
        col[k] = ch in "XY"
        col[n + k] = ch in "YZ"
    return col, (_COEFF[coeff] + letters.count("Y")) % 4


def letters_of(col: np.ndarray) -> str:
    """The letters of a column (qubit 0 last)."""
    n = len(col) // 2
    return "".join("IXZY"[int(col[k]) + 2 * int(col[n + k])] for k in reversed(range(n)))


def label_of(col: np.ndarray, phase: int = 0) -> str:
    """The label of a column with phase exponent `phase` (±; an imaginary coefficient is refused)."""
    letters = letters_of(col)
    coeff = (phase - letters.count("Y")) % 4
    if coeff % 2:
        raise ValueError("an imaginary coefficient is not a rotation")
    return ("-" if coeff == 2 else "") + letters


@dataclass(frozen=True)
class Hit:
    """One absorbed rotation: its qubit, axis (0 X, 1 Y, 2 Z), index and sign."""
    qubit: int
    axis: int
    rotation: int
    sign: int


class Network:
    """One Pauli-network problem as the engine holds it."""

    def __init__(self, tableau: Sequence[int] | np.ndarray, labels: Sequence[str]):
        tableau = np.asarray(tableau, dtype=np.uint8).reshape(-1)
        side = int(np.sqrt(len(tableau)))
        self.n = n = side // 2
        if len(tableau) != 4 * n * n:
            raise ValueError(f"a tableau of {len(tableau)} bits is not (2n)²")
        self.block = tableau.reshape(2 * n, 2 * n).copy()
        m = len(labels)
        self.paulis = np.zeros((2 * n, m), dtype=np.uint8)
        self.phase = np.zeros(m, dtype=np.int64)
        for j, label in enumerate(labels):
            col, ph = parse_label(label)
            if len(col) != 2 * n:
                raise ValueError(f"label {label!r} is not on {n} qubits")
            self.paulis[:, j], self.phase[j] = col, ph
        x, z = self.paulis[:n].astype(np.int64), self.paulis[n:].astype(np.int64)
        # waits[i, j] (j < i): rotation i waits for rotation j (they anticommute).
        self.waits = np.tril((x.T @ z + z.T @ x) % 2 == 1, -1)
        self.pending = np.ones(m, dtype=bool)
        self.nodes = list(range(m))  # the engine's node list, rotation indices

    @property
    def m(self) -> int:
        return self.paulis.shape[1]

    def copy(self) -> "Network":
        other = object.__new__(Network)
        other.n, other.block, other.paulis = self.n, self.block.copy(), self.paulis.copy()
        other.phase, other.waits, other.pending = self.phase.copy(), self.waits, self.pending.copy()
        other.nodes = list(self.nodes)
        return other

    # ------------------------------------------------------------------ gates

    def _h(self, q: int) -> None:
        n = self.n
        self.phase = (self.phase + 2 * (self.paulis[q] & self.paulis[n + q])) % 4
        for mat in (self.block, self.paulis):
            mat[[q, n + q]] = mat[[n + q, q]]

    def apply(self, op: Op) -> None:
        """Conjugates the block and every rotation by one gate (the engine's `apply_op`)."""
        name, q = op
        n = self.n
        if name == "h":
            self._h(q[0])
        elif name == "s":
            self.phase = (self.phase + self.paulis[q[0]]) % 4
            for mat in (self.block, self.paulis):
                mat[n + q[0]] ^= mat[q[0]]
        elif name == "sx":
            self._h(q[0])
            self.apply(("s", q))
            self._h(q[0])
        elif name == "cx":
            a, b = q
            for mat in (self.block, self.paulis):
                mat[a] ^= mat[b]
                mat[n + b] ^= mat[n + a]
        else:
            raise ValueError(f"not a network gate: {name!r}")

    def sign(self, j: int) -> int:
        n = self.n
        y = int((self.paulis[:n, j] & self.paulis[n:, j]).sum())
        return -1 if (int(self.phase[j]) - y) % 4 == 2 else 1

    def weight(self, j: int) -> int:
        n = self.n
        return int((self.paulis[:n, j] | self.paulis[n:, j]).sum())

    def support(self, j: int) -> int:
        """The qubits rotation j acts on, as a bit mask."""
        n = self.n
        on = self.paulis[:n, j] | self.paulis[n:, j]
        return int((on.astype(np.int64) << np.arange(n)).sum())

    def front(self) -> list[int]:
        """Pending rotations that wait for no pending rotation, in node-list order."""
        return [r for r in self.nodes if not (self.waits[r] & self.pending).any()]

    def absorb(self) -> list[Hit]:
        """The engine's `absorb_rotations`: passes over the front until one absorbs nothing."""
        hits: list[Hit] = []
        n = self.n
        while True:
            noted = []
            for pos, r in enumerate(self.nodes):
                if (self.waits[r] & self.pending).any() or self.weight(r) >= 2:
                    continue
                col = self.paulis[:, r]
                on = np.flatnonzero(col[:n] | col[n:])
                if on.size == 0:
                    raise ValueError(f"rotation {r} acts on no qubit")
                k = int(on[0])
                axis = 0 if not col[n + k] else (1 if col[k] else 2)
                hits.append(Hit(k, axis, r, 0))
                noted.append(pos)
            if not noted:
                break
            for pos in sorted(noted, reverse=True):
                self.pending[self.nodes[pos]] = False
                last = self.nodes.pop()
                if pos < len(self.nodes):
                    self.nodes[pos] = last
        return [Hit(h.qubit, h.axis, h.rotation, self.sign(h.rotation)) for h in hits]

    def step(self, op: Op) -> list[Hit]:
        """One step of an attempt: the gate, then after a cx the absorption."""
        self.apply(op)
        return self.absorb() if op[0] == "cx" else []

    def clifford_done(self) -> bool:
        return bool((self.block == np.eye(2 * self.n, dtype=np.uint8)).all())

    def done(self) -> bool:
        return not self.pending.any() and self.clifford_done()

    # ------------------------------------------------------------------ what the policy sees

    def pending_indices(self, horizon: int) -> np.ndarray:
        return np.flatnonzero(self.pending)[:horizon]

    def view(self, horizon: int, perm: Sequence[int] | None = None) -> np.ndarray:
        """The 2n × (2n + horizon) observation through the qubit relabelling `perm`."""
        n = self.n
        shown = self.pending_indices(horizon)
        o = np.zeros((2 * n, 2 * n + horizon), dtype=np.uint8)
        o[:, :2 * n] = self.block
        o[:, 2 * n:2 * n + len(shown)] = self.paulis[:, shown]
        if perm is None:
            return o
        source = np.concatenate([np.asarray(perm[:n]), n + np.asarray(perm[:n])])
        f = o[source]
        f[:, :2 * n] = f[:, source]
        return f

    def positions(self, horizon: int, perm: Sequence[int] | None = None) -> np.ndarray:
        """The active input positions of the observation, in increasing order."""
        return np.flatnonzero(self.view(horizon, perm).reshape(-1))


def replay(tableau, labels: Sequence[str], ops: Sequence[Op]) -> tuple[Network, list]:
    """The network after `ops` from the problem, and the gate tuples an attempt with those ops emits."""
    net = Network(tableau, labels)
    gates: list = []
    for op in ops:
        hits = net.step(op)
        name, q = op
        gates.append((name, (q[0], q[1] if len(q) > 1 else 0), (0, 0)))
        gates += [(("rx", "ry", "rz")[h.axis], (h.qubit, 0), (h.rotation, h.sign)) for h in hits]
    return net, gates
