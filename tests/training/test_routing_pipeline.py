"""The routing pipeline's pieces that need no C++ tool: its tables file and the imitation rows."""
import numpy as np
import pytest

from conftest import REPO
from tools.training.routing.swap_policy_io import N_CAND, N_GEN, SwapPolicyTables

COMMITTED = REPO / "models" / "routing" / "swap_policy.safetensors"


def test_committed_tables_pass_their_checks_and_write_back_byte_for_byte():
    tables = SwapPolicyTables.load(COMMITTED)
    assert tables.check() == []
    assert tables.to_bytes() == COMMITTED.read_bytes()


def test_imitation_rows_keep_steps_whose_teacher_pick_shares_the_best_front_sign():
    pytest.importorskip("torch")
    from tools.training.routing.imitate import training_rows
    signs = np.zeros((3, N_CAND, N_GEN), np.float32)
    costs = np.zeros((3, N_CAND), np.float32)
    # Step 0: the teacher picks candidate 2, whose front sign (0) is below the best (1): dropped.
    signs[0, :3, 0] = [1, 1, 0]
    costs[0, :3] = [2, 1, 0.5]
    # Step 1: two candidates with equal front signs; the teacher picks 1.
    costs[1, :2] = [3, 1]
    # Step 2: the cheapest cost sits past the real candidates (a padding slot): never the pick.
    signs[2, :3, 0] = [-1, 1, 1]
    costs[2, :4] = [9, 5, 4, 0.0]
    rows = training_rows(signs, np.array([3, 2, 3]), costs)
    assert rows["good"].argmax(1).tolist() == [1, 2]
    assert rows["allowed"][0].tolist() == [True, True] + [False] * (N_CAND - 2)
    assert rows["allowed"][1].tolist() == [False, True, True] + [False] * (N_CAND - 3)
    assert rows["signs"].dtype == np.int8 and rows["signs"].shape == (2, N_CAND, N_GEN)
