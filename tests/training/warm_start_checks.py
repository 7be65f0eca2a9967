"""What the warm-start tests of every engine check: a started network's carried outputs score as
the source's did."""
from typing import Callable, Hashable, Sequence

import numpy as np


def assert_carried_outputs(before: np.ndarray, after: np.ndarray, source_actions: Sequence[Hashable],
                           target_actions: Sequence[Hashable], move: Callable[[Hashable], Hashable]) -> int:
    """Every source action whose image under `move` is a target action has the same logits in
    `after` (the started network's) as in `before` (the source's), and so has the no-gate output
    (the last). Returns how many actions matched."""
    index = {a: k for k, a in enumerate(target_actions)}
    matched = 0
    for s, action in enumerate(source_actions):
        k = index.get(move(action))
        if k is not None:
            np.testing.assert_allclose(after[:, k], before[:, s], rtol=1e-5, atol=1e-5)
            matched += 1
    np.testing.assert_allclose(after[:, -1], before[:, -1], rtol=1e-5, atol=1e-5)
    return matched
