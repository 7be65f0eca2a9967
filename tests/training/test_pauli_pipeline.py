"""The Pauli-network training pipeline: the numpy network against the engine, the teacher's
solutions checked by an independent simulation (Qiskit's Pauli and Clifford objects), the training
rows under the tree's symmetries, the circuit metrics and pauli_eval's plumbing."""
import tempfile
from pathlib import Path

import numpy as np
import pytest
import torch

from tools.training.pauli import problems, teacher as teacher_module
from tools.training.pauli.catalogue import model as catalogue_model
from tools.training.pauli.network import Network, label_of, replay
from tools.training.pauli.train import HIDDEN, PauliPipeline, eval_records, symmetry_sources
from tools.training.trainkit.attempts import FAILED, best_of, circuit_metrics
from tools.training.trainkit.network import PolicyMLP
from tools.training.trainkit.tools import find_tool, run

MODELS = ["pauli_network_4q_L_4", "pauli_network_4q_T_1", "pauli_network_5q_T_4", "pauli_network_6q_Y_1_ft"]


def replays_correctly(block, labels, gates, n):
    """Every rotation once, on its axis and sign, anticommuting ones in input order, and the Clifford
    block's columns taken to their unit Paulis, by Qiskit's own Pauli and Clifford algebra. The
    network's cx(a, b) is the CNOT with control b and target a."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford, Pauli
    qc = QuantumCircuit(n)
    emitted = {}
    for index, (name, (q0, q1), (rotation, sign)) in enumerate(gates):
        if name in ("h", "s", "sx"):
            getattr(qc, name)(q0)
        elif name == "cx":
            qc.cx(q1, q0)
        else:
            if rotation in emitted:
                return False
            emitted[rotation] = index
            image = Pauli(labels[rotation]).evolve(Clifford(qc).adjoint())
            axis = ["I"] * n
            axis[n - 1 - q0] = {"rx": "X", "ry": "Y", "rz": "Z"}[name]
            if image != Pauli(("-" if sign < 0 else "") + "".join(axis)):
                return False
    if sorted(emitted) != list(range(len(labels))):
        return False
    paulis = [Pauli(label) for label in labels]
    for i in range(len(labels)):
        for j in range(i):
            if not paulis[i].commutes(paulis[j]) and emitted[j] > emitted[i]:
                return False
    final = Clifford(qc).adjoint()
    side = 2 * n
    for c in range(side):
        x = np.array([block[k * side + c] for k in range(n)], dtype=bool)
        z = np.array([block[(n + k) * side + c] for k in range(n)], dtype=bool)
        image = Pauli((z, x)).evolve(final)
        unit = np.zeros(n, dtype=bool)
        unit[c % n] = True
        zero = np.zeros(n, dtype=bool)
        if not image.equiv(Pauli((unit, zero) if c >= n else (zero, unit))):
            return False
    return True


@pytest.mark.parametrize("name", MODELS)
def test_teacher_solutions_replay_correctly(name):
    pytest.importorskip("qiskit")
    model = catalogue_model(name)
    teacher = teacher_module.Teacher(model.n, model.edges, model.ops, model.horizon)
    rng = np.random.default_rng(5)
    for kind in problems.KINDS:
        # The last case starts with one-qubit rotations, which only a cx lets the engine absorb.
        for m, identity, singles in ((5, 0.0, 0.0), (9, 1.0, 0.0), (6, 1.0, 1.0)):
            block, labels = problems.draw(model.n, rng, m=m, kind=kind, identity_share=identity, singles=singles)
            net = Network(block.reshape(-1), labels)
            good: list = []
            ops = teacher.solve(net, rng, good)
            assert net.done() and len(good) == len(ops) and all(op in g for op, g in zip(ops, good))
            assert set(ops) <= set(model.ops)
            _, gates = replay(block.reshape(-1), labels, ops)
            assert replays_correctly(list(block.reshape(-1)), labels, gates, model.n), (kind, m, labels)


def test_leading_one_qubit_rotations_are_drawn_only_when_asked():
    n = 5
    plain = [problems.draw(n, np.random.default_rng(seed)) for seed in range(20)]
    again = [problems.draw(n, np.random.default_rng(seed), singles=0.0) for seed in range(20)]
    assert all((a[0] == b[0]).all() and a[1] == b[1] for a, b in zip(plain, again))
    for seed in range(20):
        _, labels = problems.draw(n, np.random.default_rng(seed), m=8, singles=1.0)
        weights = [sum(c in "XYZ" for c in label) for label in labels]
        assert weights[0] == 1 and len(labels) == 8


def test_the_check_set_sees_what_the_package_helper_sends():
    """The training judges a policy on the rotations the helper leaves to the engine; both sides
    must agree on which leading one-qubit rotations the helper applies itself."""
    helper = pytest.importorskip("velkor_tandu_ai_local_transpiler.pauli")
    rng = np.random.default_rng(12)
    for n in (2, 3, 4):
        for _ in range(200):
            labels = problems.random_labels(n, int(rng.integers(1, 7)), rng)
            labels = [label if rng.random() < 0.5 else problems.single_qubit_labels(n, 1, rng)[0] for label in labels]
            terms, _, _ = helper.rotations_of([(label, 0.1) for label in labels])
            _, rest = helper.leading_one_qubit_gates(terms)
            assert problems.as_the_helper_sends(labels) == [labels[i] for i in rest], labels


def test_the_replay_check_catches_wrong_solutions():
    pytest.importorskip("qiskit")
    model = catalogue_model("pauli_network_4q_L_4")
    teacher = teacher_module.Teacher(model.n, model.edges, model.ops, model.horizon)
    rng = np.random.default_rng(8)
    block, labels = problems.draw(4, rng, m=6, kind="random", identity_share=0)
    ops = teacher.solve(Network(block.reshape(-1), labels), rng)
    _, gates = replay(block.reshape(-1), labels, ops)
    flat = list(block.reshape(-1))
    assert replays_correctly(flat, labels, gates, 4)
    rotation = next(k for k, g in enumerate(gates) if g[0].startswith("r"))
    name, qubits, (index, sign) = gates[rotation]
    flipped = gates[:rotation] + [(name, qubits, (index, -sign))] + gates[rotation + 1:]
    assert not replays_correctly(flat, labels, flipped, 4)
    assert not replays_correctly(flat, labels, gates[:-1], 4)
    assert not replays_correctly(flat, labels, gates + [("h", (0, 0), (0, 0))], 4)


def test_numpy_absorption_matches_the_engine():
    # One step allowed and the identity plus one cx to undo: only that cx finishes, and its
    # absorbed rotations (order, axis, sign) come from the engine's own absorption.
    ext = pytest.importorskip("velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext")
    import itertools
    n = 4
    gates = ([("h", [q]) for q in range(n)] + [("s", [q]) for q in range(n)] + [("sx", [q]) for q in range(n)]
             + [("cx", [q, q + 1]) for q in range(n - 1)] + [("cx", [q + 1, q]) for q in range(n - 1)])
    # Every relabelling with every shift of the action map: whatever the network's weights, each
    # step picks each gate with probability 1/17, so 600 attempts find the one-cx answer.
    perms = [list(p) for p in itertools.permutations(range(n)) for _ in gates]
    shifts = [[(a + s) % len(gates) for a in range(len(gates))] for _ in itertools.permutations(range(n))
              for s in range(len(gates))]
    name = "pauli_network_4q_L_4"
    entry = {"model_name": name, "qubits": "4", "default_n_steps": "0", "horizon": "6", "topology": "line"}
    synthesis = ext.PauliSynthesis([entry], {name: gates}, {name: perms}, {name: shifts}, "/models/pauli-ai-models")
    rng = np.random.default_rng(3)
    for a, b in ((1, 2), (0, 1), (3, 2)):
        net = Network(np.eye(8, dtype=np.uint8).reshape(-1), [])
        net.apply(("cx", (a, b)))
        tableau = net.block.reshape(-1)
        # Rotations that this cx makes single-qubit: one-qubit Paulis taken back through it
        # (some on the same qubit, so some wait for others), and one that was single-qubit before.
        labels = []
        for _ in range(8):
            letters = ["I"] * n
            letters[int(rng.integers(n))] = "XYZ"[int(rng.integers(3))]
            one = Network(np.eye(8, dtype=np.uint8).reshape(-1), [("-" if rng.random() < 0.5 else "") + "".join(letters)])
            one.apply(("cx", (a, b)))
            labels.append(label_of(one.paulis[:, 0], int(one.phase[0])))
        labels.append("IIZI" if (a, b) != (1, 2) else "ZIII")
        result = synthesis.run(name, 600, bytes(tableau.tolist()), labels)
        assert result[0] == ("cx", (a, b), (0, 0))
        _, ours = replay(tableau, labels, [("cx", (a, b))])
        assert [tuple(g) for g in result] == ours


def test_observations_match_the_engine_along_random_gates():
    tool = _tool_or_skip()
    model = catalogue_model("pauli_network_4q_T_1")
    rng = np.random.default_rng(4)
    with tempfile.TemporaryDirectory() as folder:
        description = model.write_description(Path(folder) / "model.txt")
        lines, walks = [], []
        for m in (3, 7, 12):
            block, labels = problems.draw(4, rng, m=m)
            ops = [int(a) for a in rng.integers(len(model.ops), size=40)]
            lines.append(problems.line(block, labels, ops))
            walks.append((block, labels, ops))
        out = np.frombuffer(run(tool, [str(description), "trace"], "".join(lines).encode()), dtype="<u4")
    at = 0
    for block, labels, ops in walks:
        net = Network(block.reshape(-1), labels)
        for k in range(len(ops) + 1):
            for perm in model.valid_perms:
                count = int(out[at])
                assert out[at + 1:at + 1 + count].tolist() == net.positions(model.horizon, perm).tolist()
                at += 1 + count
            if k < len(ops):
                net.step(model.ops[ops[k]])
        assert int(out[at]) == int(net.done())
        at += 1
    assert at == out.size


def _tool_or_skip():
    try:
        return find_tool("pauli_eval", "PAULI_EVAL")
    except FileNotFoundError as e:
        pytest.skip(str(e))


@pytest.mark.parametrize("name", ["pauli_network_4q_T_1", "pauli_network_5q_L_4"])
def test_symmetry_views_and_labels_follow_the_catalogue(name):
    """A row seen through symmetry j is the engine's view through valid_perms[j], and its label
    is the output that act_perms[j] maps back to the row's action."""
    model = catalogue_model(name)
    sources = symmetry_sources(model)
    rng = np.random.default_rng(2)
    block, labels = problems.draw(model.n, rng, m=9)
    net = Network(block.reshape(-1), labels)
    flat = net.view(model.horizon).reshape(-1)
    for j, perm in enumerate(model.valid_perms):
        assert np.array_equal(flat[sources[j]], net.view(model.horizon, perm).reshape(-1))
        outputs = model.output_of(j)
        assert [model.act_perms[j][o] for o in outputs] == list(range(len(model.ops)))


def test_circuit_metrics_and_best_of_match_the_module():
    assert circuit_metrics([], 1) == (0, 0, 0, 0)
    assert circuit_metrics([("cx", (0, 1)), ("cx", (2, 3)), ("cx", (1, 2))], 4) == (2, 3, 2, 3)
    assert circuit_metrics([("h", (0,)), ("cx", (0, 1))], 2) == (1, 1, 2, 2)
    assert circuit_metrics([("sx", (0,)), ("rz", (5, 0))], 1) == (0, 0, 0, 0)
    records = np.array([[[3, 9, 5, 9], [2, 12, 6, 20], [2, 12, 6, 20], [FAILED] * 4]], dtype=np.uint32)
    assert best_of(records, 1).tolist() == [[3, 9, 5, 9]]
    assert best_of(records, 4).tolist() == [[2, 12, 6, 20]]


def test_pipeline_rows_and_eval_plumbing():
    tool = _tool_or_skip()
    model = catalogue_model("pauli_network_4q_L_4")
    teacher = teacher_module.Teacher(model.n, model.edges, model.ops, model.horizon)
    with tempfile.TemporaryDirectory() as folder:
        pipeline = PauliPipeline(model, teacher, tool, Path(folder), per_round=3, samples=2, attempts=2,
                                 check=3, dagger=0.5)
        torch.manual_seed(0)
        policy = PolicyMLP(model.inputs, model.outputs, HIDDEN, "relu")
        rng = np.random.default_rng(0)
        rows = pipeline.gather(1, policy, rng)
        assert rows["obs"].shape[1] == model.inputs and rows["good"].shape[1] == len(model.ops)
        assert rows["good"].any(axis=1).all()
        loss, hit = pipeline.loss(policy, {k: v[:64] for k, v in rows.items()}, rng)
        assert torch.isfinite(loss) and 0 <= float(hit) <= 1
        path = Path(folder) / "policy.safetensors"
        policy.save(path)
        lines = [problems.line(np.eye(8, dtype=np.uint8), []), pipeline.check_lines[0]]
        records, best = eval_records(tool, pipeline.description, str(path), lines, 3, 1)
        assert records.shape == (2, 3, 4) and records[0].tolist() == [[0, 0, 0, 0]] * 3 and best[0] == []
        score, figures = pipeline.evaluate(0, policy)
        assert len(score) == 4 and 0 <= figures["solved_2"] <= 1


@pytest.mark.parametrize("name", MODELS)
def test_greedy_clifford_clean_up_reaches_the_identity_on_tree_edges(name):
    # The fallback when the Clifford heuristic teacher is missing.
    model = catalogue_model(name)
    rng = np.random.default_rng(9)
    for _ in range(4):
        net = Network(problems.random_clifford_block(model.n, rng).reshape(-1), [])
        ops = teacher_module.greedy_clifford(net, model.edges, rng)
        assert net.clifford_done() and set(ops) <= set(model.ops)
