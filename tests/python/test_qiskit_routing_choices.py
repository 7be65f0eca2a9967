"""How the routing pass chooses and emits a routing: gates held back to meet a swap on their pair,
SabreSwap as a rival router, and the layout the search writes back."""

import random

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.converters import circuit_to_dag  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import CouplingMap, Layout, PassManager, TranspilerError  # noqa: E402
from qiskit.transpiler.passes import SabreLayout  # noqa: E402

from velkor_tandu_ai_local_transpiler import _routing_plan as routing_plan  # noqa: E402
from velkor_tandu_ai_local_transpiler import qiskit_routing as qr  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_routing import NoteSwapGates, PolicyRouting  # noqa: E402
from test_qiskit_routing import BASIS, laid_out, on_edges, random_circuit, widened  # noqa: E402


def commuting_circuit(n, gates, rng):
    """Mostly gates that commute on shared qubits (cp, rzz, cx sharing a control or a target, rxx, ryy),
    with a few that do not (h, sx on a control, swap), so holding a gate back is often allowed and
    sometimes not."""
    qc = QuantumCircuit(n)
    for _ in range(gates):
        a, b = rng.sample(range(n), 2)
        kind = rng.choice(["cp", "rzz", "cx", "cx", "rxx", "ryy", "rz", "rx", "t", "h", "sx", "swap", "cz"])
        angle = rng.uniform(0, 3)
        if kind in ("cp", "rzz", "rxx", "ryy"):
            getattr(qc, kind)(angle, a, b)
        elif kind in ("rz", "rx"):
            getattr(qc, kind)(angle, a)
        elif kind in ("t", "h", "sx"):
            getattr(qc, kind)(a)
        else:
            getattr(qc, kind)(a, b)
    return qc


DEVICES = {"line 6": CouplingMap.from_line(6), "ring 7": CouplingMap.from_ring(7),
           "grid 2x4": CouplingMap.from_grid(2, 4)}


@pytest.mark.parametrize("device", DEVICES)
@pytest.mark.parametrize("options", [{}, {"layout_search": True}, {"sabre_trials": 4},
                                     {"layout_search": True, "sabre_trials": 4}])
def test_commuting_circuits_route_to_the_same_operator(device, options):
    cmap = DEVICES[device]
    rng = random.Random(sum(map(ord, device)) + len(options))
    for n in (cmap.size(), cmap.size() - 1):
        for _ in range(3):
            qc = commuting_circuit(n, 60, rng)
            layout = rng.sample(range(cmap.size()), n)
            routing = PolicyRouting(cmap, 2, seed=5, **options)
            out = laid_out(cmap, layout, routing).run(qc)
            assert on_edges(out, cmap)
            assert Operator.from_circuit(out).equiv(Operator(widened(qc, cmap.size()))), (device, n, options)
            sources = routing.property_set["policy_routing_sources"]
            assert set(sources) <= ({"policy", "sabre", "policy+sabre"} if options.get("sabre_trials") else {"policy"})
            assert sum(sources.values()) == 1  # one segment, routed by one of the two


def planned(build, ops):
    """The plan of hand-written router steps for the circuit `build` makes (labels are its qubits)."""
    qc = QuantumCircuit(3, 1)
    build(qc)
    dag = circuit_to_dag(qc)
    tracker = qr._Placement(dag, dag.copy_empty_like())
    nodes = list(dag.topological_op_nodes())
    queues = {}
    for node in nodes:
        for q in node.qargs:
            queues.setdefault(tracker.index[q], []).append(node)
    two = [node for node in nodes if len(node.qargs) == 2]
    codes = [(routing_plan.FIRST_OPAQUE + k, tuple(tracker.index[q] for q in node.qargs)) for k, node in enumerate(two)]
    return routing_plan.plan(ops, [0, 1, 2], routing_plan.Gates(two, codes, queues, tracker))


# Gate 0 on qubits (0, 1), gate 1 on (1, 2), then a swap on (0, 1): gate 0 may wait for that swap
# only when everything on qubit 1 in between acts there with the same letter as gate 0.
HELD = [("h", 0), ("g", 1, 1, 2), ("g", 0, 0, 1), ("s", 0, 1)]
KEPT = [("g", 0, 0, 1), ("g", 1, 1, 2), ("s", 0, 1)]
STEPS = [(10, (0, 1)), (11, (1, 2)), (1, (0, 1))]


@pytest.mark.parametrize("build, expected", [
    (lambda qc: (qc.cz(0, 1), qc.cz(1, 2)), HELD),                 # Z and Z on qubit 1
    (lambda qc: (qc.cx(1, 0), qc.cx(1, 2)), HELD),                 # two controls on qubit 1
    (lambda qc: (qc.cx(0, 1), qc.cx(2, 1)), HELD),                 # two targets on qubit 1
    (lambda qc: (qc.cp(1, 0, 1), qc.rz(1, 1), qc.cz(1, 2)), HELD),   # a Z rotation between
    (lambda qc: (qc.cz(0, 1), qc.cx(2, 1)), KEPT),                 # Z then a target: no
    (lambda qc: (qc.cz(0, 1), qc.h(1), qc.cz(1, 2)), KEPT),        # an h between: no
    (lambda qc: (qc.cz(0, 1), qc.measure(1, 0), qc.cz(1, 2)), KEPT),  # a measurement between: no
])
def test_a_gate_is_held_back_only_across_instructions_it_commutes_with(build, expected):
    assert planned(build, STEPS) == expected


def test_a_gate_next_to_a_swap_on_its_pair_stays_there():
    # swap (0, 1), gate 0 on (0, 1), gate 1 on (1, 2), swap (0, 1): gate 0 already forms a block with
    # the first swap, so it is not moved to the second.
    ops = [(1, (0, 1)), (10, (0, 1)), (11, (1, 2)), (1, (0, 1))]
    assert planned(lambda qc: (qc.cz(1, 0), qc.cz(0, 2)), ops) == [
        ("s", 0, 1), ("g", 0, 0, 1), ("g", 1, 1, 2), ("s", 0, 1)]


# A swap on (0, 1), gate 0 on labels (0, 2) at (1, 2), gate 1 on labels (0, 1) back at (1, 0): gate 1
# may come forward to join the swap only past what it commutes with on label 0.
FORWARD_STEPS = [(1, (0, 1)), (10, (1, 2)), (11, (1, 0))]


@pytest.mark.parametrize("build, expected", [
    (lambda qc: (qc.cz(0, 2), qc.cz(0, 1)), [("s", 0, 1), ("a", 1, 0, 1), ("g", 0, 1, 2)]),
    (lambda qc: (qc.cz(0, 2), qc.t(0), qc.cp(1, 0, 1)), [("s", 0, 1), ("a", 1, 0, 1), ("g", 0, 1, 2)]),
    (lambda qc: (qc.cx(2, 0), qc.cz(0, 1)), [("s", 0, 1), ("g", 0, 1, 2), ("g", 1, 1, 0)]),
    (lambda qc: (qc.cz(0, 2), qc.sx(0), qc.cz(0, 1)), [("s", 0, 1), ("g", 0, 1, 2), ("g", 1, 1, 0)]),
])
def test_a_gate_comes_forward_to_a_swap_only_past_instructions_it_commutes_with(build, expected):
    assert planned(build, FORWARD_STEPS) == expected


def test_the_estimate_merges_consecutive_steps_on_one_pair():
    gates = type("G", (), {"cost": [2, 1]})()
    # swap + cp on (0, 1) is one block of 3; a lone cx on (1, 2) after it costs 1 and one more layer
    assert routing_plan.estimate([("s", 0, 1), ("g", 0, 0, 1), ("g", 1, 1, 2)], gates, 3) == (4, 4)
    assert routing_plan.estimate([("g", 0, 0, 1), ("g", 1, 1, 2), ("s", 0, 1)], gates, 3) == (6, 6)
    # a swap and a cx on one pair make 2 CXs; with a second cx, or two gates without a swap, back to 3
    gates = type("G", (), {"cost": [1, 1, 2, 2]})()
    for plan, expected in (([("s", 0, 1), ("g", 0, 1, 0)], (2, 2)), ([("g", 0, 0, 1), ("s", 0, 1)], (2, 2)),
                           ([("s", 0, 1), ("g", 0, 1, 0), ("g", 1, 0, 1)], (3, 3)),
                           ([("g", 2, 0, 1), ("g", 3, 0, 1)], (3, 3)), ([("s", 0, 1), ("g", 2, 0, 1)], (3, 3))):
        assert routing_plan.estimate(plan, gates, 2) == expected, plan


@pytest.mark.parametrize("value", [-1, True, 2.0])
def test_bad_sabre_trials_are_refused(value):
    with pytest.raises(TranspilerError):
        PolicyRouting(CouplingMap.from_line(3), sabre_trials=value)


def sabre_routed(cmap, qc, seed=3):
    """`qc` after NoteSwapGates and a SabreLayout that also routes, with the property set."""
    pm = PassManager([NoteSwapGates(), SabreLayout(cmap, seed=seed, max_iterations=2, swap_trials=2,
                                                   layout_trials=2)])
    out = pm.run(qc)
    return pm, out


@pytest.mark.parametrize("own_swaps", [False, True])
def test_an_earlier_routing_is_replaced_or_kept_and_the_circuit_stays_the_same(own_swaps):
    cmap = CouplingMap.from_grid(3, 3)
    rng = random.Random(17 + own_swaps)
    for _ in range(3):
        qc = commuting_circuit(8, 60, rng)
        if not own_swaps:
            qc = qc.decompose(["swap"])
        elif "swap" not in qc.count_ops():
            qc.swap(0, 1)
        pm, routed = sabre_routed(cmap, qc)
        pm.append(PolicyRouting(cmap, 2, layout_search=True, seed=4, replace_earlier_routing=True))
        out = pm.run(qc)
        assert on_edges(out, cmap)
        assert Operator.from_circuit(out).equiv(Operator(widened(qc, 9)))
        sources = pm.property_set["policy_routing_sources"]
        if own_swaps:  # the circuit's own swaps could be taken for routing: the earlier routing stays
            assert sources == {"kept": 1} and out == routed
        else:  # the layout search has a time budget, so which of the candidates wins may vary
            assert set(sources) <= {"policy", "policy+sabre", "sabre", "earlier"} and sum(sources.values()) == 1


def test_swaps_that_do_not_make_the_final_layout_are_not_taken_out():
    cmap = CouplingMap.from_line(4)
    qc = QuantumCircuit(4)
    qc.cx(0, 3)
    qc.cx(1, 3)
    pm, routed = sabre_routed(cmap, qc)
    dag = circuit_to_dag(routed)
    right = pm.property_set["final_layout"]
    assert qr._unroute(dag, right) is not None
    wrong = Layout({q: 3 - right[q] for q in dag.qubits})
    assert qr._unroute(dag, wrong) is None


@pytest.mark.parametrize("maker", [commuting_circuit, random_circuit])
def test_the_level_3_pipeline_keeps_the_circuit(maker):
    cmap = CouplingMap.from_grid(3, 3)
    rng = random.Random(23)
    pm = policy_pass_manager(3, coupling_map=cmap, basis_gates=BASIS, seed_transpiler=9)
    for _ in range(2):
        qc = maker(8, 60, rng)
        out = pm.run(qc)
        assert on_edges(out, cmap) and set(out.count_ops()) <= set(BASIS)
        assert Operator.from_circuit(out).equiv(Operator(widened(qc, 9)))
