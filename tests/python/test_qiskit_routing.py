"""The Qiskit routing pass: equivalence of routed circuits, every instruction kind, layouts, pipelines."""

import concurrent.futures
import multiprocessing
import pickle
import random

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.circuit import Parameter  # noqa: E402
from qiskit.circuit.library import PermutationGate, UnitaryGate  # noqa: E402
from qiskit.quantum_info import Clifford, Operator, random_unitary  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager, TranspilerError  # noqa: E402
from qiskit.transpiler.passes import (ApplyLayout, CheckMap, EnlargeWithAncilla, FullAncillaAllocation,  # noqa: E402
                                      SetLayout)
from qiskit.utils import should_run_in_parallel  # noqa: E402

from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_routing import PolicyRouting  # noqa: E402

BASIS = ["cx", "rz", "sx", "x"]


def laid_out(cmap, layout, routing):
    """Pass manager: place virtual qubit v on physical layout[v], fill with ancillas, route."""
    return PassManager([SetLayout(layout), FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(), routing])


def on_edges(circuit, cmap):
    check = CheckMap(cmap)
    check(circuit)
    return check.property_set["is_swap_mapped"]


def random_circuit(n, gates, rng, clifford=False):
    qc = QuantumCircuit(n)
    one = ["h", "s", "sdg", "x"] if clifford else ["h", "t", "rz", "sx"]
    two = ["cx", "cz", "swap"] if clifford else ["cx", "cz", "rzz", "swap", "unitary"]
    for _ in range(gates):
        if rng.random() < 0.4:
            name, q = rng.choice(one), rng.randrange(n)
            if name == "rz":
                qc.rz(rng.uniform(0, 6), q)
            else:
                getattr(qc, name)(q)
        else:
            name, (a, b) = rng.choice(two), rng.sample(range(n), 2)
            if name == "rzz":
                qc.rzz(rng.uniform(0, 6), a, b)
            elif name == "unitary":
                qc.append(UnitaryGate(random_unitary(4, seed=rng.randrange(1 << 30))), [a, b])
            else:
                getattr(qc, name)(a, b)
    return qc


DEVICES = {
    "line 7": CouplingMap.from_line(7),
    "ring 8": CouplingMap.from_ring(8),
    "grid 2x4": CouplingMap.from_grid(2, 4),
    # one direction per edge; a hexagon with a tail on two sides, as heavy-hex devices have
    "hexagon 8 (directed)": CouplingMap([[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [5, 0], [6, 1], [4, 7]]),
}


@pytest.mark.parametrize("device", DEVICES)
@pytest.mark.parametrize("search", [False, True, "engine"])
def test_routed_circuit_equals_the_input_up_to_the_recorded_permutations(device, search):
    cmap = DEVICES[device]
    rng = random.Random(f"{device}/{search}")   # the same draws in every process (str hashes are salted)
    for n in (cmap.size(), cmap.size() - 2):  # every qubit used, and two ancillas
        qc = random_circuit(n, 40, rng)
        layout = rng.sample(range(cmap.size()), n)
        out = laid_out(cmap, layout, PolicyRouting(cmap, 2, layout_search=search, seed=3)).run(qc)
        assert on_edges(out, cmap)
        assert Operator.from_circuit(out).equiv(Operator(widened(qc, cmap.size()))), (device, n, search)
        assert out.count_ops()["swap"] >= qc.count_ops().get("swap", 0)


def widened(qc, width):
    """`qc` followed by idle ancillas up to `width` qubits (the operator a laid-out circuit has)."""
    out = QuantumCircuit(width)
    return out.compose(qc, qubits=range(qc.num_qubits))


def undo_routing(out):
    """Append the permutation that puts every state back on the wire it started routing on."""
    final = out.layout.final_layout
    n = out.num_qubits
    back = out.copy()
    if final is not None:
        back.append(PermutationGate([final[out.qubits[p]] for p in range(n)]), range(n))
    return back


@pytest.mark.parametrize("device, n", [
    (CouplingMap.from_grid(10, 10), 100),
    (CouplingMap.from_heavy_hex(7), 100),
    (CouplingMap.from_heavy_hex(5), 40),
])
def test_large_clifford_circuits_keep_their_tableau(device, n):
    rng = random.Random(n)
    qc = random_circuit(n, 400, rng, clifford=True)
    layout = rng.sample(range(device.size()), n)
    for search in (False, True, "engine"):
        out = laid_out(device, layout, PolicyRouting(device, 2, layout_search=search, seed=1)).run(qc)
        assert on_edges(out, device)
        assert same_clifford(out, qc)


def same_clifford(out, qc):
    """The routed Clifford circuit, with its final permutation undone, is `qc` placed by the initial layout."""
    start = out.layout.initial_index_layout(filter_ancillas=False)
    expected = QuantumCircuit(out.num_qubits)
    expected.compose(qc, qubits=start[:qc.num_qubits], inplace=True)
    return Clifford(undo_routing(out)) == Clifford(expected)


def per_wire_history(circuit, start):
    """For each input wire, the names of the instructions it sees, following it through swaps."""
    holder = list(range(circuit.num_qubits))  # physical -> input wire
    for wire, p in enumerate(start):
        holder[p] = wire
    seen = {w: [] for w in range(circuit.num_qubits)}
    for inst in circuit.data:
        qs = [circuit.find_bit(q).index for q in inst.qubits]
        if inst.operation.name == "swap":
            holder[qs[0]], holder[qs[1]] = holder[qs[1]], holder[qs[0]]
            continue
        for q in qs:
            seen[holder[q]].append(inst.operation.name)
    return seen


def test_every_instruction_kind_survives_in_order():
    theta = Parameter("θ")
    qc = QuantumCircuit(5, 3)
    qc.h(0)
    qc.rx(theta, 4)
    qc.ecr(0, 4)
    qc.iswap(1, 3)
    qc.append(UnitaryGate(random_unitary(4, seed=5)), [2, 0])
    qc.measure(0, 0)
    with qc.if_test((qc.clbits[0], 1)):  # conditioned on a measurement made on another qubit
        qc.x(3)
    with qc.if_test((qc.clbits[1], 0)):  # a conditional two-qubit block
        qc.cz(1, 4)
    qc.reset(2)
    qc.delay(100, 1, unit="dt")
    qc.cx(3, 0)
    qc.barrier(0, 2, 4)
    qc.rzz(theta * 2, 4, 1)
    qc.cp(0.25, 0, 2)
    qc.measure(4, 2)
    qc.cx(1, 2)
    cmap = CouplingMap.from_line(5)
    for search in (False, True):
        out = laid_out(cmap, [0, 1, 2, 3, 4], PolicyRouting(cmap, 2, layout_search=search, seed=2)).run(qc)
        assert on_edges(out, cmap)
        before, after = qc.count_ops(), out.count_ops()
        assert {k: after[k] for k in before} == dict(before)
        assert out.parameters == qc.parameters and out.num_clbits == 3
        start = out.layout.initial_index_layout()
        assert per_wire_history(out, start) == per_wire_history(qc, list(range(5)))
        # Classical order: the condition on clbit 0 still follows the measurement into it.
        names = [inst.operation.name for inst in out.data if out.clbits[0] in inst.clbits]
        assert names == ["measure", "if_else"]


def test_final_layout_composes_with_an_earlier_routing():
    cmap = CouplingMap.from_line(6)
    qc = random_circuit(6, 30, random.Random(4))
    pm = laid_out(cmap, list(range(6)), PolicyRouting(cmap, 2))
    pm.append(PolicyRouting(cmap, 2))  # routing a routed circuit adds nothing but must compose
    out = pm.run(qc)
    assert Operator.from_circuit(out).equiv(Operator(qc))


@pytest.mark.parametrize("make, fragment", [
    (lambda qc: qc.ccx(0, 1, 2), "3 qubits"),
    (lambda qc: qc.cx(0, 1), "one circuit qubit per device qubit"),
])
def test_refused_circuits(make, fragment):
    qc = QuantumCircuit(3 if "qubits" in fragment else 2)
    make(qc)
    with pytest.raises(TranspilerError, match=fragment):
        PassManager([PolicyRouting(CouplingMap.from_line(3))]).run(qc)


def test_a_gate_across_disconnected_parts_is_a_transpiler_error():
    cmap = CouplingMap([[0, 1], [2, 3]])
    qc = QuantumCircuit(4)
    qc.cx(0, 3)
    with pytest.raises(TranspilerError):
        PassManager([PolicyRouting(cmap, 1)]).run(qc)


@pytest.mark.parametrize("options", [{"runs": 0}, {"layout_passes": 0}, {"max_seconds": -1}, {"runs": True},
                                     {"layout_search": "sabre"}, {"layout_search": 1.0}, {"run_budget": -1},
                                     {"run_budget": 1.5}])
def test_bad_options_are_refused(options):
    with pytest.raises(TranspilerError):
        PolicyRouting(CouplingMap.from_line(3), **options)


def test_pass_pickles_and_routes_in_a_spawned_process_pool():
    cmap = CouplingMap.from_heavy_hex(3)
    rng = random.Random(9)
    circuits = [random_circuit(8, 30, rng, clifford=True) for _ in range(4)]
    layouts = [rng.sample(range(19), 8) for _ in circuits]
    routing = PolicyRouting(cmap, 2, layout_search=True, seed=1)
    assert pickle.loads(pickle.dumps(routing)).__dict__.keys() == routing.__dict__.keys()
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        outs = list(pool.map(_route_in_worker, [(cmap, layout, routing, qc) for layout, qc in zip(layouts, circuits)]))
    for qc, out in zip(circuits, outs):
        assert on_edges(out, cmap) and same_clifford(out, qc)


def _route_in_worker(args):
    cmap, layout, routing, qc = args
    return laid_out(cmap, layout, routing).run(qc)


def test_the_pipeline_runs_a_batch_in_parallel():
    cmap = CouplingMap.from_line(6)
    rng = random.Random(11)
    circuits = [random_circuit(5, 25, rng) for _ in range(4)]
    pm = policy_pass_manager(2, coupling_map=cmap, basis_gates=BASIS, seed_transpiler=7)
    with should_run_in_parallel.override(True):
        outs = pm.run(circuits, num_processes=2)
    for qc, out in zip(circuits, outs):
        assert set(out.count_ops()) <= set(BASIS) and on_edges(out, cmap)
        assert Operator.from_circuit(out).equiv(Operator(widened(qc, 6)))


@pytest.mark.parametrize("level", [0, 1, 3])
def test_transpile_with_the_routing_entry_point(level, registered_entry_points):
    cmap = CouplingMap.from_ring(8)
    qc = random_circuit(7, 40, random.Random(level))
    out = transpile(qc, coupling_map=cmap, basis_gates=BASIS, routing_method="policy",
                    optimization_level=level, seed_transpiler=3)
    assert on_edges(out, cmap)
    assert Operator.from_circuit(out).equiv(Operator(widened(qc, 8)))


@pytest.fixture(scope="session")
def registered_entry_points(tmp_path_factory):
    """The package's Qiskit entry points: installed metadata, or in a source tree the ones pyproject.toml declares."""
    import sys
    import tomllib
    from importlib.metadata import entry_points
    from pathlib import Path

    if any(ep.name == "policy" for ep in entry_points(group="qiskit.transpiler.routing")):
        yield
        return
    declared = tomllib.loads((Path(__file__).resolve().parents[2] / "pyproject.toml").read_text())
    folder = tmp_path_factory.mktemp("metadata")
    info = folder / "velkor_entry_points-0.dist-info"
    info.mkdir()
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: velkor-entry-points\nVersion: 0\n")
    (info / "entry_points.txt").write_text("".join(
        f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in points.items())
        for group, points in declared["project"]["entry-points"].items()))
    # stevedore keeps each group's entry points per process; forget them around the change.
    import stevedore
    sys.path.append(str(folder))
    stevedore.ExtensionManager.ENTRY_POINT_CACHE.clear()
    yield
    sys.path.remove(str(folder))
    stevedore.ExtensionManager.ENTRY_POINT_CACHE.clear()
