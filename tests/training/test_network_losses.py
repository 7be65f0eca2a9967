import numpy as np
import pytest

torch = pytest.importorskip("torch")

from tools.training.trainkit import losses, safetensors  # noqa: E402
from tools.training.trainkit.network import PolicyMLP, mean_of  # noqa: E402
from tools.training.trainkit.replica import NetSpec, Replica  # noqa: E402


@pytest.mark.parametrize("activation, half", [("tanh", True), ("tanh", False), ("relu", False)])
def test_active_positions_equal_the_dense_one_hot_input(activation, half):
    torch.manual_seed(0)
    net = PolicyMLP(12, 5, (16, 8), activation, half_offset=half)
    positions = torch.tensor([[0, 5, 11], [3, 3, 7]])  # a position listed twice counts twice
    dense = torch.zeros(2, 12)
    for r, row in enumerate(positions):
        for p in row:
            dense[r, p] += 1
    assert torch.allclose(net.forward_active(positions), net(dense), atol=1e-5)


def test_export_names_shapes_and_round_trip(tmp_path):
    torch.manual_seed(1)
    net = PolicyMLP(9, 4, (6, 5), "relu")
    path = tmp_path / "p.safetensors"
    net.save(path)
    t = safetensors.read(path)
    assert [(k, v.shape) for k, v in t.items()] == [("0.weight", (6, 9)), ("0.bias", (6,)), ("2.weight", (5, 6)),
                                                    ("2.bias", (5,)), ("4.weight", (4, 5)), ("4.bias", (4,))]
    other = PolicyMLP(9, 4, (6, 5), "relu")
    other.load(path)
    assert all(torch.equal(a, b) for a, b in zip(net.state_dict().values(), other.state_dict().values()))


def test_exported_network_agrees_with_the_replica():
    torch.manual_seed(2)
    net = PolicyMLP(16, 5, (12, 8), "tanh", half_offset=True)
    rep = Replica(dict(net.tensors()), NetSpec(activation="tanh", half_offset=True))
    positions = np.array([[0, 5, 10, 15], [3, 2, 9, 12]])
    with torch.no_grad():
        out = net.forward_active(torch.from_numpy(positions)).numpy()
    for k in range(2):
        assert np.allclose(rep.logits_active(positions[k]), out[k], atol=1e-5)


def test_mean_of_exported_files(tmp_path):
    files = []
    for seed in (0, 1, 2):
        torch.manual_seed(seed)
        f = tmp_path / f"{seed}.safetensors"
        PolicyMLP(4, 2, (3,)).save(f)
        files.append(f)
    net = PolicyMLP(4, 2, (3,))
    mean_of(net, files)
    want = np.mean([safetensors.read(f)["0.weight"].astype(np.float64) for f in files], axis=0).astype(np.float32)
    assert np.array_equal(net.net[0].weight.detach().numpy(), want)


LOGITS = torch.tensor([[2.0, 0.0, -1.0, 0.5], [0.0, 3.0, 1.0, 1.0]])


def test_multi_label_is_minus_log_of_the_mass_on_good_actions():
    good = torch.tensor([[True, False, True, False], [False, False, True, True]])
    loss, hit = losses.multi_label(LOGITS, good)
    p = torch.softmax(LOGITS, 1)
    want = -torch.log((p * good).sum(1)).mean()
    assert torch.allclose(loss, want) and hit.item() == 0.5


def test_graded_weights_by_excess_and_ignores_unscored_actions():
    excess = torch.tensor([[0, 2, 255, 4], [255, 0, 0, 2]])
    loss, hit = losses.graded(LOGITS, excess, tau=2.0)
    p = torch.softmax(LOGITS, 1)
    w = torch.where(excess < 255, torch.exp(-excess.float() / 2), torch.zeros(()))
    assert torch.allclose(loss, -torch.log((p * w).sum(1)).mean(), atol=1e-6) and hit.item() == 1.0
    # Hard labels (0 or unscored) make it the multi-label loss.
    hard = torch.tensor([[0, 255, 0, 255], [255, 255, 0, 0]])
    assert torch.allclose(losses.graded(LOGITS, hard, 2.0)[0], losses.multi_label(LOGITS, hard == 0)[0])


def test_hinge_only_where_the_action_is_wrong_and_above_the_margin():
    good = torch.tensor([[True, False, False, False], [False, True, False, True]])
    # Row 0: action 3 is wrong, logit 0.5 vs LSE_good 2 - margin 1 -> no loss; margin 2 -> 0.5.
    # Row 1: action 3 is good -> never penalised.
    assert losses.hinge(LOGITS, good, 3, 1.0).item() == 0.0
    assert losses.hinge(LOGITS, good, 3, 2.0).item() == pytest.approx(0.25)
