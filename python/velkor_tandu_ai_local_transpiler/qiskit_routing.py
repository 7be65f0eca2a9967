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

Several routings of a segment may be tried (more runs, the layout search, a rival
router); they are judged by the CX count plus CX depth they should come to after
Qiskit's later passes, which merge consecutive two-qubit instructions on one pair
into one block of at most 3 CXs (then by the CX count alone). For the same reason a gate that commutes with
everything on its qubits up to a swap on its own pair is emitted just before that
swap (only by letters that make commuting certain: diagonal in Z, X or Y on each
shared qubit, as a CX's control and target are).

Layout search (`layout_search=True`) lets the router choose where the circuit
starts as well: forward and backward passes from the given layout and from random
ones, under a time budget, each pass's routing (read forwards) a candidate; the
chosen start is written back into the property set's "layout". It applies to the
first segment, and only when no earlier pass has routed the circuit.

With `sabre_trials` > 0 the pass also routes each segment with Qiskit's SabreSwap
from the same start and keeps whichever of the two routings is judged better; with
`replace_earlier_routing` the routing an earlier pass made (SabreLayout's, in our
level-3 pipeline) is the rival instead. The property set's "policy_routing_sources"
counts the segments each one won ("policy", "sabre", "earlier"; "kept" when an
earlier routing could not be revisited and stays as it is).

The routing runs are seeded by the operating system, so two calls may return
different (equally valid) circuits.

Qiskit is an optional dependency: importing this module needs it, importing the
package does not.
"""
from __future__ import annotations

import bisect
import functools
import os
import random
import time
from collections import deque
from collections.abc import Callable

from qiskit.circuit import Qubit
from qiskit.circuit.library import SwapGate
from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import CouplingMap, Layout, PassManager, Target, TranspilerError
from qiskit.transpiler.basepasses import AnalysisPass, TransformationPass
from qiskit.transpiler.passes import CheckMap
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

from . import coupling_maps
from .velkor_tandu_ai_local_transpiler_ext import CircuitRouting

__all__ = ["NoteSwapGates", "PolicyRouting", "PolicyRoutingStage", "route_dag"]

_SWAP = 1
_FIRST_OPAQUE = 10  # codes from here on are opaque two-qubit gates that keep their code
_METRICS = ("n_cnots", "layers")
_LEVEL3_SABRE_TRIALS = 20  # SabreSwap's trials at level 3, as Qiskit's own level 3 uses
# Level 3's layout search: forward, backward, forward from the layout stage's start (random starts seldom won).
_LEVEL3_LAYOUT_SEARCH = (1, 3)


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
            Every routing considered is then judged by the CX count and depth it should
            reach once later passes merge blocks on one pair (see the module notes).
        layout_search: also choose the starting placement (see the module notes).
        layout_trials: starting placements tried by the search: the given layout and
            ``layout_trials - 1`` random ones (from ``seed``).
        layout_passes: forward and backward passes per trial (odd: the last is forward).
        layout_iterations: restarts of the passes from the best placement so far.
        max_seconds: wall-clock budget of the layout search, whole seconds; when it
            runs out the best result so far is kept.
        seed: seeds the random starting placements of the layout search (and SabreSwap);
            the routing runs themselves draw from the operating system.
        sabre_trials: when positive, SabreSwap with this many trials also routes every
            segment and the pass keeps the better routing by the estimated CX count plus
            CX depth, so the result is ours or SabreSwap's; 0 (the default) uses ours only.
        replace_earlier_routing: when an earlier pass has routed the circuit already
            (Qiskit's SabreLayout does so when Sabre is also the routing method) and
            `NoteSwapGates` found no swap gates before it, take that routing's swaps out
            again, route the circuit as if it had not been routed (layout search included)
            and keep the better of that routing and the earlier one, as with
            `sabre_trials`. This spares running Sabre a second time. A circuit that had
            swaps of its own, or that our segments would cut into several routed parts,
            keeps the earlier routing.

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
                 layout_iterations: int = 1, max_seconds: int = 60, seed: int | None = None, sabre_trials: int = 0,
                 replace_earlier_routing: bool = False):
        super().__init__()
        if isinstance(coupling_map, Target):
            coupling_map = coupling_map.build_coupling_map()
        if coupling_map is None:
            raise TranspilerError("PolicyRouting needs a coupling map")
        runs = _default_runs() if runs is None else runs
        for name, value, least in (("runs", runs, 1), ("layout_trials", layout_trials, 1),
                                   ("layout_passes", layout_passes, 1), ("layout_iterations", layout_iterations, 1),
                                   ("max_seconds", max_seconds, 0), ("sabre_trials", sabre_trials, 0)):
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
        self.sabre_trials = sabre_trials
        self.replace_earlier_routing = bool(replace_earlier_routing)

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        """Route `dag`; returns the routed DAG and updates the layouts in the property set."""
        num_qubits = self.coupling_map.size()
        if len(dag.qubits) != num_qubits:
            raise TranspilerError(
                f"PolicyRouting needs one circuit qubit per device qubit: the circuit has {len(dag.qubits)}, "
                f"the coupling map {num_qubits}. Apply a layout first (for instance SetLayout or TrivialLayout, "
                f"then FullAncillaAllocation, EnlargeWithAncilla and ApplyLayout).")
        prev = self.property_set["final_layout"]
        earlier = None
        if prev is not None and self.replace_earlier_routing:
            # Swaps of the circuit's own would be taken for routing: then the earlier routing stays.
            unrouted = _unroute(dag, prev) if self.property_set[SWAPS_BEFORE_LAYOUT] == 0 else None
            try:
                if unrouted is None or _routed_segments(unrouted) > 1:
                    unrouted = None
            except TranspilerError:  # an instruction our segments refuse; the earlier routing has it right
                unrouted = None
            if unrouted is None:
                self.property_set["policy_routing_sources"] = {"kept": 1}
                return dag
            earlier, dag, prev = dag, unrouted, None
        search = self.layout_search and prev is None
        sources: dict[str, int] = {}
        out, start, end = route_dag(dag, self.coupling_map, self.runs,
                                    layout_search=search, layout_trials=self.layout_trials,
                                    layout_passes=self.layout_passes, layout_iterations=self.layout_iterations,
                                    max_seconds=self.max_seconds, seed=self.seed,
                                    sabre_trials=0 if earlier is not None else self.sabre_trials,
                                    earlier=earlier, sources=sources)
        self.property_set["policy_routing_sources"] = sources
        if start != list(range(num_qubits)):
            self._move_initial_layout(dag, start)
        # final_layout maps the wire a state started routing on to the wire it ends on.
        where_from = [0] * num_qubits
        for q, p in enumerate(start):
            where_from[p] = q
        layout = Layout({out.qubits[p]: end[where_from[p]] for p in range(num_qubits)})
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


SWAPS_BEFORE_LAYOUT = "policy_routing_swaps_before_layout"


class NoteSwapGates(AnalysisPass):
    """Record in the property set how many swap gates the circuit has (under SWAPS_BEFORE_LAYOUT).

    Placed before a layout stage that also routes, it tells `PolicyRouting(...,
    replace_earlier_routing=True)` whether every swap it finds later came from that routing.
    """

    def run(self, dag: DAGCircuit) -> None:
        """Count the swaps."""
        self.property_set[SWAPS_BEFORE_LAYOUT] = dag.count_ops().get("swap", 0)


class PolicyRoutingStage(PassManagerStagePlugin):
    """The routing stage of Qiskit's preset pipelines: ``transpile(..., routing_method="policy")``.

    Level 0 routes with one run, levels 1 and 2 with the default number of runs,
    level 3 also lets the router refine the starting placement of the layout stage and
    lets SabreSwap (20 trials, as Qiskit's level 3) compete: it keeps the better of our
    routing and SabreSwap's by the estimated CX count plus depth (see `PolicyRouting`).

    Example::

        >>> from qiskit import QuantumCircuit, transpile
        >>> from qiskit.transpiler import CouplingMap
        >>> qc = QuantumCircuit(4); _ = qc.cx(0, 3); _ = qc.cx(1, 2)
        >>> out = transpile(qc, coupling_map=CouplingMap.from_line(4), routing_method="policy",
        ...                 optimization_level=1, seed_transpiler=1)   # doctest: +SKIP
    """

    def __init__(self, replace_earlier_routing: bool = False):
        super().__init__()
        self.replace_earlier_routing = replace_earlier_routing

    def pass_manager(self, pass_manager_config, optimization_level=None) -> PassManager:
        """Build the stage: the usual checks around a `PolicyRouting` pass.

        With `replace_earlier_routing` (the pipeline's level 3, whose layout stage lets
        SabreLayout route) the pass first revisits a circuit the layout stage routed:
        see `PolicyRouting`.
        """
        from qiskit.passmanager.flow_controllers import ConditionalController
        from qiskit.transpiler.preset_passmanagers import common

        target = pass_manager_config.target
        coupling_map = pass_manager_config.coupling_map
        if coupling_map is None and target is not None:
            coupling_map = target.build_coupling_map()
        level = 2 if optimization_level is None else optimization_level
        seed = pass_manager_config.seed_transpiler
        trials, passes = _LEVEL3_LAYOUT_SEARCH
        routing = PolicyRouting(coupling_map, runs=1 if level == 0 else None, layout_search=level >= 3,
                                layout_trials=trials, layout_passes=passes, max_seconds=30,
                                seed=None if seed is None or seed < 0 else seed,
                                sabre_trials=_LEVEL3_SABRE_TRIALS if level >= 3 else 0,
                                replace_earlier_routing=self.replace_earlier_routing)
        vf2_call_limit, vf2_max_trials = common.get_vf2_limits(
            level, pass_manager_config.layout_method, pass_manager_config.initial_layout)
        stage = common.generate_routing_passmanager(
            routing, target, coupling_map=coupling_map,
            vf2_call_limit=vf2_call_limit if level > 0 else None,
            vf2_max_trials=vf2_max_trials if level > 0 else None,
            seed_transpiler=-1, check_trivial=level == 1, use_barrier_before_measurement=True)
        if not self.replace_earlier_routing:
            return stage
        # The usual stage skips a circuit that is already on the device's edges.
        return PassManager([ConditionalController(routing, condition=_routed_before)]) + stage


def _routed_before(property_set) -> bool:
    return property_set["final_layout"] is not None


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
        if node.name == "barrier" or not qubits:
            if segment:
                yield segment
            segment, touched = [], {}
            yield node
            continue
        if len(qubits) > 2:
            raise TranspilerError(f"PolicyRouting: '{node.name}' acts on {len(qubits)} qubits; "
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
              seed: int | None = None, sabre_trials: int = 0, earlier: DAGCircuit | None = None,
              sources: dict[str, int] | None = None) -> tuple[DAGCircuit, list[int], list[int]]:
    """Route a laid-out DAG (wire i on device qubit i); the input is not changed.

    Returns (routed DAG, start, end): the state on wire i starts routing on wire
    start[i] (the identity unless the layout search moved it) and ends on wire end[i].
    With `sabre_trials` > 0, SabreSwap's routing of each segment competes with ours
    (see `PolicyRouting`); so does `earlier`, another router's routing of the whole
    circuit from the same start (SabreLayout's, say; the circuit must then be one
    segment). `sources`, when given, counts the segments each routing won ("policy",
    "sabre" or "earlier").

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
    rival: Callable | None = None
    if earlier is not None:
        def rival(codes, width, gates):
            return _read_routing(earlier, codes, width, gates), "earlier"
    elif sabre_trials > 0:
        def rival(codes, width, gates):
            return _sabre_route(codes, width, gates, coupling_map, sabre_trials, seed), "sabre"
    sources = {} if sources is None else sources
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
                       budget, seed, start, rival, sources)
    return tracker.out, start or list(range(n)), list(tracker.where)


# Qiskit 2's DAG can take an instruction over with new qubits without building its Python gate object.
_KEEPS_PACKED = hasattr(DAGOpNode, "_to_circuit_instruction") and hasattr(DAGCircuit, "_apply_op_node_back")


def _append(out: DAGCircuit, node: DAGOpNode, qargs: tuple) -> None:
    """Append `node`'s instruction to `out` on `qargs` (its classical wires unchanged)."""
    if _KEEPS_PACKED:
        try:
            copy = DAGOpNode.from_instruction(node._to_circuit_instruction().replace(qubits=qargs))
        except (AttributeError, TypeError):  # a Qiskit whose private helpers differ: the public way below
            copy = None
        if copy is not None:
            out._apply_op_node_back(copy, check=False)
            return
    out.apply_operation_back(node.op, qargs, node.cargs, check=False)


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
        _append(self.out, node, tuple(self.wires[self.where[self.index[q]]] for q in node.qargs))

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


def _route_segment(tracker, nodes, edges, dists, runs, search, trials, passes, iterations, seconds, seed, start,
                   rival, sources):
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

    plan: list[tuple] = []
    if two_qubit:
        gates = _Gates(two_qubit, codes, queues, tracker)
        _, plan, initial, source = _choose(gates, codes, n, edges, dists, adjacent, runs, search, trials, passes,
                                           iterations, seconds, seed, rival)
        sources[source] = sources.get(source, 0) + 1
        if initial != list(range(n)):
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

    def take(node: DAGOpNode) -> None:
        qa, qb = (index[q] for q in node.qargs)
        drain(qa, node)
        drain(qb, node)
        queues[qa].popleft()
        queues[qb].popleft()

    # One-qubit instructions go out as soon as the two-qubit gate before them has (Sabre's order too),
    # so they stay on the wire they were on rather than follow their qubit through the next swaps;
    # a qubit with a gate held back keeps its queue until that gate is out.
    waiting = [0] * n

    def follow(q: int) -> None:
        queue = queues.get(q)
        if waiting[q]:
            return
        while queue and len(queue[0].qargs) != 2:
            tracker.place(queue.popleft())

    for q in list(queues):
        follow(q)
    held = set()
    for step in plan:
        if step[0] == "s":
            tracker.swap(step[1], step[2])
            continue
        node = two_qubit[step[1]]
        qa, qb = (index[q] for q in node.qargs)
        if step[0] == "a":  # brought forward past instructions it commutes with, which stay queued
            queues[qa].remove(node)
            queues[qb].remove(node)
            tracker.place(node)
            follow(qa)
            follow(qb)
            continue
        if step[0] == "h":  # delayed: what precedes it on its qubits goes out now, the gate later
            take(node)
            held.add(step[1])
            waiting[qa] += 1
            waiting[qb] += 1
            continue
        if step[1] in held:
            held.discard(step[1])
            waiting[qa] -= 1
            waiting[qb] -= 1
        else:
            take(node)
        tracker.place(node)
        follow(qa)
        follow(qb)
    # What is left comes after the last two-qubit gate of its qubit; keep the input order.
    left = {id(node) for queue in queues.values() for node in queue}
    for node in nodes:
        if id(node) in left:
            tracker.place(node)


# ---------------------------------------------------------------------------
# Choosing among routings: gates held back to meet a swap on their pair, the CX estimate

# How an instruction acts on each of its qubits: "Z" when it is diagonal there (a sum over |0><0| and |1><1|
# of that qubit, each times an operator on the others), "X" or "Y" likewise in that Pauli's eigenbasis.
# Two instructions whose shared qubits all have the same letter commute, so one may move past the other.
_ROLES = {
    **{name: ("Z",) for name in ("rz", "p", "u1", "z", "s", "sdg", "t", "tdg")},
    **{name: ("X",) for name in ("x", "rx", "sx", "sxdg")},
    **{name: ("Y",) for name in ("y", "ry")},
    **{name: ("Z", "Z") for name in ("cz", "cp", "cu1", "crz", "rzz", "cs", "csdg")},
    **{name: ("Z", "X") for name in ("cx", "crx", "csx", "rzx")},
    **{name: ("Z", "Y") for name in ("cy", "cry")},
    "rxx": ("X", "X"),
    "ryy": ("Y", "Y"),
}
# CX cost of a two-qubit gate after translation to cx and one-qubit gates (3 for an arbitrary one).
_CX_COST = {"cx": 1, "cz": 1, "cy": 1, "ch": 2, "ecr": 1, "cp": 2, "cu1": 2, "crz": 2, "crx": 2, "cry": 2,
            "rzz": 2, "rxx": 2, "ryy": 2, "rzx": 2, "cs": 2, "csdg": 2, "csx": 2, "swap": 3, "iswap": 2,
            "dcx": 2}


def _roles(node: DAGOpNode) -> tuple:
    """The letter of `node` on each of its qubits (None where none applies)."""
    roles = _ROLES.get(node.name)
    if roles is None or node.cargs or getattr(node, "condition", None) or len(roles) != len(node.qargs):
        return (None,) * len(node.qargs)
    return roles


class _Gates:
    """What the planner needs of a segment, in router labels: each two-qubit gate's labels, cost and
    letters, and each label's instructions in order as (gate number or -1, letter on that label)."""

    def __init__(self, two_qubit, codes, queues, tracker):
        self.labels = [pair for _, pair in codes]
        self.cost = [_CX_COST.get(node.name, 3) for node in two_qubit]
        self.roles = [_roles(node) for node in two_qubit]
        number = {id(node): k for k, node in enumerate(two_qubit)}
        index = tracker.index
        self.sequence: dict[int, list[tuple[int, str | None]]] = {}
        for wire, queue in queues.items():
            self.sequence[tracker.where[wire]] = [
                (number.get(id(node), -1), _roles(node)[[index[q] for q in node.qargs].index(wire)])
                for node in queue]


def _plan(ops, initial, gates: _Gates) -> list[tuple]:
    """The order in which to emit a routed answer, and where each gate runs.

    Steps: ("s", a, b) a swap; ("g", k, a, b) gate k on physical (a, b); ("h", k) gate k held back: what
    precedes it on its qubits is emitted, the gate itself later by its "g" step. A gate is held back until
    a swap on its own pair when it commutes with every instruction on its qubits in between (see _ROLES)
    and no other swap moves them: the swap and the gate then form one two-qubit block, which later passes
    synthesize with at most 3 CXs instead of 3 more. A gate that already sits next to a swap on its pair
    stays where it is. The other way round, ("a", k, a, b) right after a swap brings gate k forward from
    a later step to join it, under the same conditions; its own step then emits nothing.
    """
    state = list(initial)
    seen = {label: 0 for label in gates.sequence}  # instructions of each label consumed so far
    held: dict[int, list[int]] = {}                 # physical qubit -> held gates on its pair
    last: list[object] = [None] * len(state)        # latest emitted step per physical qubit
    plan: list[tuple] = []
    advanced: set[int] = set()

    def flush(p):
        ks = held.pop(p, None)
        if ks:
            a, b = gates_at[ks[0]]
            held.pop(b if p == a else a, None)
            for k in ks:
                plan.append(("g", k, a, b))
                last[a] = last[b] = plan[-1]

    gates_at: dict[int, tuple[int, int]] = {}
    touching: list[list[int]] = [[] for _ in state]  # physical qubit -> steps on it, in order
    for i, (_, (a, b)) in enumerate(ops):
        touching[a].append(i)
        touching[b].append(i)
    for i, (code, (a, b)) in enumerate(ops):
        if code == _SWAP:
            if held:
                flush(a)
                flush(b)
            plan.append(("s", a, b))
            last[a] = last[b] = plan[-1]
            state[a], state[b] = state[b], state[a]
            k = _comes_forward(ops, i, a, b, state, seen, gates, touching)
            if k is not None:
                plan.append(("a", k, a, b))
                advanced.add(k)
                last[a] = last[b] = plan[-1]
            continue
        k = code - _FIRST_OPAQUE
        x, y = state[a], state[b]
        if k in advanced:
            _consume(seen, gates, k, x, y)
            continue
        prev = last[a]
        merged = prev is not None and prev is last[b] and prev[0] == "s"
        if None not in gates.roles[k] and not merged and _waits_for_swap(ops, i, a, b, seen, gates, touching):
            plan.append(("h", k))
            gates_at[k] = (a, b)
            held.setdefault(a, []).append(k)
            held[b] = held[a]
        else:
            plan.append(("g", k, a, b))
            last[a] = last[b] = plan[-1]
        _consume(seen, gates, k, x, y)
    for p in list(held):
        flush(p)
    return plan


_LOOKAHEAD = 64  # steps on each of its qubits a held gate may wait, or a gate come forward
_SWAP_MARGIN = 1.15  # a routing with more swaps than this times the fewest so far is not judged further


def _consume(seen, gates, k, x, y) -> None:
    """Move the labels' positions in their instruction lists past gate k."""
    for label in (x, y):
        seq = gates.sequence[label]
        j = seen[label]
        while seq[j][0] != k:
            j += 1
        seen[label] = j + 1


_PAST_END = 1 << 62  # beyond any step


def _steps_on(touching, a, b, i):
    """The steps after step i on physical qubit a or b, in order (at most _LOOKAHEAD on each)."""
    on_a, on_b = touching[a], touching[b]
    ia, ib = bisect.bisect_right(on_a, i), bisect.bisect_right(on_b, i)
    end_a, end_b = min(len(on_a), ia + _LOOKAHEAD), min(len(on_b), ib + _LOOKAHEAD)
    while ia < end_a or ib < end_b:
        step_a = on_a[ia] if ia < end_a else _PAST_END
        step_b = on_b[ib] if ib < end_b else _PAST_END
        step = min(step_a, step_b)
        ia += step == step_a
        ib += step == step_b
        yield step


def _comes_forward(ops, i, a, b, state, seen, gates, touching) -> int | None:
    """The gate that may move up to just after the swap at step i on (a, b), or None.

    It is the next gate on that pair, when only gates touch a and b up to it (no swap), it is not the
    very next step on both already, and it commutes with every instruction before it on its labels
    that is not out yet (same letter on each shared qubit, see _ROLES).
    """
    pair = {state[a], state[b]}
    first = True
    for step in _steps_on(touching, a, b, i):
        code, _ = ops[step]
        if code == _SWAP:
            return None
        k = code - _FIRST_OPAQUE
        if set(gates.labels[k]) != pair:
            first = False
            continue
        if first or None in gates.roles[k]:
            return None
        for label, letter in zip(gates.labels[k], gates.roles[k]):
            seq = gates.sequence[label]
            j = seen[label]
            while seq[j][0] != k:
                if seq[j][1] != letter:
                    return None
                j += 1
        return k
    return None


def _waits_for_swap(ops, i, a, b, seen, gates, touching) -> bool:
    """True when a swap on (a, b) follows step i with only instructions commuting with its gate in between."""
    k0 = ops[i][0] - _FIRST_OPAQUE
    role = dict(zip(gates.labels[k0], gates.roles[k0]))
    cursor = {}
    for label in role:  # step past the gate itself (whatever precedes it is emitted before it)
        seq = gates.sequence[label]
        j = seen[label]
        while seq[j][0] != k0:
            j += 1
        cursor[label] = j + 1
    for step in _steps_on(touching, a, b, i):
        code, (c, d) = ops[step]
        if code == _SWAP:
            return (c, d) in ((a, b), (b, a))
        k = code - _FIRST_OPAQUE
        for label in gates.labels[k]:
            if label not in role:
                continue
            seq = gates.sequence[label]
            j = cursor[label]
            while True:
                number, letter = seq[j]
                if letter != role[label]:
                    return False
                j += 1
                if number == k:
                    break
            cursor[label] = j
    return False


def _estimate(plan, gates: _Gates, n: int) -> tuple[int, int]:
    """(CX count, CX depth) the plan should come to once blocks on one pair are merged.

    Consecutive two-qubit steps on one pair form one block of at most 3 CXs (a swap and a CX: 2).
    """
    block_of = [-1] * n
    blocks: list[list] = []  # [a, b, cx sum, steps]
    for step in plan:
        if step[0] == "h":
            continue
        if step[0] == "s":
            cost, a, b = 3, step[1], step[2]
        else:  # "g" or "a"
            cost, a, b = gates.cost[step[1]], step[2], step[3]
        j = block_of[a]
        if j >= 0 and j == block_of[b]:
            blocks[j][2] += cost
            blocks[j][3] += 1
        else:
            blocks.append([a, b, cost, 1])
            block_of[a] = block_of[b] = len(blocks) - 1
    count = 0
    layer = [0] * n
    for a, b, cost, steps in blocks:
        cost = cost if steps == 1 else min(3, cost)
        count += cost
        layer[a] = layer[b] = max(layer[a], layer[b]) + cost
    return count, max(layer, default=0)


def _sabre_route(codes, n, gates, coupling_map, trials, seed):
    """SabreSwap's routing of the segment's two-qubit gates from the identity placement, as router steps,
    or None when it cannot be read back."""
    from qiskit.circuit import QuantumRegister
    from qiskit.circuit.library import CXGate
    from qiskit.transpiler.passes import SabreSwap

    dag = DAGCircuit()
    register = QuantumRegister(n, "q")  # the name Qiskit gives a physical circuit's register
    dag.add_qreg(register)
    for _, (x, y) in codes:  # any two-qubit gate will do: only the pairs matter to the router
        dag.apply_operation_back(CXGate(), (register[x], register[y]), (), check=False)
    out = SabreSwap(coupling_map, heuristic="decay", trials=trials, seed=seed).run(dag)
    return _read_routing(out, codes, n, gates)


def _read_routing(routed: DAGCircuit, codes, n, gates):
    """Another router's routing of this segment (from the identity placement) as router steps, each gate
    identified by replaying the swaps; None when it cannot be read back. The replay check follows."""
    where = {q: i for i, q in enumerate(routed.qubits)}
    pending = {label: [k for k, _ in seq if k >= 0] for label, seq in gates.sequence.items()}
    taken = {label: 0 for label in pending}
    state = list(range(n))
    ops = []
    try:
        for node in routed.topological_op_nodes():
            if len(node.qargs) != 2 or node.name == "barrier":
                continue
            a, b = where[node.qargs[0]], where[node.qargs[1]]
            if node.name == "swap":
                ops.append((_SWAP, (a, b)))
                state[a], state[b] = state[b], state[a]
                continue
            x, y = state[a], state[b]
            k = pending[x][taken[x]]
            taken[x] += 1
            taken[y] += 1
            ops.append((_FIRST_OPAQUE + k, (a, b) if codes[k][1] == (x, y) else (b, a)))
    except (KeyError, IndexError):
        return None
    return ops


def _unroute(dag: DAGCircuit, final_layout: Layout) -> DAGCircuit | None:
    """The circuit an earlier routing started from: every swap taken out and every other instruction put
    back on the wires its qubits started on. None unless the swaps' permutation is `final_layout`'s."""
    out = dag.copy_empty_like()
    index = {q: i for i, q in enumerate(dag.qubits)}
    state = list(range(len(dag.qubits)))  # physical qubit -> wire its state started on
    for node in dag.topological_op_nodes():
        if node.name == "swap" and len(node.qargs) == 2 and not node.cargs:
            a, b = index[node.qargs[0]], index[node.qargs[1]]
            state[a], state[b] = state[b], state[a]
            continue
        _append(out, node, tuple(out.qubits[state[index[q]]] for q in node.qargs))
    for p, wire in enumerate(state):
        if final_layout[dag.qubits[wire]] != p:
            return None
    return out


def _routed_segments(dag: DAGCircuit) -> int:
    """How many of the circuit's segments hold a two-qubit gate."""
    return sum(1 for item in _segments(dag)
               if not isinstance(item, DAGOpNode) and any(len(node.qargs) == 2 for node in item))


def _absorb_leading_swaps(ops, initial):
    """Swaps with nothing but absorbed swaps before them on their qubits become a change of the starting placement."""
    state = list(initial)
    busy = [False] * len(state)
    out = []
    for op in ops:
        code, (a, b) = op
        if code == _SWAP and not busy[a] and not busy[b]:
            state[a], state[b] = state[b], state[a]
            continue
        busy[a] = busy[b] = True
        out.append(op)
    return out, state


def _choose(gates, codes, n, edges, dists, adjacent, runs, search, trials, passes, iterations, seconds, seed,
            rival):
    """The best routing found, as (score, plan, initial placement, source): the least estimated CX count
    plus CX depth, then the least CX count; among equals the first found (ours before the rival's).

    `rival(codes, n, gates)` gives another router's steps from the same start (or None) and its name
    for `sources`, or is None.
    """
    router = _router()
    best = None
    fewest_swaps = None

    def consider(ops, initial, source="policy"):
        nonlocal best, fewest_swaps
        if search:  # the start may move only where the layout search may move it
            ops, initial = _absorb_leading_swaps(ops, initial)
        if not _replays(ops, initial, codes, adjacent):
            return False
        swaps = sum(1 for code, _ in ops if code == _SWAP)
        if fewest_swaps is not None and swaps > _SWAP_MARGIN * fewest_swaps + 2:
            return True  # the placement of gates never makes up for this many more swaps
        fewest_swaps = swaps if fewest_swaps is None else min(swaps, fewest_swaps)
        plan = _plan(ops, initial, gates)
        count, depth = _estimate(plan, gates, n)
        score = (count + depth, count)  # fewer CXs and fewer CX layers weigh alike
        if best is None or score < best[0]:
            best = (score, plan, initial, source)
        return True

    def route(circuit):
        try:
            ops, layout = router.route(circuit, runs, edges, dists, {}, list(_METRICS), n)
        except RuntimeError as error:
            raise TranspilerError(f"PolicyRouting: {error}") from None
        return ops, layout

    def first(ops, initial):
        # Our routing from the given start, then the rival's from the same start (ours wins ties).
        if not consider(ops, initial):
            raise TranspilerError("PolicyRouting: the router's answer does not replay its input")
        if rival is not None:
            ops, name = rival(codes, n, gates)
            if ops is not None:
                consider(ops, list(range(n)), name)

    if not search:
        first(route(codes)[0], list(range(n)))
        return best

    # Layout search, forward and backward passes as a layout stage does them, but every pass's routing
    # (read forwards) is a candidate judged by the estimate, merges included. The first pass is the
    # routing from the given start.
    deadline = time.monotonic() + seconds
    rng = random.Random(seed)
    starts = [list(range(n))]
    for _ in range(trials - 1):
        perm = list(range(n))
        rng.shuffle(perm)
        starts.append(perm)
    backward_codes = codes[::-1]
    for place in starts:                     # place: label -> physical qubit
        for _ in range(iterations):
            current = list(place)
            for p in range(passes):
                forward = p % 2 == 0
                source = codes if forward else backward_codes
                circuit = [(c, (current[x], current[y])) for c, (x, y) in source]
                ops, layout = route(circuit)
                end = [layout[2][current[label]] for label in range(n)]   # label -> physical at the end
                initial = [0] * n
                for label in range(n):
                    initial[(current if forward else end)[label]] = label
                (first if best is None else consider)(ops if forward else ops[::-1], initial)
                current = end
                if time.monotonic() > deadline:
                    return best
            # the next iteration starts from the best start so far
            place = [0] * n
            for p, label in enumerate(best[2]):
                place[label] = p
    return best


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
