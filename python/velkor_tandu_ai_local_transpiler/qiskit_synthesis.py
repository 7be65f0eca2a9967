"""Synthesis plugins for Qiskit's ``HighLevelSynthesis``: permutations, linear functions,
Cliffords and Pauli evolutions.

Registered under the "qiskit.synthesis" entry points as ``permutation.policy``,
``linear_function.policy``, ``clifford.policy`` and ``PauliEvolution.policy``, so an
``HLSConfig`` can name them::

    from qiskit.transpiler.passes import HighLevelSynthesis, HLSConfig
    config = HLSConfig(permutation=["policy"], linear_function=[("policy", {"num_runs": 8})],
                       clifford=["policy", "default"], PauliEvolution=["policy", "default"])
    HighLevelSynthesis(hls_config=config, coupling_map=cmap, use_qubit_indices=True)

Each plugin looks for a model whose coupling graph can be laid on the block's
device qubits with every model edge on a device edge (`model_matching`), moves the
block into the model's numbering, runs the engine and moves the gates back. The
answer is checked before it is returned; a block that no model fits, an engine that
finds nothing, or an answer that does not reproduce the block gives ``None``, and
Qiskit goes on to its next method. Permutations and linear functions carry no
phase, so there is none to repair; the Clifford and Pauli-network engines ignore
signs, and their plugins add the Pauli layer and global phase that make the
circuit's operator equal to Qiskit's operator of the block.

Before layout (``qubits`` is None) and without a coupling map every pair of
qubits counts as joined, and the first model of the block's size serves.
"""
from __future__ import annotations

import functools

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPlugin

from . import clifford, linear_function, model_matching, pauli
from ._phases import phase_against

__all__ = ["PermutationPolicySynthesis", "LinearFunctionPolicySynthesis", "CliffordPolicySynthesis",
           "PauliEvolutionPolicySynthesis", "PERMUTATION_RUNS", "block_edges"]

#: Attempts per permutation block (best of them wins); the HLSConfig option num_runs overrides it.
PERMUTATION_RUNS = 16

def block_edges(coupling_map, target, qubits):
    """The device edges the plugins may use for a block: a set of undirected pairs, or None for "all".

    None when synthesis runs before layout (no ``qubits``) or without a device.

        >>> from qiskit.transpiler import CouplingMap
        >>> sorted(block_edges(CouplingMap.from_line(3), None, [0, 1, 2]))
        [(0, 1), (1, 2)]
    """
    if qubits is None:
        return None
    if target is not None and coupling_map is None:
        coupling_map = target.build_coupling_map()
    if coupling_map is None:
        return None
    return _edges_of_map(coupling_map)


def _edges_of_map(coupling_map):
    # A CouplingMap is mutable, so key the cache on its edges rather than the object.
    return _edge_set(tuple(coupling_map.get_edges()))


@functools.lru_cache(maxsize=16)
def _edge_set(edges):
    return model_matching.device_edges(edges)


@functools.lru_cache(maxsize=1)
def _permutation_engine():
    # Built on first use in each process; plugins hold no engine, so they pickle as they are.
    from .permutation import permutation_synthesis
    return permutation_synthesis()


@functools.lru_cache(maxsize=8)
def _clifford_engine(model):
    # One engine per model and process, as for the other families.
    return clifford.clifford_synthesis([model])


class PermutationPolicySynthesis(HighLevelSynthesisPlugin):
    """``PermutationGate`` into swaps on the device's edges by a trained permutation policy.

    Serves blocks of exactly a model's size (8, 12, 27 or 33 qubits) whose device
    qubits hold that model's graph: the 8-qubit line, the 12-qubit ring, the two
    heavy-hex patches. Option ``num_runs`` (default `PERMUTATION_RUNS`).

    Example::

        >>> from qiskit.circuit.library import PermutationGate
        >>> from qiskit.quantum_info import Operator
        >>> from qiskit.transpiler import CouplingMap
        >>> gate = PermutationGate([1, 2, 3, 4, 5, 6, 7, 0])
        >>> qc = PermutationPolicySynthesis().run(gate, CouplingMap.from_line(8), None, list(range(8)))
        >>> set(qc.count_ops()) == {"swap"} and Operator(qc) == Operator(gate)
        True
    """

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        """A swap circuit equal to the permutation, or None."""
        pattern = [int(v) for v in high_level_object.pattern]
        n = len(pattern)
        block = list(qubits) if qubits is not None else list(range(n))
        if len(block) != n:
            return None
        runs = int(options.get("num_runs", PERMUTATION_RUNS))
        edges = block_edges(coupling_map, target, qubits)
        for match in model_matching.matches(model_matching.permutation_family(), edges, block):
            order = match.local_order(block)  # model qubit -> block position
            to_model = {local: m for m, local in enumerate(order)}
            data = [to_model[pattern[order[m]]] for m in range(n)]
            try:
                swaps = _permutation_engine().run(match.key, runs, data)
            except RuntimeError:
                continue
            circuit = QuantumCircuit(n)
            for x, y in swaps:
                circuit.swap(order[x], order[y])
            if _permutation_of(circuit) == pattern:
                return circuit
        return None


class LinearFunctionPolicySynthesis(HighLevelSynthesisPlugin):
    """``LinearFunction`` into CX gates on the device's edges by a trained linear-function policy.

    Serves blocks of 3 to 9 qubits whose device qubits hold one of the 29 model
    trees (a spanning tree of the block); models without a trained policy are left
    out (`linear_function.TRAINED`). Attempts per block: `linear_function.recommended_runs`,
    or the option ``num_runs``, shared out over the matrix, its transpose, inverse and inverse
    transpose, the shortest answers then rewritten locally (`linear_function.reduction_gates`).

    Example::

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.circuit.library import LinearFunction
        >>> from qiskit.transpiler import CouplingMap
        >>> qc = QuantumCircuit(3); _ = qc.cx(0, 1); _ = qc.cx(1, 2)
        >>> out = LinearFunctionPolicySynthesis().run(LinearFunction(qc), CouplingMap.from_line(3), None, [0, 1, 2])
        >>> out is None or bool(LinearFunction(out) == LinearFunction(qc))
        True
    """

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        """A CX circuit equal to the linear function, or None."""
        matrix = np.asarray(high_level_object.linear, dtype=bool)
        n = matrix.shape[0]
        block = list(qubits) if qubits is not None else list(range(n))
        if len(block) != n:
            return None
        override = options.get("num_runs")
        edges = block_edges(coupling_map, target, qubits)
        for match in model_matching.matches(model_matching.linear_function_family(), edges, block):
            if match.key not in linear_function.TRAINED:
                continue
            runs = linear_function.recommended_runs(match.key) if override is None else int(override)
            order = list(match.local_order(block))
            in_model = matrix[np.ix_(order, order)]
            try:
                gates = linear_function.reduction_gates(in_model, match.key, runs)
            except RuntimeError:
                continue
            # The engine lists the row operations that take the matrix to the identity; the
            # circuit applying them in reverse order builds the matrix from the identity.
            circuit = QuantumCircuit(n)
            for c, t in reversed(gates):
                circuit.cx(order[c], order[t])
            # A stand-in policy can wander for thousands of gates before it lands; 2 n² CXs
            # is above what any sensible method needs on a tree of n qubits.
            if len(gates) <= 2 * n * n and np.array_equal(_linear_of(circuit), matrix):
                return circuit
        return None


class CliffordPolicySynthesis(HighLevelSynthesisPlugin):
    """A ``Clifford`` into h, s and cx gates on the device's edges by a trained Clifford policy,
    then a layer of Pauli gates.

    Serves blocks whose device qubits hold, as a spanning tree, the tree of a listed model
    (those listed in `clifford.RECOMMENDED_RUNS`, on 3 to 9 qubits); extra device
    edges among the block's qubits are allowed, since the model uses its tree's edges only. The
    Clifford is moved into the model's numbering, synthesized there with the signs fixed by
    `clifford.pauli_correction`, moved back and compared with the block (Clifford equality,
    signs included) before it is returned; its global phase is set to that of
    ``Operator(clifford)``, so the operators are equal too. Attempts per block: the model's
    recommended runs (and other one-qubit frames when none finishes, as `clifford.synthesize_clifford`
    does), or the option ``num_runs``.

    Example::

        >>> from qiskit.quantum_info import Operator, random_clifford
        >>> from qiskit.transpiler import CouplingMap
        >>> block = random_clifford(3, seed=4)
        >>> out = CliffordPolicySynthesis().run(block, CouplingMap.from_line(5), None, [3, 2, 1])
        >>> Operator(out) == Operator(block) and set(out.count_ops()) <= {"h", "s", "cx", "x", "y", "z"}
        True
    """

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        """A circuit equal to the Clifford, or None."""
        from qiskit.quantum_info import Clifford

        if not isinstance(high_level_object, Clifford):
            return None
        n = high_level_object.num_qubits
        block = list(qubits) if qubits is not None else list(range(n))
        if len(block) != n or n not in _trained_sizes(tuple(clifford.RECOMMENDED_RUNS)):
            return None
        override = options.get("num_runs")
        edges = block_edges(coupling_map, target, qubits)
        for match in model_matching.matches(model_matching.clifford_family(), edges, block):
            if match.key not in clifford.RECOMMENDED_RUNS:
                continue
            order = list(match.local_order(block))  # model qubit -> block position
            to_model = [0] * n
            for m, local in enumerate(order):
                to_model[local] = m
            moved = QuantumCircuit(n)
            moved.append(high_level_object, to_model)
            in_model = Clifford(moved)
            runs = None if override is None else int(override)
            try:
                # with the signs restored by the Pauli layer, and other frames when no attempt finishes
                local = clifford.synthesize_clifford(in_model, match.key, runs, _clifford_engine(match.key))
            except RuntimeError:
                continue
            circuit = QuantumCircuit(n)
            circuit.compose(local, qubits=order, inplace=True)
            if Clifford(circuit) == high_level_object:
                circuit.global_phase = phase_against(circuit, high_level_object.to_circuit())
                return circuit
        return None


class PauliEvolutionPolicySynthesis(HighLevelSynthesisPlugin):
    """A ``PauliEvolutionGate`` into h, s, sx and cx gates on the device's edges and one-qubit
    rotations, by a trained Pauli-network policy (`pauli.synthesize_rotations`).

    The rotations are those of the gate's own product formula (`pauli.rotations_of`; Lie-Trotter
    or Suzuki-Trotter, any number of steps; terms that do not commute keep their order), so the
    circuit equals Qiskit's definition of the gate exactly, global phase included, and for
    commuting terms also its matrix exp(-i t H). Gates with parameters, complex coefficients,
    projector terms or other synthesis methods give None.

    Only trained models serve (`pauli.RECOMMENDED_RUNS`, filled as Pauli-network policies are
    trained): with none listed the plugin returns None at once and Qiskit's own methods run.
    Matching is as for Cliffords: the model's tree must be a spanning subgraph of the block's
    induced device graph. Option ``num_runs`` overrides the model's recommended attempts.

    Example::

        >>> from qiskit.circuit.library import PauliEvolutionGate
        >>> from qiskit.quantum_info import Operator, SparsePauliOp
        >>> from qiskit.transpiler import CouplingMap
        >>> gate = PauliEvolutionGate(SparsePauliOp(["XXII", "IZZY"], [0.3, -0.5]), time=0.7)
        >>> out = PauliEvolutionPolicySynthesis().run(gate, CouplingMap.from_line(5), None, [4, 3, 2, 1])
        >>> Operator(out) == Operator(gate.definition)   # the gate's product formula
        True
    """

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        """A circuit equal to the evolution, or None."""
        trained = tuple(pauli.RECOMMENDED_RUNS)
        if not trained:
            return None
        from qiskit.circuit.library import PauliEvolutionGate

        if not isinstance(high_level_object, PauliEvolutionGate):
            return None
        n = high_level_object.num_qubits
        block = list(qubits) if qubits is not None else list(range(n))
        if len(block) != n or n not in _trained_sizes(trained, "pauli"):
            return None
        try:
            terms, _, phase = pauli.rotations_of(high_level_object)
        except (TypeError, ValueError):
            return None
        edges = block_edges(coupling_map, target, qubits)
        for match in model_matching.matches(model_matching.pauli_family(), edges, block):
            if match.key not in pauli.RECOMMENDED_RUNS:
                continue
            order = list(match.local_order(block))  # model qubit -> block position
            to_model = [0] * n
            for m, local in enumerate(order):
                to_model[local] = m
            try:
                local = pauli.synthesize_rotations([t.relabelled(to_model) for t in terms], n, match.key,
                                                   num_runs=options.get("num_runs"), global_phase=phase)
            except (RuntimeError, ValueError):
                continue
            circuit = QuantumCircuit(n)
            circuit.compose(local, qubits=order, inplace=True)  # carries the global phase along
            return circuit
        return None


@functools.lru_cache(maxsize=8)
def _trained_sizes(names: tuple, family: str = "clifford") -> frozenset[int]:
    module = pauli if family == "pauli" else clifford
    return frozenset(module.coupling_graph(name).num_qubits for name in names)


def _permutation_of(circuit: QuantumCircuit) -> list[int]:
    state = list(range(circuit.num_qubits))
    for inst in circuit.data:
        a, b = (circuit.find_bit(q).index for q in inst.qubits)
        state[a], state[b] = state[b], state[a]
    return state


def _linear_of(circuit: QuantumCircuit) -> np.ndarray:
    """The matrix a CX circuit computes: each cx(c, t) adds row c to row t."""
    m = np.eye(circuit.num_qubits, dtype=bool)
    for inst in circuit.data:
        c, t = (circuit.find_bit(q).index for q in inst.qubits)
        m[t] ^= m[c]
    return m
