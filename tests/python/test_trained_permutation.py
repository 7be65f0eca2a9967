"""The trained permutation policies, built from the shipped catalogue, solve permutations.

A model whose policy file is not committed under models/ is embedded as an
untrained stand-in; its cases are skipped.
"""
import json
import random
from pathlib import Path

import pytest

from velkor_tandu_ai_local_transpiler import PermutationSynthesis, coupling_maps
from velkor_tandu_ai_local_transpiler.permutation import (
    catalogue,
    coupling_graph,
    model_for_coupling_map,
    model_names,
    permutation_synthesis,
)

MODELS_DIR = Path(__file__).resolve().parents[2] / "models" / "permutation-ai-models"
ENTRIES = {m["model_info"]["model_name"]: m for m in catalogue()["models"]}


def trained(name):
    return (MODELS_DIR / f"{name}.safetensors").exists()


def apply_swaps(swaps, n):
    state = list(range(n))
    for x, y in swaps:
        state[x], state[y] = state[y], state[x]
    return state


# Every policy solves the reversal, whose tokens all travel far (see models/MANIFEST.md).
SOLVES_REVERSAL = {"permutation_sb3_8qL_v1", "permutation_sb3_12qO_v1", "permutation_sb3_27q_dunmere_v1",
                   "permutation_sb3_33q_halvik_v1"}


def sample(n, count, seed, reversal=True):
    """Fixed permutations: the reversal, the exchange of the first and last qubit, seeded random ones."""
    rng = random.Random(seed)
    perms = [[n - 1] + list(range(1, n - 1)) + [0]]
    if reversal:
        perms.append(list(range(n - 1, -1, -1)))
    for _ in range(count):
        p = list(range(n))
        rng.shuffle(p)
        perms.append(p)
    return perms


@pytest.fixture(scope="module")
def synthesis():
    return permutation_synthesis()


def test_catalogue_is_consistent():
    assert model_names() == ["permutation_sb3_8qL_v1", "permutation_sb3_12qO_v1",
                             "permutation_sb3_27q_dunmere_v1", "permutation_sb3_33q_halvik_v1"]
    edge_counts = {"8": 7, "12": 12, "27": 28, "33": 34}
    for name, m in ENTRIES.items():
        info = m["model_info"]
        assert all(isinstance(v, str) for v in info.values())
        assert {"model_name", "qubits", "default_n_steps", "coupling_map_hash"} <= set(info)
        n = int(info["qubits"])
        edges = {frozenset(e) for e in m["coupling_map"]}
        assert len(m["coupling_map"]) == len(edges) == edge_counts[info["qubits"]]
        assert all(len(e) == 2 and max(e) < n for e in edges)
        assert m["valid_perms"][0] == list(range(n))
        for p in m["valid_perms"]:
            assert sorted(p) == list(range(n))
            assert {frozenset((p[u], p[v])) for u, v in m["coupling_map"]} == edges, f"{name}: not a symmetry"
            # The synthesis relabels by p and its inverse but maps the chosen edge back
            # through p; only self-inverse symmetries keep the two consistent.
            assert all(p[p[i]] == i for i in range(n))
        assert model_for_coupling_map(reversed(m["coupling_map"])) == name


def test_heavy_hex_maps_have_the_documented_shape():
    # In action order, as the shared coupling maps give them.
    for name, graph in (("permutation_sb3_27q_dunmere_v1", coupling_maps.heavy_hex_27()),
                        ("permutation_sb3_33q_halvik_v1", coupling_maps.heavy_hex_33())):
        assert [tuple(e) for e in ENTRIES[name]["coupling_map"]] == list(graph.edges)
        assert (coupling_graph(name).num_qubits, coupling_graph(name).edges) == (graph.num_qubits, graph.edges)


def test_helper_loads_every_model_and_rejects_unknown_names(synthesis):
    for name in model_names():
        assert synthesis.run(name, 1, list(range(int(ENTRIES[name]["model_info"]["qubits"])))) == []
    with pytest.raises(KeyError):
        permutation_synthesis(["permutation_sb3_5q_missing"])


@pytest.mark.parametrize("name", list(ENTRIES))
def test_trained_policy_solves_fixed_sample(synthesis, name):
    """Best of 16 attempts, each within the step limit, solves every sampled permutation correctly."""
    if not trained(name):
        pytest.skip(f"{name} is not trained yet")
    n = int(ENTRIES[name]["model_info"]["qubits"])
    edges = {frozenset(e) for e in ENTRIES[name]["coupling_map"]}
    for p in sample(n, 24, seed=n, reversal=name in SOLVES_REVERSAL):
        swaps = synthesis.run(name, 16, p)
        assert apply_swaps(swaps, n) == p
        assert all(frozenset(s) in edges for s in swaps)


@pytest.mark.parametrize("name", ["permutation_sb3_8qL_v1", "permutation_sb3_12qO_v1"])
def test_exactly_taught_policies_succeed_in_one_attempt(synthesis, name):
    if not trained(name):
        pytest.skip(f"{name} is not trained yet")
    n = int(ENTRIES[name]["model_info"]["qubits"])
    for p in sample(n, 48, seed=100 + n):
        swaps = synthesis.synthesize(name, p)
        assert apply_swaps(swaps, n) == p
        if name == "permutation_sb3_8qL_v1":
            # The line policy picks an inversion-removing swap on every state: optimal counts.
            inversions = sum(p[i] > p[j] for i in range(n) for j in range(i + 1, n))
            assert len(swaps) == inversions
