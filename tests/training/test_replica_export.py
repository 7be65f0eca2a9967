"""The float32 replica of the core's evaluation and the export check built on it."""
import numpy as np
import pytest

from tools.training.trainkit import export, replica, safetensors
from tools.training.trainkit.replica import NetSpec, Replica


def test_dense_layer_worked_example():
    y = replica.dense(np.float32([[1, 2], [3, 4]]), np.float32([0.5, -1]), np.float32([1, 1]))
    assert y.tolist() == [3.5, 6.0]


def test_dense_layer_rounds_every_product_and_adds_columns_in_order():
    # 1 + 2^-24 + 2^-24 in that order rounds both halves away; a single sum of the two would not.
    w = np.float32([[1.0, 2.0 ** -24, 2.0 ** -24]])
    assert replica.dense(w, np.float32([0]), np.float32([1, 1, 1]))[0] == np.float32(1.0)
    w = np.float32([[2.0 ** -24, 2.0 ** -24, 1.0]])
    assert replica.dense(w, np.float32([0]), np.float32([1, 1, 1]))[0] > np.float32(1.0)


def test_activations_on_special_values():
    x = np.float32([-0.0, np.nan, -3.0, 2.0, 1e30, -1e30])
    r = replica.relu(x)
    assert r.tolist() == np.float32([0, 0, 0, 2, 1e30, 0]).tolist() and not np.signbit(r[0])
    t = replica.tanhf(x)
    assert np.isnan(t[1]) and t[4] == 1.0 and t[5] == -1.0 and np.signbit(t[0])


def test_half_offset_fold_equals_the_shifted_dense_input():
    rng = np.random.default_rng(3)
    tensors = {"0.weight": rng.standard_normal((6, 9)).astype(np.float32), "0.bias": rng.standard_normal(6).astype(np.float32),
               "2.weight": rng.standard_normal((4, 6)).astype(np.float32), "2.bias": rng.standard_normal(4).astype(np.float32)}
    net = Replica(tensors, NetSpec(layers=("0", "2"), activation="tanh", half_offset=True))
    active = [0, 4, 8]
    x = np.full(9, -0.5, np.float32)
    x[active] = 0.5
    # Different order of sums: equal up to rounding only.
    assert np.allclose(net.logits_active(active), net.logits_dense(x), atol=1e-5)


def test_first_max_matches_the_modules_choice():
    # The plain scan: a later value wins only when strictly greater, so ties keep the first and a
    # NaN never wins after index 0 (nor loses at index 0: nothing compares greater).
    rows = np.float32([[1, 3, 3], [np.nan, 2, 1], [0, np.nan, 5], [7, np.nan, 5], [-np.inf, -np.inf, -np.inf],
                       [-0.0, 0.0, 1e-45]])
    assert export.first_max(rows).tolist() == [1, 0, 2, 0, 0, 2]


def test_check_counts_inputs_that_differ_in_the_last_bit():
    core = np.float32([[1.0, 2.0], [3.0, 4.0]])
    off = core.copy()
    off[1, 0] = np.nextafter(off[1, 0], np.float32(9))
    report = export.check("m", core, lambda k: off[k], torch_logits=off)
    assert (report.bit_equal, report.same_action, report.ok) == (1, 2, False)
    assert export.check("m", core, lambda k: core[k]).ok
    assert not export.check("empty", np.zeros((0, 2), np.float32), lambda k: None).ok


# ---- the committed files against the core (needs the C++ tools)

@pytest.mark.parametrize("model", ["8qL", "12qO", "27q", "33q"])
def test_committed_permutation_policies_pass_their_export_check(policy_logits, model):
    from tools.training.permutation import check_export
    report = check_export.check(model, 24)
    assert report.ok and report.same_action == report.count, str(report)


def test_committed_routing_tables_pass_their_export_check(routing_eval):
    from tools.training.routing import check_export
    report = check_export.check(check_export.COMMITTED, 200)
    assert report.ok, str(report)


def test_export_check_notices_a_file_that_differs_from_the_module(routing_eval, tmp_path):
    from tools.training.routing import check_export
    tensors = safetensors.read(check_export.COMMITTED)
    w2 = tensors["W2"]
    unit = 4  # candidate 0's first scorer unit: read by every matrix whose first candidate it sees
    w2[unit, 0] = np.nextafter(w2[unit, 0], np.float32(1))
    tampered = tmp_path / "t.safetensors"
    safetensors.write(tampered, tensors)
    # The tool reads the tampered file; the replica is handed the committed one.
    scores = check_export.score_matrices(np.random.default_rng(1), 50)
    from tools.training.trainkit.tools import call
    from tools.training.routing.swap_policy_io import SwapPolicyTables
    core = call(routing_eval, ["outputs", str(tampered)], scores, "<f4", 16)
    committed = SwapPolicyTables.load(check_export.COMMITTED)
    assert not export.check("tampered", core, lambda k: committed.outputs(scores[k])).ok


@pytest.mark.parametrize("family", ["linear_function", "pauli", "permutation"])
def test_fresh_files_of_each_family_pass_the_check_through_the_core(policy_logits, tmp_path, family):
    # What the next pipelines export: the linear-function net (dense 0/1 matrix, tanh), the
    # Pauli net (active positions from the bias, ReLU), the permutation net (±½ fold, tanh).
    torch = pytest.importorskip("torch")
    from tools.training.trainkit.network import PolicyMLP
    kind = {"linear_function": replica.LINEAR_FUNCTION, "pauli": replica.PAULI, "permutation": replica.PERMUTATION}[family]
    inputs, outputs = 16, 7
    torch.manual_seed(0)
    net = PolicyMLP(inputs, outputs, (512, 256), kind.activation, half_offset=kind.half_offset)
    path = tmp_path / f"{family}.safetensors"
    net.save(path)
    rng = np.random.default_rng(0)
    rep = Replica(safetensors.read(path), kind)
    if family == "linear_function":
        xs = (rng.random((20, inputs)) < 0.5).astype(np.float32)
        core = export.core_logits(family, path, xs, outputs)
        report = export.check(family, core, lambda k: rep.logits_dense(xs[k]))
    else:
        xs = [rng.choice(inputs, size=rng.integers(0, 6), replace=False) for _ in range(20)]
        core = export.core_logits(family, path, xs, outputs)
        report = export.check(family, core, lambda k: rep.logits_active(xs[k]))
    assert report.ok, str(report)


def test_fresh_clifford_file_passes_the_check_through_the_core(policy_logits, tmp_path):
    torch = pytest.importorskip("torch")
    from tools.training.trainkit.network import CellNet
    from tools.training.trainkit.replica import CellReplica
    cells, outputs = 9, 11
    torch.manual_seed(1)
    net = CellNet(cells, outputs)
    path = tmp_path / "clifford.safetensors"
    net.save(path)
    assert [k for k, _ in net.tensors()] == ["0.weight", "0.bias", "3.weight", "3.bias", "5.weight", "5.bias",
                                             "7.weight", "7.bias"]
    codes = np.random.default_rng(2).integers(0, 16, size=(20, cells))
    codes[0] = 0   # every cell at its base value
    codes[1] = 15  # every bit set
    core = export.core_logits("clifford", path, codes, outputs, cells=cells)
    rep = CellReplica(safetensors.read(path), cells)
    with torch.no_grad():
        torch_logits = net(torch.from_numpy(codes)).numpy()
    report = export.check("clifford", core, lambda k: rep.logits_cells(codes[k]), torch_logits)
    assert report.ok and report.same_action == report.count, str(report)
