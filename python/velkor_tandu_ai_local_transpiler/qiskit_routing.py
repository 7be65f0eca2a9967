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
first segment, and only when no earlier pass has routed the circuit. With
`layout_search="engine"` the router's own search (`CircuitRouting.transpile`: the
same trials, passes and iterations under the time budget, run in the extension)
gives one candidate instead of one per pass.

With `sabre_trials` > 0 the pass also routes each segment with Qiskit's SabreSwap
from the same start and keeps whichever of the two routings is judged better; with
`replace_earlier_routing` the routing an earlier pass made (SabreLayout's, in our
level-3 pipeline) is the rival instead. Either way SabreSwap also finishes our
routing from part-way (a few cuts, small segments only), each mix one more
candidate. The property set's "policy_routing_sources" counts the segments each
one won ("policy", "sabre", "earlier", "policy+sabre"; "kept" when an earlier
routing could not be revisited and stays as it is).

The routing runs are seeded by the operating system, so two calls may return
different (equally valid) circuits.

Qiskit is an optional dependency: importing this module needs it, importing the
package does not.
"""
from __future__ import annotations

import functools
import os
import time
from collections import deque
from collections.abc import Callable

from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import CouplingMap, Layout, PassManager, Target, TranspilerError
from qiskit.transpiler.basepasses import AnalysisPass, TransformationPass
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

from . import coupling_maps
from . import _routing_plan as routing_plan
from ._routing_choice import choose, read_routing, sabre_steps
from ._routing_plan import FIRST_OPAQUE
from ._routed_dag import Placement as _Placement
from ._routed_dag import routed_segments as _routed_segments
from ._routed_dag import segments as _segments
from ._routed_dag import unroute as _unroute
from .velkor_tandu_ai_local_transpiler_ext import CircuitRouting

__all__ = ["NoteSwapGates", "PolicyRouting", "PolicyRoutingStage", "route_dag"]

_LEVEL3_SABRE_TRIALS = 20  # SabreSwap's trials at level 3, as Qiskit's own level 3 uses
# Level 3's layout search: forward, backward, forward from the layout stage's start (random starts seldom won).
_LEVEL3_LAYOUT_SEARCH = (1, 3)
_FINISH_TRIALS = 2  # SabreSwap's trials when it finishes our routing from part-way
# Level 3: a segment of g two-qubit gates gets up to this many // g routing runs (more than the default
# only below about 8000 gates); each run costs about a microsecond per gate, and the best of more runs is
# often clearly better on the small circuits (a 64-qubit adder on the 8x8 grid: 180 against 200 swaps).
_LEVEL3_RUN_BUDGET = 6000
_MAX_RUNS = 16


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
        layout_search: also choose the starting placement (see the module notes): True
            judges every pass of the search, "engine" leaves the search to the router's
            `transpile` and judges its answer.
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
        run_budget: when positive, a segment of g two-qubit gates is routed with up to
            ``run_budget // g`` runs (at most 32) where that is more than `runs`: small
            circuits get many runs for little time.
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
                 layout_search: bool | str = False, layout_trials: int = 4, layout_passes: int = 5,
                 layout_iterations: int = 1, max_seconds: int = 60, seed: int | None = None, sabre_trials: int = 0,
                 run_budget: int = 0, replace_earlier_routing: bool = False):
        super().__init__()
        if isinstance(coupling_map, Target):
            coupling_map = coupling_map.build_coupling_map()
        if coupling_map is None:
            raise TranspilerError("PolicyRouting needs a coupling map")
        runs = _default_runs() if runs is None else runs
        for name, value, least in (("runs", runs, 1), ("layout_trials", layout_trials, 1),
                                   ("layout_passes", layout_passes, 1), ("layout_iterations", layout_iterations, 1),
                                   ("max_seconds", max_seconds, 0), ("sabre_trials", sabre_trials, 0),
                                   ("run_budget", run_budget, 0)):
            if not isinstance(value, int) or isinstance(value, bool) or value < least:
                raise TranspilerError(f"PolicyRouting: {name} must be an int of at least {least}, got {value!r}")
        self.coupling_map = coupling_map
        self.runs = runs
        if not (isinstance(layout_search, bool) or layout_search == "engine"):
            raise TranspilerError(f"PolicyRouting: layout_search must be False, True or 'engine', "
                                  f"got {layout_search!r}")
        self.layout_search = layout_search
        self.layout_trials = layout_trials
        self.layout_passes = layout_passes
        self.layout_iterations = layout_iterations
        self.max_seconds = max_seconds
        self.seed = seed
        self.sabre_trials = sabre_trials
        self.run_budget = run_budget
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
            steps: list[tuple[bool, int, int]] = []  # the earlier routing's two-qubit steps, read on the way
            unrouted = _unroute(dag, prev, steps) if self.property_set[SWAPS_BEFORE_LAYOUT] == 0 else None
            items = None
            if unrouted is not None:
                try:
                    items = list(_segments(unrouted))
                except TranspilerError:  # an instruction our segments refuse; the earlier routing has it right
                    pass
            if unrouted is None or items is None or _routed_segments(items) > 1:
                self.property_set["policy_routing_sources"] = {"kept": 1}
                return dag
            earlier, dag, prev = steps, unrouted, None
        else:
            items = None
        search = self.layout_search if prev is None else False
        sources: dict[str, int] = {}
        out, start, end = route_dag(dag, self.coupling_map, self.runs, segments=items,
                                    layout_search=search, layout_trials=self.layout_trials,
                                    layout_passes=self.layout_passes, layout_iterations=self.layout_iterations,
                                    max_seconds=self.max_seconds, seed=self.seed,
                                    sabre_trials=0 if earlier is not None else self.sabre_trials,
                                    earlier=earlier, sources=sources, run_budget=self.run_budget)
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

    Example::

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.transpiler import PassManager
        >>> qc = QuantumCircuit(3); _ = qc.swap(0, 1); _ = qc.cx(1, 2); _ = qc.swap(1, 2)
        >>> pm = PassManager([NoteSwapGates()]); _ = pm.run(qc)
        >>> pm.property_set[SWAPS_BEFORE_LAYOUT]
        2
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
    Small circuits get more runs at level 3 (`run_budget`).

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
                                run_budget=_LEVEL3_RUN_BUDGET if level >= 3 else 0,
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


def route_dag(dag: DAGCircuit, coupling_map: CouplingMap, runs: int | None = None, *,
              layout_search: bool | str = False,
              layout_trials: int = 4, layout_passes: int = 5, layout_iterations: int = 1, max_seconds: int = 60,
              seed: int | None = None, sabre_trials: int = 0, earlier: DAGCircuit | list | None = None,
              sources: dict[str, int] | None = None, segments: list | None = None, run_budget: int = 0
              ) -> tuple[DAGCircuit, list[int], list[int]]:
    """Route a laid-out DAG (wire i on device qubit i); the input is not changed.

    Returns (routed DAG, start, end): the state on wire i starts routing on wire
    start[i] (the identity unless the layout search moved it) and ends on wire end[i].
    With `sabre_trials` > 0, SabreSwap's routing of each segment competes with ours
    (see `PolicyRouting`); so does `earlier`, another router's routing of the whole
    circuit from the same start (SabreLayout's, say, as a routed DAG or its two-qubit steps as
    `_unroute` records them; the circuit must then be one segment). `sources`, when given, counts the segments each routing won ("policy",
    "sabre" or "earlier"). `run_budget` gives small segments more runs (see `PolicyRouting`).
    `segments`, when given, is `dag` already cut by `_segments` (spares cutting it again).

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
    finish: Callable | None = None
    if earlier is not None:
        def rival(codes, width, gates):
            return read_routing(earlier, codes, width, gates), "earlier"
    elif sabre_trials > 0:
        def rival(codes, width, gates):
            return sabre_steps(codes, width, coupling_map, sabre_trials, seed), "sabre"
    if rival is not None:  # SabreSwap may also finish our routing from part-way
        def finish(circuit):
            return sabre_steps(circuit, n, coupling_map, _FINISH_TRIALS, seed)
    sources = {} if sources is None else sources
    tracker = _Placement(dag, dag.copy_empty_like())
    start: list[int] | None = None
    deadline = time.monotonic() + max_seconds
    for item in _segments(dag) if segments is None else segments:
        if isinstance(item, DAGOpNode):
            tracker.place(item)
            continue
        search = layout_search if start is None else False
        if start is None:
            start = list(range(n))
        budget = max(0, int(deadline - time.monotonic()))
        gates = sum(1 for node in item if len(node.qargs) == 2)
        segment_runs = max(runs, min(_MAX_RUNS, run_budget // gates)) if run_budget and gates else runs
        _route_segment(tracker, item, edges, dists, segment_runs, search, layout_trials, layout_passes, layout_iterations,
                       budget, seed, start, rival, sources, finish)
    return tracker.out, start or list(range(n)), list(tracker.where)


def _route_segment(tracker, nodes, edges, dists, runs, search, trials, passes, iterations, seconds, seed, start,
                   rival, sources, finish=None):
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
    codes = [(FIRST_OPAQUE + k, (tracker.where[index[node.qargs[0]]], tracker.where[index[node.qargs[1]]]))
             for k, node in enumerate(two_qubit)]
    adjacent = set(edges) | {(b, a) for a, b in edges}

    plan: list[tuple] = []
    if two_qubit:
        gates = routing_plan.Gates(two_qubit, codes, queues, tracker)
        _, plan, initial, source = choose(gates, codes, n, edges, dists, adjacent, runs, search, trials, passes,
                                           iterations, seconds, seed, rival, finish)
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
