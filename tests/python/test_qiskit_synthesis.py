"""Model matching and the synthesis plugins: exactly equal blocks or None."""

import pickle
import random

import numpy as np
import pytest

pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.circuit.library import LinearFunction, PauliEvolutionGate, PermutationGate  # noqa: E402
from qiskit.quantum_info import Clifford, Operator, SparsePauliOp, random_clifford  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager  # noqa: E402
from qiskit.transpiler.passes import HighLevelSynthesis, HLSConfig  # noqa: E402

from velkor_tandu_ai_local_transpiler import coupling_maps as cm  # noqa: E402
from velkor_tandu_ai_local_transpiler import model_matching as mm  # noqa: E402
from velkor_tandu_ai_local_transpiler import clifford, linear_function, pauli  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_hls_config, policy_pass_manager  # noqa: E402
from velkor_tandu_ai_local_transpiler.linear_function import TRAINED  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_synthesis import (CliffordPolicySynthesis,  # noqa: E402
                                                               LinearFunctionPolicySynthesis,
                                                               PauliEvolutionPolicySynthesis,
                                                               PermutationPolicySynthesis)
from test_qiskit_routing import registered_entry_points  # noqa: E402,F401


def relabelled(graph, seed):
    """The graph with its qubits renumbered at random, and the renumbering."""
    perm = list(range(graph.num_qubits))
    random.Random(seed).shuffle(perm)
    return cm.CouplingGraph(graph.name, graph.num_qubits, tuple((perm[a], perm[b]) for a, b in graph.edges)), perm


def coupling(graph):
    return CouplingMap([list(e) for e in graph.edges] + [[b, a] for a, b in graph.edges])


def random_linear_circuit(n, gates, rng):
    qc = QuantumCircuit(n)
    for _ in range(gates):
        qc.cx(*rng.sample(range(n), 2))
    return qc


# -- matching ---------------------------------------------------------------------------------
@pytest.mark.parametrize("device, qubits, family, expected", [
    # 8 qubits along a path of the 27-qubit heavy-hex map: the line model, placed in path order
    (cm.heavy_hex_27(), (0, 1, 2, 3, 5, 8, 11, 14), mm.permutation_family(), ["permutation_sb3_8qL_v1"]),
    # a hexagon of the 27-qubit map is a 12-cycle: the ring model
    (cm.heavy_hex_27(), (1, 2, 3, 5, 8, 11, 14, 13, 12, 10, 7, 4), mm.permutation_family(),
     ["permutation_sb3_12qO_v1"]),
    # the whole device, renumbered: its own model is still found
    (relabelled(cm.heavy_hex_27(), 1)[0], tuple(range(27)), mm.permutation_family(),
     ["permutation_sb3_27q_dunmere_v1"]),
    # 8 qubits that are not a path, and a size no permutation model has
    (cm.heavy_hex_27(), (0, 1, 2, 3, 4, 5, 6, 7), mm.permutation_family(), []),
    (cm.line(5), (0, 1, 2, 3, 4), mm.permutation_family(), []),
    # linear functions: a 4-qubit line fits only the 4-qubit path; a star only the star
    (cm.line(6), (5, 4, 3, 2), mm.linear_function_family(), [1]),
    (cm.star(4), (0, 1, 2, 3), mm.linear_function_family(), [2]),
    # a 6-qubit stretch of a ring: the induced graph is a path, so the 6-qubit line fits
    (cm.ring(12), (3, 4, 5, 6, 7, 8), mm.linear_function_family(), [5]),
    # a full 3x3 grid holds many 9-qubit trees as spanning trees
    (cm.grid(3, 3), tuple(range(9)), mm.linear_function_family(), "some"),
    # qubits that are not connected in the device
    (cm.line(6), (0, 2, 4), mm.linear_function_family(), []),
    # Clifford trees lie on the block as spanning trees: a 4-cycle holds the path, not the star;
    # all-to-all four qubits hold both; a 3-qubit triangle holds the 3-qubit path
    (cm.ring(4), (0, 1, 2, 3), mm.clifford_family(), ["vec_4qL_v1"]),
    (cm.star(4), (3, 0, 1, 2), mm.clifford_family(), ["vec_4qT_v1"]),
    (cm.CouplingGraph("k4", 4, ((0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3))), (0, 1, 2, 3),
     mm.clifford_family(), ["vec_4qL_v1", "vec_4qT_v1"]),
    (cm.ring(3), (2, 0, 1), mm.clifford_family(), ["mc_ft_3qL_v2"]),
    # Pauli networks: a 6-qubit stretch of a ring holds the 6-qubit path only
    (cm.ring(12), (3, 4, 5, 6, 7, 8), mm.pauli_family(), ["pauli_network_6q_L_3_ft"]),
    (cm.star(5), (0, 1, 2, 3, 4), mm.pauli_family(), []),
])
def test_matches_place_every_model_edge_on_a_device_edge(device, qubits, family, expected):
    found = mm.matches(family, device.edge_set(), qubits)
    keys = [m.key for m in found]
    if expected == "some":
        assert len(keys) > 1
    else:
        assert keys == expected
    for m in found:
        assert sorted(m.to_device) == sorted(qubits)
        assert all((min(m.to_device[a], m.to_device[b]), max(m.to_device[a], m.to_device[b])) in device.edge_set()
                   for a, b in m.graph.edges)


def test_embedding_gives_up_within_its_budget_and_refuses_mismatched_sizes():
    assert mm.embed(cm.line(9), [set(range(9)) - {i} for i in range(9)], budget=3) is None
    assert mm.embed(cm.line(9), [set(range(9)) - {i} for i in range(9)]) is not None
    assert mm.embed(cm.line(3), [{1}, {0}]) is None
    with pytest.raises(ValueError):
        mm.matches(mm.linear_function_family(), None, (1, 1, 2))


# -- permutations -----------------------------------------------------------------------------
def test_permutation_blocks_are_exact_on_relabelled_devices():
    rng = random.Random(5)
    plugin = PermutationPolicySynthesis()
    # 8 qubits: operators; the 12-qubit ring and the 27-qubit device: Clifford tableaux
    device, perm = relabelled(cm.heavy_hex_27(), 3)
    cases = [(coupling(device), [perm[q] for q in (0, 1, 2, 3, 5, 8, 11, 14)]),
             (coupling(device), [perm[q] for q in (1, 2, 3, 5, 8, 11, 14, 13, 12, 10, 7, 4)]),
             (coupling(device), list(range(27)))]
    for cmap, qubits in cases:
        shuffled = qubits[:]
        rng.shuffle(shuffled)
        for block in (qubits, shuffled):
            pattern = list(range(len(block)))
            rng.shuffle(pattern)
            gate = PermutationGate(pattern)
            out = plugin.run(gate, cmap, None, block)
            assert out is not None and set(out.count_ops()) == {"swap"}
            edges = {tuple(e) for e in cmap.get_edges()}
            assert all((block[out.find_bit(i.qubits[0]).index], block[out.find_bit(i.qubits[1]).index]) in edges
                       for i in out.data)
            if len(block) <= 8:
                assert Operator(out) == Operator(gate)
            else:
                reference = QuantumCircuit(len(block))
                reference.append(gate, range(len(block)))
                assert Clifford(out) == Clifford(reference)


@pytest.mark.parametrize("cmap, qubits", [
    (CouplingMap.from_heavy_hex(3), [0, 1, 2, 3, 4, 5, 6, 7]),  # not a path in the device
    (CouplingMap.from_line(5), [0, 1, 2, 3, 4]),  # no 5-qubit model
    (CouplingMap.from_line(8), None),  # before layout: the line model serves all-to-all
])
def test_permutation_plugin_returns_none_or_an_exact_block(cmap, qubits):
    n = len(qubits) if qubits else 8
    gate = PermutationGate([(i + 3) % n for i in range(n)])
    out = PermutationPolicySynthesis().run(gate, cmap, None, qubits)
    if qubits is None:
        assert Operator(out) == Operator(gate)
    else:
        assert out is None


# -- linear functions -------------------------------------------------------------------------
def test_linear_function_blocks_are_exact_or_none():
    """Exact wherever a trained model fits; None for untrained sizes and unconnected blocks."""
    rng = random.Random(8)
    plugin = LinearFunctionPolicySynthesis()
    cmap = CouplingMap.from_heavy_hex(3)
    served = 0
    # paths of 3 and 5 qubits, a star of 4, a T of 5, a path of 6, unconnected qubits
    for qubits in ([0, 13, 1], [13, 1, 14], [14, 1, 2, 10], [0, 13, 1, 14, 2], [2, 10, 14, 1, 13],
                   [9, 0, 13, 1, 14, 2], [0, 2, 4]):
        for _ in range(3):
            block = qubits[:]
            rng.shuffle(block)
            qc = random_linear_circuit(len(block), 8, rng)
            # few runs keep the test quick where a model is still an untrained stand-in
            out = plugin.run(LinearFunction(qc), cmap, None, block, num_runs=2)
            if out is None:
                continue
            served += 1
            assert Operator(out) == Operator(qc)
            edges = {tuple(e) for e in cmap.get_edges()}
            assert all((block[out.find_bit(i.qubits[0]).index], block[out.find_bit(i.qubits[1]).index]) in edges
                       for i in out.data)
    assert served >= 3  # the 3-qubit line blocks at least
    assert plugin.run(LinearFunction(random_linear_circuit(6, 8, rng)), cmap, None, [9, 0, 13, 1, 14, 2]) is None \
        or 5 in TRAINED
    assert plugin.run(LinearFunction(random_linear_circuit(3, 8, rng)), cmap, None, [0, 2, 4]) is None


def test_untrained_models_are_left_out_and_identity_costs_nothing(monkeypatch):
    untrained = LinearFunction(random_linear_circuit(9, 8, random.Random(3)))
    # Every 9-qubit model counts as untrained here, whichever files the build holds.
    monkeypatch.setattr(linear_function, "TRAINED", frozenset(i for i in TRAINED if linear_function.num_qubits(i) < 9))
    assert LinearFunctionPolicySynthesis().run(untrained, CouplingMap.from_line(9), None, list(range(9))) is None
    out = LinearFunctionPolicySynthesis().run(LinearFunction(QuantumCircuit(3)), CouplingMap.from_line(3), None,
                                              [0, 1, 2])
    assert out is not None and out.size() == 0


def test_high_level_synthesis_uses_the_plugins_on_physical_qubits():
    rng = random.Random(12)
    cmap = CouplingMap.from_line(8)
    qc = QuantumCircuit(8)
    qc.h(0)
    qc.append(PermutationGate([7, 6, 5, 4, 3, 2, 1, 0]), range(8))
    qc.append(LinearFunction(random_linear_circuit(3, 6, rng)), [5, 6, 7])
    qc.cx(3, 4)
    out = PassManager([HighLevelSynthesis(hls_config=policy_hls_config(), coupling_map=cmap,
                                          use_qubit_indices=True)]).run(qc)
    assert set(out.count_ops()) <= {"h", "swap", "cx"}
    assert all(abs(out.find_bit(i.qubits[0]).index - out.find_bit(i.qubits[1]).index) == 1
               for i in out.data if len(i.qubits) == 2)
    assert Operator(out) == Operator(qc)


def test_plugins_pickle_and_are_found_by_name(registered_entry_points):
    for plugin in (PermutationPolicySynthesis(), LinearFunctionPolicySynthesis(), CliffordPolicySynthesis(),
                   PauliEvolutionPolicySynthesis()):
        assert type(pickle.loads(pickle.dumps(plugin))) is type(plugin)
    config = HLSConfig(permutation=["policy"], linear_function=[("policy", {"num_runs": 4})])
    qc = QuantumCircuit(3)
    qc.append(PermutationGate([2, 0, 1]), range(3))
    qc.append(LinearFunction(np.array([[1, 0, 0], [1, 1, 0], [0, 1, 1]], dtype=bool)), range(3))
    out = PassManager([HighLevelSynthesis(hls_config=config)]).run(qc)
    assert Operator(out) == Operator(qc)


# -- Cliffords --------------------------------------------------------------------------------
def on_device_edges(out, cmap, block):
    edges = {tuple(e) for e in cmap.get_edges()}
    return all((block[out.find_bit(i.qubits[0]).index], block[out.find_bit(i.qubits[1]).index]) in edges
               for i in out.data if len(i.qubits) == 2)


def test_clifford_blocks_are_exact_on_relabelled_devices():
    """Every trained tree, its qubits shuffled and the device renumbered; on a 4-cycle the path model
    serves although the block has an edge more than the tree."""
    rng = random.Random(4)
    plugin = CliffordPolicySynthesis()
    device, perm = relabelled(cm.heavy_hex_27(), 6)
    cases = [(coupling(device), [perm[q] for q in qubits]) for qubits in ([0, 1, 2], [1, 2, 3, 4], [1, 4, 7, 2])]
    cases.append((coupling(cm.ring(4)), [0, 1, 2, 3]))
    for cmap, qubits in cases:
        for _ in range(3):
            block = qubits[:]
            rng.shuffle(block)
            target = random_clifford(len(block), seed=rng.randrange(10 ** 6))
            out = plugin.run(target, cmap, None, block)
            assert out is not None and Operator(out) == Operator(target)
            assert on_device_edges(out, cmap, block)
            assert set(out.count_ops()) <= {"h", "s", "cx", "x", "y", "z"}
    assert plugin.run(target, None, None, None) is not None  # before layout: all pairs joined


@pytest.mark.parametrize("cmap, qubits, n", [
    (CouplingMap.from_line(6), [0, 2, 4], 3),  # not connected in the device
    (CouplingMap.from_line(6), [0, 1], 2),  # no 2-qubit model
    (CouplingMap([[0, q] for q in range(1, 5)]), [0, 1, 2, 3, 4], 5),  # no trained 5-qubit tree spans a star
    (CouplingMap.from_line(6), [0, 1, 2], 4),  # block and Clifford sizes differ
])
def test_clifford_plugin_declines_what_no_trained_model_serves(cmap, qubits, n):
    assert CliffordPolicySynthesis().run(random_clifford(n, seed=1), cmap, None, qubits) is None
    assert CliffordPolicySynthesis().run(PermutationGate([1, 2, 0]), cmap, None, [0, 1, 2]) is None


def test_the_pipeline_synthesizes_cliffords_and_pauli_evolutions_exactly(monkeypatch):
    """Clifford blocks and a Pauli evolution in a routed pipeline; the Pauli evolution falls back to
    Qiskit's method while no Pauli-network policy is trained."""
    served = []
    plain = CliffordPolicySynthesis.run

    def counted(self, *args, **options):
        out = plain(self, *args, **options)
        served.append(out is not None)
        return out

    monkeypatch.setattr(CliffordPolicySynthesis, "run", counted)
    cmap = CouplingMap.from_line(5)
    qc = QuantumCircuit(5)
    qc.append(random_clifford(3, seed=3), [0, 1, 2])
    qc.append(random_clifford(4, seed=4), [4, 1, 3, 2])
    qc.append(PauliEvolutionGate(SparsePauliOp(["XXZ", "ZYI"], [0.3, 0.2]), time=0.7), [2, 3, 4])
    out = policy_pass_manager(1, coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed_transpiler=2).run(qc)
    assert Operator.from_circuit(out) == Operator(qc)
    assert served == [True, True]


# -- Pauli evolutions -------------------------------------------------------------------------
def test_pauli_evolutions_wait_for_a_trained_model(monkeypatch):
    gate = PauliEvolutionGate(SparsePauliOp(["XXZI", "IZZY"], [0.3, -0.4]), time=0.5)
    assert PauliEvolutionPolicySynthesis().run(gate, CouplingMap.from_line(4), None, [0, 1, 2, 3]) is None \
        or pauli.RECOMMENDED_RUNS
    # once a model is listed, a fitting block goes through it, moved into the model's numbering and
    # back (the engine here is the reference solver of the helper's tests)
    from test_pauli_helper import ReferenceNetwork
    engine = ReferenceNetwork()
    monkeypatch.setattr(pauli, "RECOMMENDED_RUNS", {"pauli_network_4q_L_4": 2})
    monkeypatch.setattr(pauli, "_engine_for", lambda model, steps: engine)
    device, perm = relabelled(cm.ring(9), 2)
    cmap = coupling(device)
    plugin = PauliEvolutionPolicySynthesis()
    rng = random.Random(6)
    for _ in range(4):
        block = [perm[q] for q in (5, 6, 7, 8)]
        rng.shuffle(block)
        labels = ["".join(rng.choice("IXYZ") for _ in range(4)) for _ in range(5)]
        gate = PauliEvolutionGate(SparsePauliOp(labels, [rng.uniform(-1, 1) for _ in labels]), time=0.9)
        out = plugin.run(gate, cmap, None, block)
        # the reference solver joins any two qubits, so only equality is checked here
        assert out is not None and Operator(out) == Operator(gate.definition)
    assert engine.calls and all(call[:2] == ("pauli_network_4q_L_4", 2) for call in engine.calls)
    # no 5-qubit model listed, a parameter, a block of other qubits: None
    assert plugin.run(PauliEvolutionGate(SparsePauliOp("XXZIZ")), cmap, None, list(range(5))) is None
    from qiskit.circuit import Parameter
    assert plugin.run(PauliEvolutionGate(SparsePauliOp("XXZI"), Parameter("t")), cmap, None, block) is None
    assert plugin.run(gate, cmap, None, [perm[q] for q in (0, 2, 4, 6)]) is None


def test_the_new_plugins_are_found_by_name(registered_entry_points):
    from importlib.metadata import entry_points
    names = {ep.name for ep in entry_points(group="qiskit.synthesis")}
    if not {"clifford.policy", "PauliEvolution.policy"} <= names:
        pytest.skip("the installed package predates these entry points (pip install . to register them)")
    config = HLSConfig(clifford=[("policy", {"num_runs": 4})], PauliEvolution=["policy", "default"])
    qc = QuantumCircuit(3)
    qc.append(random_clifford(3, seed=9), range(3))
    qc.append(PauliEvolutionGate(SparsePauliOp(["XZ"], [0.4])), [0, 2])
    out = PassManager([HighLevelSynthesis(hls_config=config)]).run(qc)
    assert Operator(out) == Operator(qc) and "clifford" not in out.count_ops()


def static_builtins(module):
    """(qualified name, function) of the static methods of the module's compiled classes: builtins
    whose __module__ is None, which doctest.testmod passes over."""
    for cls in vars(module).values():
        if isinstance(cls, type) and cls.__module__ == module.__name__:
            for name, member in vars(cls).items():
                if isinstance(member, staticmethod) and getattr(member.__func__, "__module__", None) is None:
                    yield f"{module.__name__}.{cls.__name__}.{name}", member.__func__


@pytest.mark.parametrize("module", ["model_matching", "qiskit_routing", "qiskit_synthesis", "qiskit_pipeline", "pauli",
                                    "_phases", "_frames", "_signed_tableau", "_cx_rewrite", "linear_function", "clifford", "permutation", "coupling_maps",
                                    "velkor_tandu_ai_local_transpiler_ext"])
def test_docstring_examples_run(module):
    import doctest
    import importlib
    imported = importlib.import_module(f"velkor_tandu_ai_local_transpiler.{module}")
    result = doctest.testmod(imported)
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner()
    for name, function in static_builtins(imported):
        for test in finder.find(function, name, globs=vars(imported).copy()):
            runner.run(test)
    static = runner.summarize(verbose=False)
    assert result.failed == static.failed == 0 and result.attempted > 0


def test_docstring_examples_cover_every_compiled_class_and_method():
    import doctest
    import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
    finder = doctest.DocTestFinder()
    tests = finder.find(ext) + [test for name, f in static_builtins(ext) for test in finder.find(f, name)]
    with_examples = {test.name.removeprefix(ext.__name__ + ".") for test in tests if test.examples}
    public = set(ext.__all__) | {f"{cls}.{member}" for cls in ext.__all__ for member in vars(getattr(ext, cls))
                                 if not member.startswith("_")}
    assert public - with_examples == set()
