"""Starting one graph's linear-function run from another graph's policy: the relabelled network
scores a relabelled matrix exactly as the source scores the original, on every carried edge."""
import numpy as np
import pytest
import torch

from tools.training.linear_function.warm_start import best_relabelling, warm_start
from tools.training.trainkit.network import PolicyMLP
from warm_start_checks import assert_carried_outputs
from velkor_tandu_ai_local_transpiler.coupling_maps import linear_function_graph


def carried_edges(source_id, target_id):
    p = best_relabelling(source_id, target_id)
    target = {frozenset(e) for e in linear_function_graph(target_id).edges}
    return sum(frozenset((p[u], p[v])) in target for u, v in linear_function_graph(source_id).edges)


@pytest.mark.parametrize("source_id, target_id, carried", [
    (14, 14, 7),   # a graph onto itself: every edge
    (13, 15, 6),   # two 8-qubit trees differing in one branch
    (14, 18, 6),
    (5, 7, 4),     # the 6-qubit path onto a tree with a branch
    (13, 19, 7),   # an 8-qubit tree into a 9-qubit one
])
def test_relabelling_carries_the_most_edges(source_id, target_id, carried):
    assert carried_edges(source_id, target_id) == carried


def test_relabelling_refuses_a_larger_source():
    with pytest.raises(ValueError, match="qubits"):
        best_relabelling(19, 14)


@pytest.mark.parametrize("source_id, target_id", [(14, 14), (14, 18), (13, 16), (14, 23)])
def test_warm_started_network_scores_the_relabelled_matrix_alike(tmp_path, source_id, target_id):
    """Entries of the target's other qubits (random here) are not read at the start."""
    n, m = linear_function_graph(source_id).num_qubits, linear_function_graph(target_id).num_qubits
    source_gates = linear_function_graph(source_id).directed_edges()
    target_gates = linear_function_graph(target_id).directed_edges()
    torch.manual_seed(0)
    source = PolicyMLP(n * n, len(source_gates) + 1)
    source.save(tmp_path / "source.safetensors")
    target = PolicyMLP(m * m, len(target_gates) + 1)
    carried, edges = warm_start(target, tmp_path / "source.safetensors", source_id, target_id)
    assert edges == len(target_gates)

    p = best_relabelling(source_id, target_id)
    rng = np.random.default_rng(1)
    matrices = rng.integers(0, 2, size=(20, n, n)).astype(np.float32)
    moved = rng.integers(0, 2, size=(20, m, m)).astype(np.float32)
    moved[:, np.array(p)[:, None], np.array(p)[None, :]] = matrices
    with torch.no_grad():
        before = source(torch.from_numpy(matrices.reshape(20, -1))).numpy()
        after = target(torch.from_numpy(moved.reshape(20, -1))).numpy()
    assert assert_carried_outputs(before, after, source_gates, target_gates, lambda g: (p[g[0]], p[g[1]])) == carried
