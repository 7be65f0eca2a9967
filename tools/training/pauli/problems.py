"""Pauli-network problems as users bring them: a Clifford block (random, or the identity) and 4 to 64
rotations of three kinds:

- `random`: independent non-identity Paulis with random signs (most pairs anticommute);
- `commuting`: Z strings conjugated by one random Clifford (a commuting set, as in a product of
  diagonal rotations in another basis);
- `chemistry`: few-qubit Paulis of a fermionic Hamiltonian under the Jordan-Wigner map: Z, ZZ, and
  the XZ…ZX / YZ…ZY hopping strings on runs of neighbouring qubits.

A problem is (block, labels): the 2n × 2n bit block (the engine's layout) and the labels.
"""
from __future__ import annotations

import numpy as np

from .network import Network, letters_of, parse_label

KINDS = ("random", "commuting", "chemistry")


def random_clifford_block(n: int, rng: np.random.Generator, length: int | None = None) -> np.ndarray:
    """A block made of `length` random h, s and all-to-all cx gates (close to uniform for 12 n²)."""
    net = Network(np.eye(2 * n, dtype=np.uint8).reshape(-1), [])
    for _ in range(length or 12 * n * n):
        kind = rng.integers(3)
        if kind == 2 and n > 1:
            a, b = rng.choice(n, size=2, replace=False)
            net.apply(("cx", (int(a), int(b))))
        else:
            net.apply((("h", "s")[kind % 2], (int(rng.integers(n)),)))
    return net.block.copy()


def _signed(letters: str, rng: np.random.Generator) -> str:
    return ("-" if rng.random() < 0.5 else "") + letters


def random_labels(n: int, m: int, rng: np.random.Generator) -> list[str]:
    out = []
    while len(out) < m:
        letters = "".join("IXYZ"[int(v)] for v in rng.integers(4, size=n))
        if letters != "I" * n:
            out.append(_signed(letters, rng))
    return out


def commuting_labels(n: int, m: int, rng: np.random.Generator) -> list[str]:
    basis = random_clifford_block(n, rng)
    zs = [int(v) for v in rng.integers(1, 1 << n, size=m)]
    cols = np.zeros((2 * n, m), dtype=np.uint8)
    for j, zmask in enumerate(zs):
        cols[n:, j] = [(zmask >> k) & 1 for k in range(n)]
    # The block's columns are the images of the unit Paulis; a product of them is the image of the product.
    images = (basis.astype(np.int64) @ cols.astype(np.int64)) % 2
    out = []
    for j in range(m):
        out.append(_signed(letters_of(images[:, j].astype(np.uint8)), rng))
    return out


def chemistry_labels(n: int, m: int, rng: np.random.Generator) -> list[str]:
    out = []
    while len(out) < m:
        kind = rng.integers(4)
        p = ["I"] * n
        if kind == 0:
            p[rng.integers(n)] = "Z"
        elif kind == 1:
            a, b = rng.choice(n, size=2, replace=False)
            p[a] = p[b] = "Z"
        else:
            a, b = sorted(int(v) for v in rng.choice(n, size=2, replace=False))
            for k in range(a + 1, b):
                p[k] = "Z"
            end = ("X", "Y")[kind - 2]
            if rng.random() < 0.5:
                p[a], p[b] = end, end
            else:
                p[a], p[b] = ("X", "Y") if rng.random() < 0.5 else ("Y", "X")
        out.append(_signed("".join(reversed(p)), rng))
    return out


LABELS = {"random": random_labels, "commuting": commuting_labels, "chemistry": chemistry_labels}


def single_qubit_labels(n: int, count: int, rng: np.random.Generator) -> list[str]:
    """`count` signed one-qubit Paulis (X, Y or Z on a random qubit)."""
    out = []
    for _ in range(count):
        p = ["I"] * n
        p[int(rng.integers(n))] = "XYZ"[int(rng.integers(3))]
        out.append(_signed("".join(reversed(p)), rng))
    return out


def draw(n: int, rng: np.random.Generator, m: int | None = None, kind: str | None = None,
         identity_share: float = 0.15, singles: float = 0.0) -> tuple[np.ndarray, list[str]]:
    """One problem: 4 to 16 rotations six times in ten, else 17 to 64; each kind a third of the time;
    the identity block `identity_share` of the time, else a random one.

    With probability `singles` the first one to three rotations are one-qubit Paulis. The engine
    absorbs a rotation only after a cx, so a problem that starts with one holds states that no
    later step of an attempt shows (after a cx every free one-qubit rotation is gone); a policy
    that never saw them may turn that qubit round and round until the step limit."""
    if m is None:
        m = int(rng.integers(4, 17)) if rng.random() < 0.6 else int(rng.integers(17, 65))
    kind = kind or KINDS[int(rng.integers(len(KINDS)))]
    block = np.eye(2 * n, dtype=np.uint8) if rng.random() < identity_share else random_clifford_block(n, rng)
    labels = LABELS[kind](n, m, rng)
    # Drawn only when asked, so runs without it see the same problems as before.
    if singles > 0 and rng.random() < singles:
        count = min(m, int(rng.integers(1, 4)))
        labels[:count] = single_qubit_labels(n, count, rng)
    return block, labels


def as_the_helper_sends(labels: list[str]) -> list[str]:
    """The labels the package's helper gives the engine: it applies the one-qubit rotations that
    can come first (every earlier rotation they do not commute with goes first too) before the
    engine's circuit (pauli.leading_one_qubit_gates), and sends the rest in order."""
    rest: list[np.ndarray] = []
    out = []
    for label in labels:
        col, _ = parse_label(label)
        n = len(col) // 2
        one_qubit = int((col[:n] | col[n:]).sum()) == 1
        if one_qubit and not any(int((col[:n] & r[n:]).sum() + (col[n:] & r[:n]).sum()) % 2 for r in rest):
            continue
        rest.append(col)
        out.append(label)
    return out


def line(block: np.ndarray, labels: list[str], ops: list[int] | None = None) -> str:
    """The problem as pauli_eval reads it."""
    text = "".join(str(int(v)) for v in block.reshape(-1)) + " " + " ".join(labels)
    if ops is not None:
        text += " | " + " ".join(str(a) for a in ops)
    return text + "\n"
