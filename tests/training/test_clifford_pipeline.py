"""The Clifford training pipeline: the numpy tableau against Qiskit, the exact teacher on the
2-qubit group, the best-of-N selection, and clifford_eval running the engine on a candidate file."""
import tempfile
from pathlib import Path

import numpy as np
import pytest
import torch

from tools.training.clifford import choose_runs, cosets, exact
from tools.training.clifford import tableau as tb
from tools.training.clifford.catalogue import Model, model as catalogue_model
from tools.training.clifford.train import FAILED, best_of
from tools.training.trainkit.network import CellNet
from tools.training.trainkit.tools import call, find_tool

PAIR = [("h", (0,)), ("h", (1,)), ("s", (0,)), ("s", (1,)), ("cx", (0, 1)), ("cx", (1, 0))]


def cells_of(clifford):
    from velkor_tandu_ai_local_transpiler.clifford import clifford_to_cells
    return np.array([clifford_to_cells(clifford)], dtype=np.uint8)


def test_column_gates_and_inverse_match_qiskit():
    """A column-side gate is the gate applied before the operator, a row-side gate (the column
    side of the inverse) the gate applied after it."""
    qiskit = pytest.importorskip("qiskit")
    from qiskit.quantum_info import Clifford, random_clifford
    n = 3
    for seed, op in enumerate([("h", (0,)), ("s", (2,)), ("cx", (0, 2)), ("cx", (2, 1))]):
        u = random_clifford(n, seed=seed)
        gate = qiskit.QuantumCircuit(n)
        getattr(gate, op[0])(*op[1])
        g = Clifford(gate)
        cells = cells_of(u)
        assert np.array_equal(tb.apply_columns(cells, n, op), cells_of(g.compose(u)))
        row_side = tb.inverse(tb.apply_columns(tb.inverse(cells, n), n, op), n)
        assert np.array_equal(row_side, cells_of(u.compose(g)))
        assert np.array_equal(tb.inverse(cells, n), cells_of(u.adjoint()))
        assert np.array_equal(tb.unpack(tb.pack(cells), n), cells)


@pytest.fixture(scope="module")
def pair_table():
    return exact.build(2, PAIR)


def test_two_qubit_teacher_covers_the_group_with_known_cx_counts(pair_table):
    # Sp(4, 2) has 720 elements; 36 are local (no cx); 1, 2 and 3 cx make the rest
    # (a swap-like class needs 3).
    assert len(pair_table.keys) == 720
    cx = exact.CostTable.cx_count(pair_table.cost)
    assert np.bincount(cx).tolist() == [36, 324, 324, 36]
    swap = tb.identity_cells(2)[None]
    for op in [("cx", (0, 1)), ("cx", (1, 0)), ("cx", (0, 1))]:
        swap = tb.apply_columns(swap, 2, op)
    assert swap[0].tolist() == [0, 9, 9, 0]
    assert pair_table.lookup(swap).tolist() == [3 * (exact.CX_WEIGHT + 1)]
    with pytest.raises(ValueError):
        pair_table.lookup(np.array([[9, 9, 9, 9]], dtype=np.uint8))


def test_following_good_actions_from_either_side_builds_an_optimal_circuit(pair_table):
    rng = np.random.default_rng(4)
    cells = tb.unpack(pair_table.keys, 2)
    for start in rng.choice(len(cells), size=60, replace=False):
        state = cells[start:start + 1]
        total = 0
        while not tb.is_identity(state, 2)[0]:
            back = rng.random() < 0.5
            view = tb.inverse(state, 2) if back else state
            good = exact.good_actions(pair_table, view, PAIR)[0]
            assert good.any()
            op = PAIR[rng.choice(np.flatnonzero(good))]
            view = tb.apply_columns(view, 2, op)
            state = tb.inverse(view, 2) if back else view
            total += exact.op_cost(op)
        assert total == pair_table.cost[start]


def test_best_of_keeps_the_earliest_least_record():
    records = np.array([[[2, 3, 5, 9], [2, 3, 4, 9], [2, 3, 4, 9], [1, 9, 9, 9]],
                        [[FAILED] * 4, [3, 3, 3, 3], [FAILED] * 4, [3, 3, 3, 2]],
                        [[FAILED] * 4] * 4], dtype=np.uint32)
    assert best_of(records, 1).tolist() == [[2, 3, 5, 9], [FAILED] * 4, [FAILED] * 4]
    assert best_of(records, 3).tolist() == [[2, 3, 4, 9], [3, 3, 3, 3], [FAILED] * 4]
    assert best_of(records, 4).tolist() == [[1, 9, 9, 9], [3, 3, 3, 2], [FAILED] * 4]


def test_recommended_runs_average_over_disjoint_groups():
    # Two Cliffords, four attempts: the first finishes every attempt (cx 10, 8, 6, 4), the second
    # only its last. The first k = 1 attempts finish half the set; the groups of one attempt
    # finish 5 of 8; the groups of two, 3 of 4; the one group of four, both.
    ok = lambda cx: [1, cx, 1, 1]  # noqa: E731 (cx_depth first, as `run` ranks)
    records = np.array([[ok(10), ok(8), ok(6), ok(4)], [[FAILED] * 4] * 3 + [ok(20)]], dtype=np.uint32)
    rows = choose_runs.figures(records)
    assert [r["k"] for r in rows] == [1, 2, 4]
    assert [r["first"] for r in rows] == [0.5, 0.5, 1.0]
    assert [r["share"] for r in rows] == [5 / 8, 3 / 4, 1.0]
    assert rows[2]["cx"] == 12.0 and rows[1]["cx"] == 10.0  # groups of two: (8) and (4, 20)
    assert choose_runs.recommended(rows, 4) == 4  # twice k = 4, capped at the attempts
    assert choose_runs.recommended(rows[:2], 4) == 4  # none reaches the share: all attempts


def test_the_model_description_is_the_catalogue_entry():
    m = catalogue_model("mc_ft_3qL_v2")
    words = [int(w) for w in m.description().split()]
    assert words[:3] == [3, m.steps, 10] and m.outputs == 11
    assert words[3:6] == [0, 0, 0] and words[3 + 3 * 6:3 + 3 * 7] == [3, 0, 2]  # h 0 first, cx 0>2 seventh
    assert words[3 + 30] == len(m.valid_perms) == 2
    with pytest.raises(KeyError):
        catalogue_model("mc_ft_3qX_v1")


@pytest.fixture
def clifford_eval():
    try:
        return find_tool("clifford_eval", "CLIFFORD_EVAL")
    except FileNotFoundError as e:
        pytest.skip(str(e))


def fixed_action_net(model: Model, action: int) -> CellNet:
    """A network whose output is `action` whatever it sees."""
    net = CellNet(model.n * model.n, model.outputs)
    with torch.no_grad():
        for p in net.parameters():
            p.zero_()
        net.net[7].bias[action] = 1.0
    return net


def one_gate(op):
    return tb.apply_columns(tb.identity_cells(3)[None], 3, op)[0]


# Actions on the middle qubit 2, which the path's one symmetry (0 <-> 1) leaves in place.
@pytest.mark.parametrize("action,tableau,expected", [
    # h 2 undoes itself on either side: one gate, every attempt.
    (2, one_gate(("h", (2,))), (0, 0, 1, 1)),
    # The identity needs nothing, whatever the network.
    (2, tb.identity_cells(3), (0, 0, 0, 0)),
    # s 2 never turns an h 2 into the identity: every attempt reaches the step limit.
    (5, one_gate(("h", (2,))), (FAILED,) * 4),
    # The no-gate output only spends steps.
    (10, one_gate(("s", (2,))), (FAILED,) * 4),
])
def test_clifford_eval_runs_the_engine_on_a_candidate_file(clifford_eval, action, tableau, expected):
    model = catalogue_model("mc_ft_3qL_v2")
    with tempfile.TemporaryDirectory() as folder:
        policy = Path(folder) / "policy.safetensors"
        fixed_action_net(model, action).save(policy)
        description = model.write_description(Path(folder) / "model.txt")
        out = call(clifford_eval, [str(description), str(policy), "5", "1"],
                   np.asarray(tableau, dtype=np.uint8)[None], "<u4", 20)
    assert out.reshape(5, 4).tolist() == [list(expected)] * 5


@pytest.fixture
def coset_teacher():
    try:
        return find_tool("coset_teacher", "COSET_TEACHER")
    except FileNotFoundError as e:
        pytest.skip(str(e))


def test_coset_table_gives_the_exact_cx_counts_and_its_labels_reach_them(coset_teacher, pair_table, tmp_path):
    """On the 2-qubit group: 720 / 36 = 20 classes, each tableau's cx count that of the exact
    teacher, and following the labels from either side uses exactly that many cx."""
    table = cosets.build(2, [(0, 1)], coset_teacher, tmp_path / "pair.bin")
    assert len(table.keys) == 20 and np.all(np.diff(table.keys.astype(np.float64)) > 0)
    cells = tb.unpack(pair_table.keys, 2)
    assert np.array_equal(table.cx_count(cells), exact.CostTable.cx_count(pair_table.cost))
    rng = np.random.default_rng(8)
    for start in rng.choice(len(cells), size=80, replace=False):
        state, used, steps = cells[start:start + 1], 0, 0
        while not tb.is_identity(state, 2)[0]:
            back = rng.random() < 0.5
            view = tb.inverse(state, 2) if back else state
            good = cosets.labels(table, view, PAIR)[0]
            assert good.any()
            op = PAIR[rng.choice(np.flatnonzero(good))]
            view = tb.apply_columns(view, 2, op)
            state = tb.inverse(view, 2) if back else view
            used += op[0] == "cx"
            steps += 1
            assert steps < 40
        assert used == exact.CostTable.cx_count(pair_table.cost[start])
