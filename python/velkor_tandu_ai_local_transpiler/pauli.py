"""Ready-made Pauli-network synthesis from the shipped catalogue of Pauli-network policies.

    from velkor_tandu_ai_local_transpiler.pauli import pauli_synthesis
    synthesis = pauli_synthesis(["pauli_network_4q_L_4"])
    gates = synthesis.run("pauli_network_4q_L_4", 8, tableau, ["XXII", "-ZIZI"])

The catalogue (pauli_catalogue.json, beside this file; pauli_catalogue.md lists the models and
their trees) holds for each model its constructor entry (with "horizon" 6, the number of pending
rotations the network sees), its tree (a linear-function graph of the same qubit count, the tree
of the Clifford model of the same shape), its actions (h, s and sx on every qubit, then cx both
ways on every edge) and one (valid_perms, act_perms) pair per automorphism of the tree.

The tableau is the network's Clifford block: 2n × 2n bits row by row, row k the X part and row
n + k the Z part of qubit k in every column. The trained files are those in `RECOMMENDED_RUNS`.

From Qiskit objects
-------------------
`synthesize_pauli_network` takes what a user has: a list of rotations (Pauli label and angle), a
``SparsePauliOp`` or a ``PauliEvolutionGate``, and an optional Clifford to apply after them, and
returns a ``QuantumCircuit`` equal to that operator, global phase included::

    from qiskit.quantum_info import SparsePauliOp
    from velkor_tandu_ai_local_transpiler.pauli import synthesize_pauli_network
    circuit = synthesize_pauli_network([("XXII", 0.3), ("-IZZY", 1.2)], "pauli_network_4q_L_4")

What the engine's answer means, worked out from how its state changes:

* Column c of the tableau is the Pauli that the Clifford C carries X_c (c < n) or Z_{c-n} onto; the
  engine's gates g_1, g_2, … conjugate every column and every rotation, and it stops when the
  product u = g_k ⋯ g_1 takes each column back to its unit Pauli, up to sign: u = P · C† for a
  Pauli P.
* A rotation gate ("rx" | "ry" | "rz", (q, 0), (j, sign)) stands where u P_j u† = sign · σ_q, so
  exp(-iθ/2 P_j) = u† R_σ(sign · θ) u there. Read in order, the gates and the rotations are the
  circuit u · R_last ⋯ R_first = P · C† · (the rotations in input order; only commuting ones swap).
* The engine's cx(a, b) conjugates as the CNOT with control b and target a.

So the network for "rotations, then the Clifford F" is handed the tableau of C = F†, and a Pauli
layer after the gates removes P. Each Pauli in a label may carry a sign ("-XZ"); the last
character is qubit 0, as in Qiskit. A rotation by angle θ is exp(-iθ/2 P), the convention of
Qiskit's rz and of ``PauliEvolutionGate`` (time t and coefficient c give θ = 2 t c).

Qiskit is imported only by the functions that take or return its objects.
"""
from __future__ import annotations

import cmath
import math
from dataclasses import dataclass
from functools import lru_cache
from typing import TYPE_CHECKING, Any, Iterable, Sequence

from . import _catalogues, _frames
from ._cx_rewrite import graph_rewriter
from .coupling_maps import CouplingGraph
from .velkor_tandu_ai_local_transpiler_ext import PauliSynthesis

if TYPE_CHECKING:  # pragma: no cover - names for type checkers only
    from qiskit import QuantumCircuit

__all__ = ["catalogue", "model_names", "coupling_graph", "pauli_synthesis", "Rotation", "rotations_of",
           "engine_tableau", "engine_label", "merged_rotations", "leading_one_qubit_gates", "network_circuit",
           "synthesize_pauli_network", "synthesize_rotations", "step_limit", "RECOMMENDED_RUNS",
           "FRAME_RETRIES"]

# Attempts per network, for the trained models only: a model not listed is an untrained stand-in,
# and the HighLevelSynthesis plugin leaves it alone. Each is the fewest of 8, 16 and 32 attempts
# whose doubling gains less than 3% cx on average over the rows of `choose_runs` (32 when none
# does), or 8 where that number takes longer than the routed classical pipeline on the benchmark
# and 8 still gives at least 30% fewer cx than it; a network none of them finishes goes on to
# other frames (FRAME_RETRIES).
RECOMMENDED_RUNS: dict[str, int] = {
    "pauli_network_4q_T_1": 8, "pauli_network_4q_L_4": 8, "pauli_network_5q_T_4": 8, "pauli_network_5q_L_4": 8,
    "pauli_network_6q_L_3_ft": 16, "pauli_network_6q_T_1_ft": 8, "pauli_network_6q_Y_1_ft": 8,
}

# Attempts for a model not listed above (an explicit num_runs overrides both).
DEFAULT_RUNS = 16

# With the default num_runs, how many other one-qubit frames a network that no attempt finished is
# tried in (synthesize_rotations).
FRAME_RETRIES = _frames.FRAME_RETRIES


def catalogue() -> dict:
    """The catalogue as a fresh dictionary: "models_path" and the list "models".

        >>> model = catalogue()["models"][0]
        >>> model["model_info"]["model_name"], model["model_info"]["horizon"], model["coupling_map"]
        ('pauli_network_4q_L_4', '6', [[0, 1], [0, 3], [2, 3]])
    """
    return _catalogues.load("pauli_catalogue.json")


def model_names() -> list[str]:
    """The catalogue's model names, in the store's order; the trained ones are the keys of
    `RECOMMENDED_RUNS`.

        >>> model_names()[:2], set(RECOMMENDED_RUNS) <= set(model_names())
        (['pauli_network_4q_L_4', 'pauli_network_4q_T_1'], True)
    """
    return _catalogues.model_names(catalogue())


@lru_cache(maxsize=None)  # the graph is immutable, and the helpers read it on every call
def coupling_graph(name: str) -> CouplingGraph:
    """The named model's tree (KeyError for an unknown name).

        >>> g = coupling_graph("pauli_network_4q_T_1")
        >>> g.name, g.edges
        ('4qT', ((0, 3), (1, 3), (2, 3)))
    """
    for m in catalogue()["models"]:
        info = m["model_info"]
        if info["model_name"] == name:
            return CouplingGraph(info["topology"], int(info["qubits"]), tuple(tuple(e) for e in m["coupling_map"]))
    raise KeyError(f"not in the Pauli-network catalogue: {name!r}")


def pauli_synthesis(names: Iterable[str] | None = None) -> PauliSynthesis:
    """A `PauliSynthesis` holding the catalogue's models (all, or those named).

    KeyError names every requested model the catalogue does not hold; nothing is built then.

    `run(name, num_runs, tableau, rotations)` returns the network's gates; rotation j appears once, as
    a gate ("rx" | "ry" | "rz", (qubit, 0), (j, sign)), and anticommuting rotations keep their order:

        >>> name = "pauli_network_4q_L_4"
        >>> gates = pauli_synthesis([name]).run(name, 16, engine_tableau(None, 4), ["XXII", "-ZIZI"])
        >>> [extra[0] for gate, _, extra in gates if gate in ("rx", "ry", "rz")]
        [0, 1]
    """
    doc = catalogue()
    return PauliSynthesis(*_catalogues.action_model_arguments(doc, _catalogues.chosen(doc, names, "Pauli-network")))


# The helper gives an attempt on m rotations up after STEPS_BASE + STEPS_PER_ROTATION · m' steps,
# m' the power of two from m up (at most the catalogue's "default_n_steps", sized for 64). An
# attempt that cycles runs to the limit, so the limit sets what the failures of a run cost, and
# on 6 qubits half the attempts fail. The limit is about the 99th percentile of the gate counts of
# finished attempts, the largest over the seven trained files (60 networks per m, 16 attempts
# each; m = 1 … 64: 112, 121, 142, 158, 207, 282, 473 gates), and a step emits at most one gate
# besides the rotations: the longer finished attempts it cuts wander for hundreds of gates and are
# never the shortest of a run.
STEPS_BASE, STEPS_PER_ROTATION = 120, 6


def step_limit(model: str, rotations: int) -> int:
    """The step limit of the helper's engine for `rotations` rotations on `model`.

        >>> step_limit("pauli_network_6q_L_3_ft", 5), step_limit("pauli_network_6q_L_3_ft", 64)
        (168, 504)
        >>> step_limit("pauli_network_4q_L_4", 200)   # the catalogue's limit
        976
    """
    rounded = 1 << max(rotations - 1, 0).bit_length()
    return min(_catalogue_steps(model), STEPS_BASE + STEPS_PER_ROTATION * rounded)


@lru_cache(maxsize=None)
def _catalogue_steps(model: str) -> int:
    return int(_catalogues.chosen(catalogue(), [model], "Pauli-network")[0]["model_info"]["default_n_steps"])


@lru_cache(maxsize=32)
def _engine_for(model: str, steps: int) -> PauliSynthesis:
    # Immutable after construction; building it loads the network, so keep it.
    doc = catalogue()
    models = [dict(m, model_info=dict(m["model_info"], default_n_steps=str(steps)))
              for m in _catalogues.chosen(doc, [model], "Pauli-network")]
    return PauliSynthesis(*_catalogues.action_model_arguments(doc, models))


@lru_cache(maxsize=None)
def _model_qubits(model: str) -> int:
    return coupling_graph(model).num_qubits


# ---------------------------------------------------------------------------
# Rotations


@dataclass(frozen=True)
class Rotation:
    """exp(-i angle/2 · sign · P): P the Pauli with X part `x` and Z part `z` (bit k for qubit k,
    a Y sets both), sign -1 when `negative`.

        >>> Rotation(x=0b011, z=0b010, negative=True, angle=0.5).label(3)
        '-IYX'
    """
    x: int
    z: int
    negative: bool
    angle: float

    def label(self, num_qubits: int) -> str:
        """The engine's label: an optional "-", then one letter per qubit, qubit 0 last."""
        return engine_label(self.x, self.z, self.negative, num_qubits)

    def relabelled(self, new_qubit: Sequence[int]) -> "Rotation":
        """The same rotation with qubit k renamed new_qubit[k].

            >>> Rotation(0b01, 0b11, False, 1.0).relabelled([1, 0])
            Rotation(x=2, z=3, negative=False, angle=1.0)
        """
        def moved(bits: int) -> int:
            return sum(1 << new_qubit[k] for k in range(len(new_qubit)) if bits >> k & 1)
        return Rotation(moved(self.x), moved(self.z), self.negative, self.angle)


def engine_label(x: int, z: int, negative: bool, num_qubits: int) -> str:
    """The label the engine reads for the Pauli with bit masks x, z (qubit 0 is the last letter).

        >>> engine_label(0b011, 0b110, True, 3)
        '-ZYX'
    """
    letters = "".join("IXZY"[(x >> k & 1) | (z >> k & 1) << 1] for k in reversed(range(num_qubits)))
    return ("-" if negative else "") + letters


def _real_angle(value: Any) -> float:
    try:
        angle = complex(value)
    except TypeError:
        raise TypeError(f"a rotation angle must be a number, got {value!r}") from None
    if abs(angle.imag) > 1e-12 * max(1.0, abs(angle.real)) or not math.isfinite(angle.real):
        raise ValueError(f"a rotation angle must be a finite real number, got {value!r}")
    return angle.real


def _from_letters(letters: str, qubits: Sequence[int], num_qubits: int, negative: bool, angle: Any) -> Rotation:
    x = z = 0
    if len(letters) != len(qubits):
        raise ValueError(f"{len(letters)} Pauli letters for {len(qubits)} qubits")
    for letter, q in zip(letters, qubits):
        q = int(q)
        if not 0 <= q < num_qubits:
            raise ValueError(f"qubit {q} outside 0 ... {num_qubits - 1}")
        bits = {"I": (0, 0), "X": (1, 0), "Y": (1, 1), "Z": (0, 1)}.get(letter)
        if bits is None:
            raise ValueError(f"not a Pauli letter: {letter!r}")
        if (x | z) >> q & 1 and bits != (0, 0):
            raise ValueError(f"qubit {q} appears twice in one Pauli term")
        x |= bits[0] << q
        z |= bits[1] << q
    return Rotation(x, z, negative, _real_angle(angle))


def _from_label(label: str, angle: Any) -> tuple[Rotation, int]:
    """A rotation and its qubit count from a label such as "-XIZ" (qubit 0 last; sign "+" or "-")."""
    if not isinstance(label, str):
        raise TypeError(f"a Pauli label is a string, got {type(label).__name__}")
    body = label[1:] if label[:1] in "+-" and label else label
    negative = label.startswith("-")
    if any(c not in "IXYZ" for c in body):
        raise ValueError(f"not a Pauli label (an optional sign, then I, X, Y, Z): {label!r}")
    n = len(body)
    return _from_letters(body[::-1], range(n), n, negative, angle), n


def rotations_of(operator: Any, time: float = 1.0) -> tuple[list[Rotation], int, float]:
    """(rotations in the order they act, qubit count, global phase) of what a user has:

    * a list of (label, angle) pairs: exp(-i angle/2 · P) for each, the first acting first;
    * a ``SparsePauliOp`` H with real coefficients: exp(-i time c_j P_j) for each term, in term
      order (for commuting terms this is exp(-i time H));
    * a ``PauliEvolutionGate``: the rotations of its own product formula (Lie-Trotter or
      Suzuki-Trotter, any number of steps), i.e. exactly the operator of Qiskit's definition of
      the gate, which for commuting terms is the gate's matrix exp(-i t H).

    Terms that are the identity contribute only a global phase (returned, in radians). A complex
    coefficient, a parameter, a label with other letters or a projector term raise ValueError
    (TypeError for objects of other kinds).

        >>> rotations, n, phase = rotations_of([("XZ", 0.5), ("-II", 0.2)])
        >>> rotations, n, round(phase, 3)
        ([Rotation(x=2, z=1, negative=False, angle=0.5)], 2, 0.1)
    """
    kind = type(operator).__name__
    if kind == "PauliEvolutionGate":
        return _rotations_of_evolution(operator)
    if kind == "SparsePauliOp":
        terms = []
        n = operator.num_qubits
        for pauli, coefficient in zip(operator.paulis, operator.coeffs):
            # a Pauli of the list may carry a phase (-i)^q of its own
            try:
                c = complex(coefficient) * (-1j) ** int(pauli.phase)
            except TypeError:
                raise TypeError(f"a coefficient must be a number, got {coefficient!r}") from None
            terms.append((pauli.to_label().lstrip("-i"), 2.0 * _real_angle(time) * c))
        return _collect(terms, n)
    if isinstance(operator, (str, bytes)) or not hasattr(operator, "__iter__"):
        raise TypeError(f"expected a list of (label, angle) pairs, a SparsePauliOp or a PauliEvolutionGate, got {kind}")
    return _collect(list(operator), None)


def _collect(terms: list, num_qubits: int | None) -> tuple[list[Rotation], int, float]:
    rotations: list[Rotation] = []
    phase = 0.0
    n = num_qubits
    for term in terms:
        try:
            label, angle = term
        except (TypeError, ValueError):
            raise TypeError(f"a rotation is a (label, angle) pair, got {term!r}") from None
        rotation, width = _from_label(label, angle)
        if n is None:
            n = width
        elif width != n:
            raise ValueError(f"the labels act on different numbers of qubits ({n} and {width})")
        phase = _add(rotations, rotation, phase)
    if n is None:
        raise ValueError("no rotation given: the qubit count is unknown")
    return rotations, n, phase


def _add(rotations: list[Rotation], rotation: Rotation, phase: float) -> float:
    """Append a rotation; an identity term is the phase exp(-i sign angle / 2) instead."""
    if rotation.x | rotation.z:
        rotations.append(rotation)
        return phase
    return phase - (-1 if rotation.negative else 1) * rotation.angle / 2


def _rotations_of_evolution(gate: Any) -> tuple[list[Rotation], int, float]:
    from qiskit.synthesis.evolution import QDrift, SuzukiTrotter

    synthesis = gate.synthesis
    # Only product formulas whose own circuit is a plain sequence of exact Pauli rotations: QDrift
    # samples a new sequence every time, and a custom atomic evolution may approximate.
    if not isinstance(synthesis, SuzukiTrotter) or isinstance(synthesis, QDrift) \
            or getattr(synthesis, "_atomic_evolution", None) is not None:
        raise ValueError(f"the gate's synthesis {type(synthesis).__name__} is not a plain product formula")
    n = gate.num_qubits
    rotations: list[Rotation] = []
    phase = 0.0
    for letters, qubits, angle in synthesis.expand(gate):
        phase = _add(rotations, _from_letters(letters, qubits, n, False, angle), phase)
    return rotations, n, phase


# ---------------------------------------------------------------------------
# The engine's problem and its answer


def engine_tableau(final_clifford: Any, num_qubits: int) -> bytes:
    """The tableau the engine needs for "the rotations, then `final_clifford`" (None: identity): the
    2n × 2n bits of C = final_clifford†, row by row, column c the Pauli that C carries X_c
    (c < n) or Z_{c-n} onto (rows 0 ... n-1 its X part, n ... 2n-1 its Z part).

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> h = QuantumCircuit(1); _ = h.h(0)
        >>> list(engine_tableau(None, 1)), list(engine_tableau(Clifford(h), 1))
        ([1, 0, 0, 1], [0, 1, 1, 0])
    """
    side = 2 * num_qubits
    if final_clifford is None:
        return bytes(int(r == c) for r in range(side) for c in range(side))
    from .clifford import clifford_as_qiskit

    target = clifford_as_qiskit(final_clifford)
    if target.num_qubits != num_qubits:
        raise ValueError(f"the final Clifford acts on {target.num_qubits} qubits, the rotations on {num_qubits}")
    # Row c of Qiskit's symplectic matrix S is the image of generator c, X part then Z part. C's
    # is the inverse, Ω Sᵀ Ω with Ω swapping the X and Z halves, so entry (r, c) of the engine's
    # tableau, C's (c, r), is S's with both indices moved by n: no Clifford inverse needed.
    import numpy as np

    moved = np.roll(np.asarray(target.symplectic_matrix, dtype=np.uint8), (num_qubits, num_qubits), axis=(0, 1))
    return moved.tobytes()


_AXES = {"rx": (1, 0), "ry": (1, 1), "rz": (0, 1)}


class _Tracker:
    """The rotations as the engine's gates conjugate them, each (-i)^q Z^z X^x, kept as bit planes
    (bit j of a plane for rotation j) so that a gate costs a few integer operations whatever the
    number of rotations: ``x[k]`` / ``z[k]`` whether the X / Z part holds qubit k, ``low`` / ``high``
    the two bits of the exponent q. Used to check each rotation gate against what it must be."""

    def __init__(self, rotations: Sequence[Rotation], num_qubits: int) -> None:
        self.x = [sum((r.x >> k & 1) << j for j, r in enumerate(rotations)) for k in range(num_qubits)]
        self.z = [sum((r.z >> k & 1) << j for j, r in enumerate(rotations)) for k in range(num_qubits)]
        phases = [(2 * r.negative + bin(r.x & r.z).count("1")) % 4 for r in rotations]
        self.low = sum((q & 1) << j for j, q in enumerate(phases))
        self.high = sum((q >> 1) << j for j, q in enumerate(phases))

    def apply(self, name: str, a: int, b: int) -> None:
        x, z = self.x, self.z
        if name == "h":  # q += 2 where both parts hold a; the parts swap there
            self.high ^= x[a] & z[a]
            x[a], z[a] = z[a], x[a]
        elif name == "s":  # q += 1 where the X part holds a; Z picks up X there
            self.high ^= self.low & x[a]
            self.low ^= x[a]
            z[a] ^= x[a]
        elif name == "sx":
            for step in ("h", "s", "h"):
                self.apply(step, a, b)
        else:  # cx(a, b): row a ^= row b of the X part, row b ^= row a of the Z part
            x[a] ^= x[b]
            z[b] ^= z[a]

    def pauli(self, j: int) -> tuple[int, int, int]:
        """(X mask, Z mask, q) of rotation j now."""
        x = sum((plane >> j & 1) << k for k, plane in enumerate(self.x))
        z = sum((plane >> j & 1) << k for k, plane in enumerate(self.z))
        return x, z, (self.low >> j & 1) | (self.high >> j & 1) << 1

    def reads(self, j: int, qubit: int, axis: str, sign: int) -> bool:
        """Whether rotation j is now sign · σ_axis on `qubit` alone."""
        bx, bz = _AXES[axis]
        x, z, phase = self.pauli(j)
        if x != bx << qubit or z != bz << qubit:
            return False
        return (-1 if (phase - bin(x & z).count("1")) % 4 == 2 else 1) == sign


def _anticommute(p: Rotation, q: Rotation) -> bool:
    return bin(p.x & q.z ^ p.z & q.x).count("1") % 2 == 1


def merged_rotations(rotations: Sequence[Rotation]) -> list[Rotation]:
    """The rotations with each one folded into an earlier rotation of the same Pauli when every
    rotation between the two commutes with it: exp(-ia/2 P) · exp(-ib/2 P) = exp(-i(a + b)/2 P),
    and commuting rotations may change places. The operator is unchanged; the network gets
    shorter (a policy never sees the same Pauli twice at its front).

        >>> merged_rotations([Rotation(1, 0, False, 0.5), Rotation(0, 2, False, 0.1), Rotation(1, 0, True, 0.2)])
        [Rotation(x=1, z=0, negative=False, angle=0.3), Rotation(x=0, z=2, negative=False, angle=0.1)]
    """
    out: list[Rotation] = []
    for rotation in rotations:
        for k in range(len(out) - 1, -1, -1):
            earlier = out[k]
            if (earlier.x, earlier.z) == (rotation.x, rotation.z):
                sign = -1.0 if earlier.negative != rotation.negative else 1.0
                out[k] = Rotation(earlier.x, earlier.z, earlier.negative, earlier.angle + sign * rotation.angle)
                break
            if _anticommute(earlier, rotation):
                out.append(rotation)
                break
        else:
            out.append(rotation)
    return out


def network_circuit(gates: Sequence[Sequence[Any]], rotations: Sequence[Rotation], num_qubits: int,
                    final_clifford: Any = None, global_phase: float = 0.0) -> "QuantumCircuit":
    """The Qiskit circuit of the engine's answer for `rotations` then `final_clifford`: its gates with
    the angles put back (each rotation gate's sign multiplies its angle), then the Pauli layer
    the engine leaves, with the global phase that makes the circuit equal to the input's operator
    (times exp(i global_phase)).

    The answer is checked first: every rotation exactly once, as the signed one-qubit Pauli it has
    become at that point; anticommuting rotations in input order; the Clifford part equal to the
    final Clifford up to Paulis. A failed check raises ValueError.

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Operator
        >>> name, rotations = "pauli_network_4q_L_4", [Rotation(0b1100, 0, False, 0.3)]   # XX on qubits 2, 3
        >>> gates = pauli_synthesis([name]).run(name, 16, engine_tableau(None, 4), ["XXII"])
        >>> reference = QuantumCircuit(4); _ = reference.rxx(0.3, 2, 3)
        >>> Operator(network_circuit(gates, rotations, 4)) == Operator(reference)
        True
    """
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    from ._phases import zero_state, zero_state_of
    from ._signed_tableau import pauli_layer
    from .clifford import clifford_as_qiskit

    n = num_qubits
    tracker = _Tracker(rotations, n)
    emitted: dict[int, int] = {}
    # (name, qubits, angle) in circuit order; the Clifford part is the same without the rotations
    steps: list[tuple[str, tuple[int, ...], float | None]] = []
    clifford_part: list[tuple[str, tuple[int, ...]]] = []
    for gate in gates:
        name, (q0, q1), (index, sign) = gate[0], gate[1], gate[2]
        q0, q1, index, sign = int(q0), int(q1), int(index), int(sign)
        if name in ("h", "s", "sx", "cx"):
            if not (0 <= q0 < n and (name != "cx" or (0 <= q1 < n and q1 != q0))):
                raise ValueError(f"gate {tuple(gate)!r} outside {n} qubits")
            tracker.apply(name, q0, q1)
            # the engine's cx(a, b) is the CNOT with control b and target a
            qubits = (q1, q0) if name == "cx" else (q0,)
            steps.append((name, qubits, None))
            clifford_part.append((name, qubits))
        elif name in _AXES:
            if not (0 <= index < len(rotations)) or index in emitted or not 0 <= q0 < n \
                    or not tracker.reads(index, q0, name, sign):
                raise ValueError(f"rotation gate {tuple(gate)!r} does not apply its rotation there")
            emitted[index] = len(emitted)
            steps.append((name, (q0,), sign * rotations[index].angle))
        else:
            raise ValueError(f"not a Pauli-network gate: {name!r}")
    if len(emitted) != len(rotations):
        raise ValueError(f"{len(rotations) - len(emitted)} of {len(rotations)} rotations were not applied")
    for i, ri in enumerate(rotations):
        for j in range(i):
            if emitted[j] > emitted[i] and _anticommute(ri, rotations[j]):
                raise ValueError(f"rotation {i} was applied before rotation {j}, which it does not commute with")
    target = Clifford(QuantumCircuit(n)) if final_clifford is None else clifford_as_qiskit(final_clifford)
    for name, q in pauli_layer(clifford_part, target):
        steps.append((name, (q,), None))
        clifford_part.append((name, (q,)))
    # The Clifford part is now the final Clifford up to a global phase; that phase is read from
    # one amplitude of both applied to |0…0⟩ (Qiskit's operator of a Clifford is that of its
    # own circuit, to_circuit).
    got = zero_state_of(clifford_part, n)
    if final_clifford is None:
        global_phase -= cmath.phase(got[0])
    else:
        want = zero_state(target.to_circuit())
        k = int(abs(want).argmax())
        global_phase -= cmath.phase(got[k] / want[k])
    circuit = QuantumCircuit(n, global_phase=global_phase)
    for name, on, angle in steps:
        if angle is None:
            getattr(circuit, name)(*on)
        else:
            getattr(circuit, name)(angle, *on)
    return circuit


def synthesize_pauli_network(rotations: Any, model: str, final_clifford: Any = None, num_runs: int | None = None,
                             synthesis: Any = None, time: float = 1.0, *, rewrite: bool = True) -> "QuantumCircuit":
    """A circuit equal to the rotations followed by `final_clifford`, global phase included.

    `rotations` is a list of (label, angle) pairs (label as in Qiskit: an optional sign, qubit 0
    last; the rotation exp(-i angle/2 · P)), a ``SparsePauliOp`` (each term exp(-i time c P), in
    term order) or a ``PauliEvolutionGate`` (the rotations of its product formula); see
    `rotations_of`. Rotations that do not commute keep their order; commuting ones may be
    reordered, which leaves the operator unchanged. `final_clifford` is a Qiskit ``Clifford`` or a
    stim ``Tableau`` (None: the identity; a Clifford's global phase is taken as that of Qiskit's
    ``Operator`` of it).

    The circuit has h, s, sx and cx gates on the model's tree, rx, ry and rz rotations, then a
    layer of x, y and z gates, and ``Operator(circuit) == Operator(input)``. num_runs defaults to
    the model's recommended attempts; when none of them finishes, the same network is tried in up to
    `FRAME_RETRIES` random one-qubit Clifford frames (h / s gates first, no cx), as many attempts
    each, since a policy that cycles on a network mostly does not on its other views. The helper's
    engine gives an attempt up after `step_limit` steps for the network's size. `synthesis` may be
    an engine already holding the model (used as it is; any object with the `PauliSynthesis.run`
    signature). With `rewrite` (the default) the cx gates are then rewritten locally
    (`_cx_rewrite`: every block of them that commutes together onto at most four connected qubits,
    between the other gates on those qubits, becomes a shortest CX circuit for its matrix).

    Raises KeyError for a model not in the catalogue, ValueError for a qubit count other than the
    model's or input that is not a Pauli network (complex coefficients, parameters), and the
    engine's RuntimeError when no attempt finished.

        >>> from qiskit.circuit.library import PauliEvolutionGate
        >>> from qiskit.quantum_info import Operator, SparsePauliOp
        >>> gate = PauliEvolutionGate(SparsePauliOp(["XXII", "IZZY"], [0.3, -0.5]), time=0.7)
        >>> circuit = synthesize_pauli_network(gate, "pauli_network_4q_L_4")
        >>> Operator(circuit) == Operator(gate.definition)   # the gate's product formula
        True
    """
    terms, n, phase = rotations_of(rotations, time)
    width = _model_qubits(model)
    if n != width:
        raise ValueError(f"{model} synthesizes networks on {width} qubits, got {n}")
    return synthesize_rotations(terms, n, model, final_clifford, num_runs, synthesis, phase, rewrite=rewrite)


def synthesize_rotations(terms: Sequence[Rotation], n: int, model: str, final_clifford: Any = None,
                         num_runs: int | None = None, synthesis: Any = None, global_phase: float = 0.0,
                         *, rewrite: bool = True) -> "QuantumCircuit":
    """`synthesize_pauli_network` for rotations already converted (`rotations_of`), in the model's
    qubit numbering; the circuit's operator is exp(i global_phase) times theirs. Rotations of the
    same Pauli are merged first where they may meet (`merged_rotations`), and one-qubit rotations
    that can come first are applied before the engine's circuit (`leading_one_qubit_gates`);
    `rewrite` as there.

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Operator
        >>> twice = [Rotation(0b0011, 0, False, 0.5), Rotation(0b0011, 0, False, 0.25)]   # XX on qubits 0, 1
        >>> circuit = synthesize_rotations(twice, 4, "pauli_network_4q_T_1")
        >>> reference = QuantumCircuit(4); _ = reference.rxx(0.75, 0, 1)
        >>> Operator(circuit) == Operator(reference), sum(circuit.count_ops().get(r, 0) for r in ("rx", "ry", "rz"))
        (True, 1)
    """
    terms = merged_rotations(terms)
    runs = RECOMMENDED_RUNS.get(model, DEFAULT_RUNS) if num_runs is None else int(num_runs)
    first, rest = leading_one_qubit_gates(terms)
    engine = synthesis if synthesis is not None else _engine_for(model, step_limit(model, len(rest)))
    try:
        gates = engine.run(model, runs, engine_tableau(final_clifford, n), [terms[i].label(n) for i in rest])
    except RuntimeError:
        if num_runs is not None:
            raise
        gates = _in_other_frames(engine, model, runs, [terms[i] for i in rest], n, final_clifford)
    # The engine numbers the rotations it was given; the circuit check numbers all of them (an
    # index outside the engine's list stays invalid, and the check refuses it).
    gates = first + [(g[0], g[1], (rest[g[2][0]] if 0 <= g[2][0] < len(rest) else -1, g[2][1]))
                     if g[0] in _AXES else g for g in gates]
    if rewrite:
        gates = graph_rewriter(coupling_graph(model)).rewrite_engine_gates(gates)
    return network_circuit(gates, terms, n, final_clifford, global_phase)


def _in_other_frames(engine: Any, model: str, runs: int, terms: Sequence[Rotation], n: int,
                     final_clifford: Any) -> list[tuple]:
    """The engine's gates for `terms` then `final_clifford`, found in a random one-qubit Clifford
    frame D (`_frames`): D's h / s gates, then the engine's answer for the rotations D P D† and the
    final Clifford C D†."""
    from .clifford import clifford_as_qiskit

    def solve(frame: list[tuple[str, int]]) -> list[tuple]:
        tracker = _Tracker(terms, n)
        for name, q in frame:
            tracker.apply(name, q, 0)
        labels = [engine_label(x, z, (phase - bin(x & z).count("1")) % 4 == 2, n)
                  for x, z, phase in map(tracker.pauli, range(len(terms)))]
        rest = _frames.frame_inverse(frame, n)
        if final_clifford is not None:
            rest = rest.compose(clifford_as_qiskit(final_clifford))
        gates = list(engine.run(model, runs, engine_tableau(rest, n), labels))
        return _frames.frame_gates(frame) + gates

    return _frames.in_other_frames(solve, n)


def leading_one_qubit_gates(terms: Sequence[Rotation]) -> tuple[list[tuple], list[int]]:
    """The rotation gates of the one-qubit rotations that can come first (every earlier rotation
    they do not commute with comes first too), and the indices of the others.

    The engine absorbs a rotation only after a cx, so a network that starts with a one-qubit
    rotation shows the policy a state it meets nowhere else; such a rotation is simply applied
    before the rest.

        >>> x0, xx, z1 = Rotation(0b01, 0, True, 0.1), Rotation(0b11, 0, False, 0.2), Rotation(0, 0b10, False, 0.3)
        >>> leading_one_qubit_gates([x0, xx, z1])   # z1 waits for xx
        ([('rx', (0, 0), (0, -1))], [1, 2])
    """
    first: list[tuple] = []
    rest: list[int] = []
    for i, t in enumerate(terms):
        support = t.x | t.z
        if support & (support - 1) == 0 and not any(_anticommute(t, terms[j]) for j in rest):
            axis = "ry" if t.x and t.z else ("rx" if t.x else "rz")
            first.append((axis, (support.bit_length() - 1, 0), (i, -1 if t.negative else 1)))
        else:
            rest.append(i)
    return first, rest
