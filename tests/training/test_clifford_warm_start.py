"""Starting one tree's Clifford run from another tree's policy: the mapped network scores a
relabelled tableau exactly as the source scores the original, on every carried action."""
import numpy as np
import pytest
import torch

from tools.training.clifford.catalogue import model
from tools.training.clifford.warm_start import relabelling, warm_start
from tools.training.trainkit.network import CellNet
from warm_start_checks import assert_carried_outputs


@pytest.mark.parametrize("source_name, target_name, hidden, target_hidden, carried", [
    ("mc_ft_5qL_v1", "mc_ft_5qT_v1", (64, 32), (64, 32), 5 + 5 + 6),   # every h and s, three of four edges
    ("vec_ft_6qL_v1", "vec_ft_6qY_v1", (64, 32), (64, 32), 6 + 6 + 8),
    ("mc_ft_5qL_v1", "vec_ft_6qL_v1", (64, 32), (64, 32), 5 + 5 + 8),  # a smaller tree into a larger one
    ("vec_ft_7qT_v1", "mc_ft_7qH_v3", (64, 32), (128, 48), 7 + 7 + 10),  # into wider hidden layers
])
def test_warm_started_network_scores_the_relabelled_tableau_alike(tmp_path, source_name, target_name, hidden,
                                                                  target_hidden, carried):
    source, target = model(source_name), model(target_name)
    torch.manual_seed(0)
    before_net = CellNet(source.n ** 2, source.outputs, hidden)
    before_net.save(tmp_path / "source.safetensors")
    after_net = CellNet(target.n ** 2, target.outputs, target_hidden)
    assert warm_start(after_net, tmp_path / "source.safetensors", source, target) == (carried, len(target.ops))

    p = np.array(relabelling(source, target))
    n, m = source.n, target.n
    rng = np.random.default_rng(2)
    cells = rng.integers(0, 16, size=(20, n, n))
    moved = rng.integers(0, 16, size=(20, m, m))   # cells of the target's other qubits: not read
    moved[:, p[:, None], p[None, :]] = cells
    with torch.no_grad():
        before = before_net(torch.from_numpy(cells.reshape(20, -1))).numpy()
        after = after_net(torch.from_numpy(moved.reshape(20, -1))).numpy()
    moved_op = lambda op: (op[0], tuple(int(p[q]) for q in op[1]))   # noqa: E731
    assert assert_carried_outputs(before, after, source.ops, target.ops, moved_op) == carried


@pytest.mark.parametrize("target_hidden", [(32, 32), (64, 16)])
def test_warm_start_refuses_narrower_hidden_layers(tmp_path, target_hidden):
    source, target = model("mc_ft_5qL_v1"), model("mc_ft_5qT_v1")
    CellNet(25, source.outputs, (64, 32)).save(tmp_path / "source.safetensors")
    with pytest.raises(ValueError, match="does not fit"):
        warm_start(CellNet(25, target.outputs, target_hidden), tmp_path / "source.safetensors", source, target)
