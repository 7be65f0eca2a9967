"""PermutationSynthesis from Python: construction, lookups and the search contract."""

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from conftest import LINE8, LINE8_EDGES, LINE8_SYMMETRIES, PERMUTATION_MODELS, is_internal_failure, line8_entry


def apply_swaps(swaps, size):
    state = list(range(size))
    for x, y in swaps:
        state[x], state[y] = state[y], state[x]
    return state


def test_unknown_model_and_empty_runs(line8):
    for call in (lambda: line8.run("missing", 1, [0]), lambda: line8.synthesize("missing", [0])):
        with pytest.raises(RuntimeError, match="^Model missing not found$"):
            call()
    with pytest.raises(RuntimeError, match=r"^No solution found in 0 permutation synthesis runs\.$"):
        line8.run(LINE8, 0, [1, 0, 2, 3, 4, 5, 6, 7])


def test_identity_gives_no_swaps(line8):
    assert line8.synthesize(LINE8, list(range(8))) == []
    assert line8.run(LINE8, 3, list(range(8))) == []


def test_results_rebuild_the_permutation_or_fail_cleanly(line8):
    # Holds for any weights: every answer is a correct swap circuit on the line.
    data = [1, 0, 2, 3, 4, 5, 6, 7]
    for _ in range(20):
        try:
            swaps = line8.run(LINE8, 4, data)
        except RuntimeError as error:
            assert str(error) == "No solution found in 4 permutation synthesis runs."
            continue
        assert all(tuple(sorted(s)) in LINE8_EDGES for s in swaps)
        assert apply_swaps(swaps, 8) == data
        assert all(isinstance(s, tuple) and len(s) == 2 for s in swaps)


def test_trailing_slash_in_models_path_finds_nothing(capfd):
    s = ext.PermutationSynthesis([line8_entry()], {LINE8: LINE8_EDGES}, {LINE8: LINE8_SYMMETRIES},
                                 PERMUTATION_MODELS + "/")
    assert capfd.readouterr().out == (f"Error loading model infor for {LINE8}: Model not found: "
                                      f"/models/permutation-ai-models//{LINE8}.safetensors\n")
    with pytest.raises(RuntimeError, match="not found"):
        s.synthesize(LINE8, list(range(8)))


def test_no_swap_policy_exhausts_the_step_limit(line8):
    # Every edge is a self-loop, so no step changes the state: exactly the limit fails.
    s = ext.PermutationSynthesis([line8_entry(default_n_steps="3")], {LINE8: [(0, 0)] * 7},
                                 {LINE8: LINE8_SYMMETRIES}, PERMUTATION_MODELS)
    with pytest.raises(RuntimeError, match="^Solution not found in permutation synthesis$"):
        s.synthesize(LINE8, [1, 0, 2, 3, 4, 5, 6, 7])


def test_caller_data_is_not_modified(line8):
    data = [1, 0, 2, 3, 4, 5, 6, 7]
    config = ([line8_entry()], {LINE8: list(LINE8_EDGES)}, {LINE8: [list(p) for p in LINE8_SYMMETRIES]})
    s = ext.PermutationSynthesis(*config, PERMUTATION_MODELS)
    try:
        s.run(LINE8, 2, data)
    except RuntimeError:
        pass
    assert data == [1, 0, 2, 3, 4, 5, 6, 7]
    assert config[1][LINE8] == LINE8_EDGES and config[2][LINE8] == LINE8_SYMMETRIES
