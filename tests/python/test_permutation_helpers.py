"""The swap-list helpers of the permutation module that benchmarks and the demo share."""
import pytest

from velkor_tandu_ai_local_transpiler.permutation import apply_swaps, swap_depth


@pytest.mark.parametrize("swaps, n, state, depth", [
    ([], 3, [0, 1, 2], 0),
    ([], 0, [], 0),
    ([(0, 1)], 3, [1, 0, 2], 1),
    ([(0, 1), (1, 2)], 3, [1, 2, 0], 2),        # later swaps act on the state so far
    ([(0, 1), (2, 3), (1, 2)], 4, [1, 3, 0, 2], 2),  # disjoint swaps share a layer
    ([(1, 0), (0, 1)], 2, [0, 1], 2),
])
def test_apply_swaps_and_depth(swaps, n, state, depth):
    assert apply_swaps(swaps, n) == state
    assert swap_depth(swaps, n) == depth
