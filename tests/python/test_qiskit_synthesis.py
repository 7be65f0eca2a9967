"""Model matching and the synthesis plugins: exactly equal blocks or None."""

import pickle
import random

import numpy as np
import pytest

pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.circuit.library import LinearFunction, PermutationGate  # noqa: E402
from qiskit.quantum_info import Clifford, Operator  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager  # noqa: E402
from qiskit.transpiler.passes import HighLevelSynthesis, HLSConfig  # noqa: E402

from velkor_tandu_ai_local_transpiler import coupling_maps as cm  # noqa: E402
from velkor_tandu_ai_local_transpiler import model_matching as mm  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_hls_config  # noqa: E402
from velkor_tandu_ai_local_transpiler.linear_function import TRAINED  # noqa: E402
from velkor_tandu_ai_local_transpiler.qiskit_synthesis import (LinearFunctionPolicySynthesis,  # noqa: E402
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


def test_untrained_models_are_left_out_and_identity_costs_nothing():
    untrained = LinearFunction(random_linear_circuit(9, 8, random.Random(3)))
    assert 28 not in TRAINED and LinearFunctionPolicySynthesis().run(untrained, CouplingMap.from_line(9), None,
                                                                      list(range(9))) is None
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
    for plugin in (PermutationPolicySynthesis(), LinearFunctionPolicySynthesis()):
        assert type(pickle.loads(pickle.dumps(plugin))) is type(plugin)
    config = HLSConfig(permutation=["policy"], linear_function=[("policy", {"num_runs": 4})])
    qc = QuantumCircuit(3)
    qc.append(PermutationGate([2, 0, 1]), range(3))
    qc.append(LinearFunction(np.array([[1, 0, 0], [1, 1, 0], [0, 1, 1]], dtype=bool)), range(3))
    out = PassManager([HighLevelSynthesis(hls_config=config)]).run(qc)
    assert Operator(out) == Operator(qc)


@pytest.mark.parametrize("module", ["model_matching", "qiskit_routing", "qiskit_synthesis", "qiskit_pipeline"])
def test_docstring_examples_run(module):
    import doctest
    import importlib
    result = doctest.testmod(importlib.import_module(f"velkor_tandu_ai_local_transpiler.{module}"))
    assert result.failed == 0 and result.attempted > 0
