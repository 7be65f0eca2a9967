"""Routing of Qiskit circuits with the policy router, as a transpiler pass and a routing stage.

    from qiskit import transpile
    routed = transpile(circuit, coupling_map=cmap, routing_method="policy")   # the stage plugin
    # or, in a pass manager of your own, after a layout has been applied:
    from velkor_tandu_ai_local_transpiler.qiskit_routing import PolicyRouting
    pm.append(PolicyRouting(cmap, layout_search=True))

How a circuit crosses to the router. Only two-qubit instructions constrain
routing, so only they are handed over, each as an opaque gate with its own code:
whatever the router does with them (it may move one past a swap on the same pair,
exchanging its qubits), each comes back identifiable, and the gate object itself
never crosses. Every other instruction (one-qubit gates, measurements, resets,
delays, conditional one-qubit blocks) waits in a queue per qubit and is put back
in front of the next two-qubit instruction on its qubit, on whichever physical
qubit holds that qubit by then. Instructions whose order the per-qubit queues
cannot carry cut the circuit into segments routed one after another from where
the previous one ended: barriers, instructions without qubits, and instructions
sharing a classical bit or variable with an earlier one on other qubits (for
instance a measurement and a gate conditioned on it elsewhere).

Layout search (`layout_search=True`) lets the router choose where the circuit
starts as well (forward and backward passes from the given layout and from random
ones, under a time budget); the chosen start is written back into the property
set's "layout". It applies to the first segment, and only when no earlier pass has
routed the circuit.

The routing runs are seeded by the operating system, so two calls may return
different (equally valid) circuits.

Qiskit is an optional dependency: importing this module needs it, importing the
package does not.
"""
from __future__ import annotations

import functools
import os
import random
import time
from collections import deque

from qiskit.circuit import Qubit
from qiskit.circuit.library import SwapGate
from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import CouplingMap, Layout, PassManager, Target, TranspilerError
from qiskit.transpiler.basepasses import TransformationPass
from qiskit.transpiler.passes import CheckMap
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

from . import coupling_maps
from .velkor_tandu_ai_local_transpiler_ext import CircuitRouting

__all__ = ["PolicyRouting", "PolicyRoutingStage", "route_dag"]

_SWAP = 1
_FIRST_OPAQUE = 10  # codes from here on are opaque two-qubit gates that keep their code
_METRICS = ("n_cnots", "layers")


def _default_runs() -> int:
    return max(2, min(8, os.cpu_count() or 1))


class PolicyRouting(TransformationPass):
    """Insert swaps so that every two-qubit instruction acts on a coupling-map edge.

    Runs on a laid-out circuit (one wire per device qubit, as after Qiskit's
    ``ApplyLayout``) and, like Qiskit's routing passes, records in the property set
    the permutation the swaps leave behind ("final_layout", composed with any earlier
    one). Every instruction of the circuit comes out, on the physical qubits that
    hold its qubits at that point.

    Args:
        coupling_map: the device, a ``CouplingMap`` or a ``Target``; edges are used
            in both directions.
        runs: parallel routing runs per call; the best by (CX count, CX layers) wins.
        layout_search: also choose the starting placement (see the module notes).
        layout_trials: starting placements tried by the search: the given layout and
            ``layout_trials - 1`` random ones (from ``seed``).
        layout_passes: forward and backward passes per trial (odd: the last is forward).
        layout_iterations: restarts of the passes from the best placement so far.
        max_seconds: wall-clock budget of the layout search, whole seconds; when it
            runs out the best result so far is kept.
        seed: seeds the random starting placements of the layout search only; the
            routing runs themselves draw from the operating system.

    Example::

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.transpiler import CouplingMap, PassManager
        >>> qc = QuantumCircuit(5)
        >>> _ = qc.h(0); _ = qc.cx(0, 4); _ = qc.measure_all()
        >>> routed = PassManager([PolicyRouting(CouplingMap.from_line(5))]).run(qc)
        >>> routed.count_ops()["swap"] >= 1, routed.count_ops()["measure"]
        (True, 5)
    """

    def __init__(self, coupling_map: CouplingMap | Target, runs: int | None = None, *,
                 layout_search: bool = False, layout_trials: int = 4, layout_passes: int = 5,
                 layout_iterations: int = 1, max_seconds: int = 60, seed: int | None = None):
        super().__init__()
        if isinstance(coupling_map, Target):
            coupling_map = coupling_map.build_coupling_map()
        if coupling_map is None:
            raise TranspilerError("PolicyRouting needs a coupling map")
        runs = _default_runs() if runs is None else runs
        for name, value, least in (("runs", runs, 1), ("layout_trials", layout_trials, 1),
                                   ("layout_passes", layout_passes, 1), ("layout_iterations", layout_iterations, 1),
                                   ("max_seconds", max_seconds, 0)):
            if not isinstance(value, int) or isinstance(value, bool) or value < least:
                raise TranspilerError(f"PolicyRouting: {name} must be an int of at least {least}, got {value!r}")
        self.coupling_map = coupling_map
        self.runs = runs
        self.layout_search = bool(layout_search)
        self.layout_trials = layout_trials
        self.layout_passes = layout_passes
        self.layout_iterations = layout_iterations
        self.max_seconds = max_seconds
        self.seed = seed

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        """Route `dag`; returns the routed DAG and updates the layouts in the property set."""
        num_qubits = self.coupling_map.size()
        if len(dag.qubits) != num_qubits:
            raise TranspilerError(
                f"PolicyRouting needs one circuit qubit per device qubit: the circuit has {len(dag.qubits)}, "
                f"the coupling map {num_qubits}. Apply a layout first (for instance SetLayout or TrivialLayout, "
                f"then FullAncillaAllocation, EnlargeWithAncilla and ApplyLayout).")
        search = self.layout_search and self.property_set["final_layout"] is None
        out, start, end = route_dag(dag, self.coupling_map, self.runs,
                                    layout_search=search, layout_trials=self.layout_trials,
                                    layout_passes=self.layout_passes, layout_iterations=self.layout_iterations,
                                    max_seconds=self.max_seconds, seed=self.seed)
        if start != list(range(num_qubits)):
            self._move_initial_layout(dag, start)
        # final_layout maps the wire a state started routing on to the wire it ends on.
        where_from = [0] * num_qubits
        for q, p in enumerate(start):
            where_from[p] = q
        layout = Layout({out.qubits[p]: end[where_from[p]] for p in range(num_qubits)})
        prev = self.property_set["final_layout"]
        self.property_set["final_layout"] = layout if prev is None else prev.compose(layout, out.qubits)
        return out

    def _move_initial_layout(self, dag: DAGCircuit, start: list[int]) -> None:
        # The circuit qubit that sat on wire i now starts on wire start[i].
        layout = self.property_set["layout"]
        if layout is None:
            self.property_set["layout"] = Layout({dag.qubits[i]: start[i] for i in range(len(start))})
            if self.property_set["original_qubit_indices"] is None:
                self.property_set["original_qubit_indices"] = {q: i for i, q in enumerate(dag.qubits)}
            return
        self.property_set["layout"] = Layout({v: start[p] for v, p in layout.get_virtual_bits().items()})


class PolicyRoutingStage(PassManagerStagePlugin):
    """The routing stage of Qiskit's preset pipelines: ``transpile(..., routing_method="policy")``.

    Level 0 routes with one run, levels 1 and 2 with the default number of runs,
    level 3 also lets the router refine the starting placement of the layout stage.

    Example::

        >>> from qiskit import QuantumCircuit, transpile
        >>> from qiskit.transpiler import CouplingMap
        >>> qc = QuantumCircuit(4); _ = qc.cx(0, 3); _ = qc.cx(1, 2)
        >>> out = transpile(qc, coupling_map=CouplingMap.from_line(4), routing_method="policy",
        ...                 optimization_level=1, seed_transpiler=1)   # doctest: +SKIP
    """

    def pass_manager(self, pass_manager_config, optimization_level=None) -> PassManager:
        """Build the stage: the usual checks around a `PolicyRouting` pass."""
        from qiskit.transpiler.preset_passmanagers import common

        target = pass_manager_config.target
        coupling_map = pass_manager_config.coupling_map
        if coupling_map is None and target is not None:
            coupling_map = target.build_coupling_map()
        level = 2 if optimization_level is None else optimization_level
        seed = pass_manager_config.seed_transpiler
        routing = PolicyRouting(coupling_map, runs=1 if level == 0 else None, layout_search=level >= 3,
                                layout_trials=2, layout_passes=3, max_seconds=30,
                                seed=None if seed is None or seed < 0 else seed)
        vf2_call_limit, vf2_max_trials = common.get_vf2_limits(
            level, pass_manager_config.layout_method, pass_manager_config.initial_layout)
        return common.generate_routing_passmanager(
            routing, target, coupling_map=coupling_map,
            vf2_call_limit=vf2_call_limit if level > 0 else None,
            vf2_max_trials=vf2_max_trials if level > 0 else None,
            seed_transpiler=-1, check_trivial=level == 1, use_barrier_before_measurement=True)


# ---------------------------------------------------------------------------
# The work


@functools.lru_cache(maxsize=16)
def _device(num_qubits: int, edges: tuple[tuple[int, int], ...]):
    """Undirected edge list and distance table of a device, computed once per coupling map."""
    graph = coupling_maps.CouplingGraph("device", num_qubits, edges)
    far = CircuitRouting.get_dists_max_value()
    dists = [[far if d < 0 else d for d in row] for row in graph.distances()]
    return list(graph.edges), dists


def _device_of(coupling_map: CouplingMap):
    pairs = sorted({(min(a, b), max(a, b)) for a, b in coupling_map.get_edges() if a != b})
    return _device(coupling_map.size(), tuple(pairs))


@functools.lru_cache(maxsize=1)
def _router() -> CircuitRouting:
    # One per process: the object holds no state between calls, and a worker that
    # unpickles a pass builds its own on first use.
    return CircuitRouting()


def _segments(dag: DAGCircuit):
    """The circuit's instructions in order, cut where per-qubit queues cannot keep the order.

    Yields lists of nodes (a segment to route) and single nodes that are emitted as
    they stand between segments (barriers and instructions without qubits).
    """
    index = {q: i for i, q in enumerate(dag.qubits)}
    segment: list[DAGOpNode] = []
    touched: dict[object, list[frozenset[int]]] = {}  # classical wire -> qubit sets of segment nodes using it
    for node in dag.topological_op_nodes():
        qubits = frozenset(index[q] for q in node.qargs)
        if node.op.name == "barrier" or not qubits:
            if segment:
                yield segment
            segment, touched = [], {}
            yield node
            continue
        if len(qubits) > 2:
            raise TranspilerError(f"PolicyRouting: '{node.op.name}' acts on {len(qubits)} qubits; "
                                  f"decompose instructions of more than two qubits before routing")
        wires = [w for _, _, w in dag.edges(node) if not isinstance(w, Qubit)]
        if any(not (qubits & seen) for w in wires for seen in touched.get(w, ())):
            yield segment
            segment, touched = [], {}
        segment.append(node)
        for w in wires:
            touched.setdefault(w, []).append(qubits)
    if segment:
        yield segment


def route_dag(dag: DAGCircuit, coupling_map: CouplingMap, runs: int | None = None, *, layout_search: bool = False,
              layout_trials: int = 4, layout_passes: int = 5, layout_iterations: int = 1, max_seconds: int = 60,
              seed: int | None = None) -> tuple[DAGCircuit, list[int], list[int]]:
    """Route a laid-out DAG (wire i on device qubit i); the input is not changed.

    Returns (routed DAG, start, end): the state on wire i starts routing on wire
    start[i] (the identity unless the layout search moved it) and ends on wire end[i].

    Example::

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.converters import circuit_to_dag
        >>> from qiskit.transpiler import CouplingMap
        >>> qc = QuantumCircuit(3); _ = qc.cx(0, 2)
        >>> out, start, end = route_dag(circuit_to_dag(qc), CouplingMap.from_line(3), 2)
        >>> start, sorted(end), out.count_ops()["swap"]
        ([0, 1, 2], [0, 1, 2], 1)
    """
    runs = _default_runs() if runs is None else runs
    n = len(dag.qubits)
    if coupling_map.size() != n:
        raise TranspilerError(f"route_dag: the circuit has {n} qubits, the coupling map {coupling_map.size()}")
    edges, dists = _device_of(coupling_map)
    tracker = _Placement(dag, dag.copy_empty_like())
    start: list[int] | None = None
    deadline = time.monotonic() + max_seconds
    for item in _segments(dag):
        if isinstance(item, DAGOpNode):
            tracker.place(item)
            continue
        search = layout_search and start is None
        if start is None:
            start = list(range(n))
        budget = max(0, int(deadline - time.monotonic()))
        _route_segment(tracker, item, edges, dists, runs, search, layout_trials, layout_passes, layout_iterations,
                       budget, seed, start)
    return tracker.out, start or list(range(n)), list(tracker.where)


class _Placement:
    """The output DAG being built and where each input wire's state is now."""

    def __init__(self, dag: DAGCircuit, out: DAGCircuit):
        self.index = {q: i for i, q in enumerate(dag.qubits)}
        self.out = out
        self.wires = out.qubits
        self.state = list(range(len(dag.qubits)))  # physical qubit -> input wire on it
        self.where = list(range(len(dag.qubits)))  # input wire -> physical qubit

    def place(self, node: DAGOpNode) -> None:
        """Append `node` on the physical qubits that hold its qubits now."""
        qargs = tuple(self.wires[self.where[self.index[q]]] for q in node.qargs)
        self.out.apply_operation_back(node.op, qargs, node.cargs, check=False)

    def swap(self, a: int, b: int) -> None:
        self.out.apply_operation_back(SwapGate(), (self.wires[a], self.wires[b]), (), check=False)
        self.state[a], self.state[b] = self.state[b], self.state[a]
        self.where[self.state[a]] = a
        self.where[self.state[b]] = b

    def relabel(self, state: list[int]) -> None:
        """Start from another placement (physical qubit -> input wire): the layout search's choice."""
        self.state = list(state)
        for p, q in enumerate(state):
            self.where[q] = p


def _route_segment(tracker, nodes, edges, dists, runs, search, trials, passes, iterations, seconds, seed, start):
    n = len(tracker.state)
    index = tracker.index
    queues: dict[int, deque] = {}
    two_qubit: list[DAGOpNode] = []
    for node in nodes:
        for q in node.qargs:
            queues.setdefault(index[q], deque()).append(node)
        if len(node.qargs) == 2:
            two_qubit.append(node)
    # The router's labels are the physical qubits at the segment's start.
    codes = [(_FIRST_OPAQUE + k, (tracker.where[index[node.qargs[0]]], tracker.where[index[node.qargs[1]]]))
             for k, node in enumerate(two_qubit)]
    adjacent = set(edges) | {(b, a) for a, b in edges}

    routed, initial = [], list(range(n))
    if two_qubit:
        router = _router()
        found = None
        if search:
            rng = random.Random(seed)
            layouts = [list(range(n))]
            for _ in range(trials - 1):
                perm = list(range(n))
                rng.shuffle(perm)
                layouts.append(perm)
            try:
                ops, (init, _, _) = router.transpile(codes, runs, passes, iterations, len(layouts), layouts, edges,
                                                     dists, {}, list(_METRICS), n, seconds)
            except RuntimeError as error:
                raise TranspilerError(f"PolicyRouting: {error}") from None
            if _replays(ops, list(init), codes, adjacent):
                found = ops, list(init)
        if found is None:
            try:
                ops, _ = router.route(codes, runs, edges, dists, {}, list(_METRICS), n)
            except RuntimeError as error:
                raise TranspilerError(f"PolicyRouting: {error}") from None
            if not _replays(ops, initial, codes, adjacent):
                raise TranspilerError("PolicyRouting: the router's answer does not replay its input")
            found = ops, initial
        routed, initial = found
        if search and initial != list(range(n)):
            tracker.relabel([tracker.state[label] for label in initial])
            for p, q in enumerate(tracker.state):
                start[q] = p

    def drain(q: int, until: DAGOpNode) -> None:
        queue = queues[q]
        while queue[0] is not until:
            node = queue.popleft()
            if len(node.qargs) == 2:  # ruled out by the replay check; kept as a guard
                raise TranspilerError("PolicyRouting: two gates on one qubit came back out of order")
            tracker.place(node)

    for code, (a, b) in routed:
        if code == _SWAP:
            tracker.swap(a, b)
            continue
        node = two_qubit[code - _FIRST_OPAQUE]
        qa, qb = (index[q] for q in node.qargs)
        drain(qa, node)
        drain(qb, node)
        queues[qa].popleft()
        queues[qb].popleft()
        tracker.place(node)
    # What is left comes after the last two-qubit gate of its qubit; keep the input order.
    left = {id(node) for queue in queues.values() for node in queue}
    for node in nodes:
        if id(node) in left:
            tracker.place(node)


def _replays(ops, initial, codes, adjacent) -> bool:
    """True when `ops`, replayed from `initial`, run every input gate once, on its own labels and a device edge.

    Swaps move labels; each opaque gate must find its two labels where it acts.
    """
    state = list(initial)
    seen = [False] * len(codes)
    try:
        for code, (a, b) in ops:
            if (a, b) not in adjacent:
                return False
            if code == _SWAP:
                state[a], state[b] = state[b], state[a]
                continue
            k = code - _FIRST_OPAQUE
            if k < 0 or seen[k] or (state[a], state[b]) != codes[k][1]:
                return False
            seen[k] = True
    except (IndexError, TypeError, ValueError):
        return False
    return all(seen)
