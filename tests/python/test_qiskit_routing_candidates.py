"""Which routings the pass considers and plans: our routing finished by SabreSwap from part-way, the
earlier routing read while its swaps are taken out, routings with too many swaps left unplanned, and
more runs for small segments."""

import random

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.converters import circuit_to_dag  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager  # noqa: E402
from qiskit.transpiler.passes import SabreLayout  # noqa: E402

from velkor_tandu_ai_local_transpiler import _routing_choice as choice  # noqa: E402
from velkor_tandu_ai_local_transpiler import qiskit_routing as qr  # noqa: E402
from velkor_tandu_ai_local_transpiler._routing_plan import FIRST_OPAQUE, SWAP  # noqa: E402
from test_qiskit_routing import random_circuit  # noqa: E402

DEVICES = {"line 6": CouplingMap.from_line(6), "grid 3x3": CouplingMap.from_grid(3, 3),
           "heavy-hex 19": CouplingMap.from_heavy_hex(3)}


def two_qubit_codes(n, gates, rng):
    return [(FIRST_OPAQUE + k, tuple(rng.sample(range(n), 2))) for k in range(gates)]


@pytest.mark.parametrize("device", DEVICES)
def test_our_routing_finished_by_sabre_from_part_way_runs_every_gate_once(device):
    cmap = DEVICES[device]
    n = cmap.size()
    edges, dists = qr._device_of(cmap)
    adjacent = set(edges) | {(b, a) for a, b in edges}
    rng = random.Random(len(device))
    for gates in (1, 12, 80):
        codes = two_qubit_codes(n, gates, rng)
        ours, _ = choice.router().route(codes, 2, edges, dists, {}, list(choice.METRICS), n)
        for cut in (0, 1, len(ours) // 3, len(ours) - 1, len(ours)):
            head = list(ours[:cut])
            rest = choice._rest(codes, head, n)
            done = {code for code, _ in head if code != SWAP}
            assert [code for code, _ in rest] == [code for code, _ in codes if code not in done]
            tail = choice.sabre_steps(rest, n, cmap, 2, 7)
            assert tail is not None
            assert choice.replays(head + tail, list(range(n)), codes, adjacent), (device, gates, cut)


def test_the_earlier_routing_is_read_while_its_swaps_are_taken_out():
    cmap = CouplingMap.from_grid(3, 3)
    qc = random_circuit(9, 80, random.Random(4)).decompose(["swap", "unitary"])
    pm = PassManager([SabreLayout(cmap, seed=2, max_iterations=2, swap_trials=2, layout_trials=2)])
    dag = circuit_to_dag(pm.run(qc))
    steps = []
    assert qr._unroute(dag, pm.property_set["final_layout"], steps) is not None
    assert steps == choice.two_qubit_steps(dag)
    assert any(swap for swap, _, _ in steps) and not all(swap for swap, _, _ in steps)


class SameAnswer:
    """A router that gives every call the answer the real one gave the first."""

    def __init__(self):
        self.answer = None

    def route(self, *args):
        if self.answer is None:
            self.answer = choice.CircuitRouting().route(*args)
        return self.answer


@pytest.mark.parametrize("extra_swaps, planned", [(0, 2), (2, 2), (40, 1)])
def test_a_routing_with_many_more_swaps_is_not_planned(monkeypatch, extra_swaps, planned):
    # The rival is our own routing with pairs of swaps that undo each other put in front: a few more
    # swaps are planned and judged (and lose: ours comes first), many more are left out before planning.
    cmap = CouplingMap.from_grid(3, 3)
    qc = QuantumCircuit(9)
    rng = random.Random(6)
    for _ in range(60):
        qc.cx(*rng.sample(range(9), 2))
    dag = circuit_to_dag(qc)
    same = SameAnswer()
    monkeypatch.setattr(choice, "router", lambda: same)
    monkeypatch.setattr(choice, "FINISH_MAX_GATES", 0)  # no finished candidates in this count
    qr.route_dag(dag, cmap, 1)
    steps = [(True, 0, 1)] * extra_swaps + [(code == SWAP, a, b) for code, (a, b) in same.answer[0]]
    planned_swaps = []
    real_plan = choice.plan

    def counting_plan(ops, initial, gates):
        planned_swaps.append(sum(1 for code, _ in ops if code == SWAP))
        return real_plan(ops, initial, gates)

    monkeypatch.setattr(choice, "plan", counting_plan)
    sources = {}
    qr.route_dag(dag, cmap, 1, earlier=steps, sources=sources)
    assert len(planned_swaps) == planned and sources == {"policy": 1}
    if planned == 2:
        assert planned_swaps[1] == planned_swaps[0] + extra_swaps


@pytest.mark.parametrize("gates, runs, budget, expected", [
    (10, 2, 0, 2), (10, 2, 10, 2), (10, 2, 60, 6), (10, 2, 10_000, 16), (10, 5, 40, 5)])
def test_small_segments_get_more_runs_within_the_budget(monkeypatch, gates, runs, budget, expected):
    seen = []
    real = qr.choose

    def spy(gates_, codes, n, edges, dists, adjacent, runs_, *rest):
        seen.append(runs_)
        return real(gates_, codes, n, edges, dists, adjacent, runs_, *rest)

    monkeypatch.setattr(qr, "choose", spy)
    qc = QuantumCircuit(4)
    for k in range(gates):
        qc.cz(k % 4, (k + 2) % 4)
    qr.route_dag(circuit_to_dag(qc), CouplingMap.from_line(4), runs, run_budget=budget)
    assert seen == [expected]
