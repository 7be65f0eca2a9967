"""The permutation pipeline's own pieces: labels, augmentation, stuck views and the replica of the
synthesis loop."""
import numpy as np
import pytest

from conftest import REPO
from tools.training.permutation.graphs import graph
from tools.training.permutation.pipeline import SymmetryAugment, excess_of, masks_of, stuck_views, unpack
from tools.training.permutation.teachers import LineTeacher


def test_masks_and_excess_convert_both_ways():
    excess = np.array([[0, 2, 255, 0], [255, 255, 0, 4]], np.uint8)
    masks = masks_of(excess)
    assert masks.tolist() == [0b1001, 0b0100]
    assert unpack(masks, 4).tolist() == (excess == 0).tolist()
    assert excess_of(masks, 4).tolist() == [[0, 255, 255, 0], [255, 255, 0, 255]]


@pytest.mark.parametrize("model", ["8qL", "12qO", "33q"])
def test_augmented_view_keeps_each_action_on_the_same_physical_swap(model):
    # Label the actions by the pair of tokens they exchange: seen through a symmetry, the view's
    # action that exchanges the same two tokens must carry the label.
    g = graph(model)
    rng = np.random.default_rng(0)
    views = np.argsort(rng.random((50, g.qubits)), axis=1)
    tokens = np.array([[sorted((v[a], v[b])) for a, b in g.edges] for v in views])  # B × E × 2
    code = tokens[:, :, 0] * g.qubits + tokens[:, :, 1]
    labels = np.concatenate([code, np.full((50, 1), -1)], axis=1)
    moved, moved_labels = SymmetryAugment(g)(rng, views, labels)
    for v, lab, orig in zip(moved, moved_labels, views):
        assert sorted(v) == list(range(g.qubits))
        # The view is s[v[s]]: tokens are renamed by s as well, so compare through the renaming.
        s = next(s for s in np.array(g.symmetries) if np.array_equal(s[orig[s]], v))
        for k, (a, b) in enumerate(g.edges):
            x, y = sorted((s[v[a]], s[v[b]]))  # the original token names on this edge
            assert lab[k] == x * g.qubits + y
        assert lab[-1] == -1


def test_augmented_line_labels_equal_the_teachers_labels_of_the_moved_view():
    g = graph("8qL")
    teacher = LineTeacher(g, critical=True)
    views = np.argsort(np.random.default_rng(1).random((200, 8)), axis=1)
    good = unpack(teacher.labels(views), g.actions)
    moved, moved_good = SymmetryAugment(g)(np.random.default_rng(2), views, good)
    assert np.array_equal(moved_good, unpack(teacher.labels(moved), g.actions))


def test_stuck_views_on_the_line():
    g = graph("8qL")
    views = np.array([[1, 0, 2, 3, 4, 5, 6, 7],    # swapping 0-1 moves both tokens home
                      [2, 1, 0, 3, 4, 5, 6, 7],    # 2 and 0 must pass the home token 1: no swap helps both
                      [3, 1, 0, 2, 4, 5, 6, 7],    # stuck; its inverse [2, 1, 3, 0, …] is not (swap 2-3)
                      [0, 1, 2, 3, 4, 5, 6, 7]])
    assert stuck_views(g, views, both_ends=False).tolist() == [False, True, True, True]
    assert stuck_views(g, views, both_ends=True).tolist() == [False, True, False, True]


def test_synthesis_replica_solves_with_the_committed_line_policy():
    torch = pytest.importorskip("torch")
    from tools.training.permutation.env import apply_swaps, network, rollout
    g = graph("8qL")
    model = network(g)
    model.load(REPO / "models" / "permutation-ai-models" / f"{g.name}.safetensors")
    starts = np.argsort(np.random.default_rng(3).random((64, 8)), axis=1)
    starts[0] = np.arange(8)[::-1]
    with torch.no_grad():
        ro = rollout(model, g, starts, 60, np.random.default_rng(4))
    assert ro.solved.all()
    teacher = LineTeacher(g)
    for start, swaps in zip(starts, ro.swaps):
        assert apply_swaps(swaps, 8) == start.tolist()
    # The committed line policy picks an optimal swap at every state.
    assert [len(s) for s in ro.swaps] == teacher.distances(starts).tolist()


def test_module_search_attempts_with_the_committed_line_policy_are_optimal_and_rebuild(perm_eval):
    from tools.training.permutation.pipeline import FAILED, core_attempts
    g = graph("8qL")
    starts = np.argsort(np.random.default_rng(5).random((40, 8)), axis=1)
    starts[0] = np.arange(8)        # nothing to do
    starts[1] = np.arange(8)[::-1]  # the hardest start
    path = REPO / "models" / "permutation-ai-models" / f"{g.name}.safetensors"
    out = core_attempts(g, path, starts, 60, 3, seed=9)
    assert out.shape == (40, 3, 3) and (out[..., 0] != FAILED).all() and (out[..., 2] == 1).all()
    assert (out[..., 0] == LineTeacher(g).distances(starts)[:, None]).all()
    assert out[0].tolist() == [[0, 0, 1]] * 3
    # Seeded: the same call gives the same attempts.
    assert np.array_equal(out, core_attempts(g, path, starts, 60, 3, seed=9))


def test_module_search_reports_attempts_past_the_step_limit_as_failed(perm_eval):
    from tools.training.permutation.pipeline import FAILED, core_attempts
    g = graph("8qL")
    path = REPO / "models" / "permutation-ai-models" / f"{g.name}.safetensors"
    out = core_attempts(g, path, np.arange(8)[None, ::-1], 5, 2, seed=1)  # the reversal needs 28 swaps
    assert (out[..., 0] == FAILED).all()
