"""Starting one tree's Pauli-network run from another tree's policy: the mapped network scores a
relabelled observation exactly as the source scores the original, on every carried action."""
import numpy as np
import pytest
import torch

from tools.training.pauli.catalogue import model
from tools.training.pauli.warm_start import relabelling, warm_start
from tools.training.trainkit.network import PolicyMLP
from warm_start_checks import assert_carried_outputs


@pytest.mark.parametrize("source_name, target_name, carried", [
    ("pauli_network_4q_T_1", "pauli_network_5q_T_4", 4 * 3 + 3 * 2),   # the star inside the 5-qubit tree
    ("pauli_network_4q_L_4", "pauli_network_6q_Y_1_ft", 4 * 3 + 3 * 2),
    ("pauli_network_6q_L_3_ft", "pauli_network_6q_T_1_ft", 6 * 3 + 4 * 2),  # same qubits, four of five edges
])
def test_warm_started_network_scores_the_relabelled_observation_alike(tmp_path, source_name, target_name, carried):
    source, target = model(source_name), model(target_name)
    torch.manual_seed(0)
    hidden = (64, 32)
    before_net = PolicyMLP(source.inputs, source.outputs, hidden, "relu")
    before_net.save(tmp_path / "source.safetensors")
    after_net = PolicyMLP(target.inputs, target.outputs, hidden, "relu")
    assert warm_start(after_net, tmp_path / "source.safetensors", source, target) == (carried, len(target.ops))

    p = np.array(relabelling(source, target))
    n, m, h = source.n, target.n, source.horizon
    rng = np.random.default_rng(2)
    obs = rng.integers(0, 2, size=(20, 2 * n, 2 * n + h))
    moved = rng.integers(0, 2, size=(20, 2 * m, 2 * m + h))   # the target's other qubits: not read
    rows = np.concatenate([p, m + p])
    moved[:, rows[:, None], rows[None, :]] = obs[:, :, :2 * n]
    moved[:, rows, 2 * m:] = obs[:, :, 2 * n:]
    with torch.no_grad():
        before = before_net(torch.from_numpy(obs.reshape(20, -1).astype(np.float32))).numpy()
        after = after_net(torch.from_numpy(moved.reshape(20, -1).astype(np.float32))).numpy()
    moved_op = lambda op: (op[0], tuple(int(p[q]) for q in op[1]))   # noqa: E731
    assert assert_carried_outputs(before, after, source.ops, target.ops, moved_op) == carried


def test_warm_start_refuses_narrower_hidden_layers(tmp_path):
    source, target = model("pauli_network_4q_T_1"), model("pauli_network_5q_T_4")
    PolicyMLP(source.inputs, source.outputs, (64, 32), "relu").save(tmp_path / "source.safetensors")
    with pytest.raises(ValueError, match="does not fit"):
        warm_start(PolicyMLP(target.inputs, target.outputs, (32, 32), "relu"), tmp_path / "source.safetensors",
                   source, target)
