"""Synthesis plugins for Qiskit's ``HighLevelSynthesis``: permutations and linear functions.

Registered under the "qiskit.synthesis" entry points as ``permutation.policy``
and ``linear_function.policy``, so an ``HLSConfig`` can name them::

    from qiskit.transpiler.passes import HighLevelSynthesis, HLSConfig
    config = HLSConfig(permutation=["policy"], linear_function=[("policy", {"num_runs": 8})])
    HighLevelSynthesis(hls_config=config, coupling_map=cmap, use_qubit_indices=True)

Each plugin looks for a model whose coupling graph can be laid on the block's
device qubits with every model edge on a device edge (`model_matching`), moves the
block into the model's numbering, runs the engine and moves the gates back. The
answer is checked before it is returned; a block that no model fits, an engine that
finds nothing, or an answer that does not reproduce the block gives ``None``, and
Qiskit goes on to its next method. Permutations and linear functions carry no
phase, so there is none to repair.

Before layout (``qubits`` is None) and without a coupling map every pair of
qubits counts as joined, and the first model of the block's size serves.

A Clifford or Pauli-network plugin will follow the same pattern: a `ModelFamily`
built from `coupling_maps.tree`, `matches` for the placement, the engine in the
model's numbering, and a tableau check of the result.
"""
from __future__ import annotations

import functools

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPlugin

from . import linear_function, model_matching

__all__ = ["PermutationPolicySynthesis", "LinearFunctionPolicySynthesis",
           "PERMUTATION_RUNS", "block_edges"]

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


@functools.lru_cache(maxsize=1)
def _linear_function_engine():
    from .velkor_tandu_ai_local_transpiler_ext import LinearFunctionSynthesis
    return LinearFunctionSynthesis()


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
    or the option ``num_runs``.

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
                gates = _linear_function_engine().run(match.key, runs, [float(v) for v in in_model.ravel()])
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
