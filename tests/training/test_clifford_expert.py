"""The heuristic Clifford teacher and the expert-iteration pipeline: the teacher's solutions reduce
tableaux of every tree size to the identity, its labels along a solution are first moves of a
solution as long, clifford_eval's gates mode, and one expert round end to end on a tiny case."""
import tempfile
from pathlib import Path

import numpy as np
import pytest
import torch

from tools.training.clifford import exact, expert, heuristic
from tools.training.clifford import tableau as tb
from tools.training.clifford.catalogue import model as catalogue_model
from tools.training.clifford.train import FAILED
from tools.training.trainkit import expert as kit
from tools.training.trainkit.network import CellNet
from tools.training.trainkit.tools import call, find_tool

PAIR = [("h", (0,)), ("h", (1,)), ("s", (0,)), ("s", (1,)), ("cx", (0, 1)), ("cx", (1, 0))]


def reduces(cells: np.ndarray, n: int, ops, ids) -> bool:
    return bool(tb.is_identity(expert.apply_ids(cells, n, ops, ids)[-1:], n)[0])


@pytest.mark.parametrize("name", ["vec_4qL_v1", "vec_4qT_v1", "mc_ft_5qL_v1", "mc_ft_5qT_v1", "mc_ft_7qH_v3",
                                  "vec_9qH3_v2"])
def test_teacher_solutions_reduce_random_tableaux_to_the_identity(name):
    m = catalogue_model(name)
    rng = np.random.default_rng(3)
    cells = tb.random_walks(m.n, m.ops, 2, 6 * m.n * m.n, rng)
    for c in cells:
        before = c.copy()
        ids = heuristic.solve(m, c, beam=2 if m.n < 7 else 1, tries=2, rng=rng)
        assert np.array_equal(c, before)  # the caller's tableau is left alone
        assert reduces(c, m.n, m.ops, ids)
        assert all(0 <= a < len(m.ops) for a in ids)
    assert heuristic.solve(m, tb.identity_cells(m.n)) == []


def test_teacher_on_the_two_qubit_group_against_the_exact_cx_counts():
    """Every third of the 720 tableaux is reduced, never below the least cx count (the exact
    teacher's), and on this single edge the decoupling words are optimal in cx."""
    table = exact.build(2, PAIR)
    least = exact.CostTable.cx_count(table.cost)
    tree = heuristic.Tree(2, ((0, 1),), tuple(PAIR))
    for cells, bound in list(zip(tb.unpack(table.keys, 2), least))[::3]:
        ids = heuristic.solve(tree, cells)
        assert reduces(cells, 2, PAIR, ids)
        assert sum(PAIR[a][0] == "cx" for a in ids) == bound


def test_teacher_answers_in_any_action_numbering_that_holds_the_tree_gates():
    """A tree from its edges has the catalogue's actions; another list (sx first, as a Pauli
    network has) gets ids into itself; a list without a needed gate is refused."""
    m = catalogue_model("mc_ft_5qT_v1")
    tree = heuristic.Tree.of(m)
    assert heuristic.Tree.from_edges(m.n, [e[::-1] for e in tree.edges]) == tree
    ops = [("sx", (q,)) for q in range(m.n)] + list(m.ops)[::-1]
    other = heuristic.Tree.from_edges(m.n, tree.edges, ops)
    start = tb.random_walks(m.n, m.ops, 1, 100, np.random.default_rng(1))[0]
    ids = heuristic.solve(other, start)
    assert min(ids) >= m.n and reduces(start, m.n, ops, ids)
    with pytest.raises(ValueError):
        heuristic.solve(heuristic.Tree.from_edges(m.n, tree.edges, [op for op in ops if op[0] != "h"]), start)


@pytest.mark.parametrize("cells", [np.zeros(15, dtype=np.uint8),             # not n² cells
                                   np.full(16, 16, dtype=np.uint8),           # a code above 15
                                   np.full(16, 9, dtype=np.uint8)])           # not symplectic
def test_teacher_refuses_what_is_not_a_tableau_of_the_model(cells):
    with pytest.raises(ValueError):
        heuristic.solve("vec_4qL_v1", cells)


def test_labels_along_a_solution_are_first_moves_of_a_solution_as_long():
    """The rows come in pairs, a state and its inverse, along a walk that drops the stretch's
    first or last action: the state is solved by the stretch, its inverse by the stretch
    backwards, and every good action moved to the front of that still solves it."""
    m = catalogue_model("mc_ft_5qL_v1")
    rng = np.random.default_rng(5)
    start = tb.random_walks(m.n, m.ops, 1, 150, rng)[0]
    ids = heuristic.solve(m, start)
    cells, good = expert.labelled_rows(m, start, ids, rng, expert.commute(m.ops))
    assert len(cells) == 2 * len(ids) and good.any(axis=1).all()
    a, b = 0, len(ids)
    for t in range(len(ids)):
        if t:
            a, b = (a + 1, b) if reduces(cells[2 * t], m.n, m.ops, ids[a + 1:b]) else (a, b - 1)
        for view, labels, stretch in ((cells[2 * t], good[2 * t], ids[a:b]),
                                      (cells[2 * t + 1], good[2 * t + 1], ids[a:b][::-1])):
            assert reduces(view, m.n, m.ops, stretch)
            for g in np.flatnonzero(labels):
                rest = list(stretch)
                rest.remove(int(g))
                assert reduces(view, m.n, m.ops, [int(g)] + rest)
    assert b - a == 1


def test_symmetric_views_label_the_network_output_that_plays_the_same_action():
    """Output a on view valid_perms[j] applies op act_perms[j][a] to the tableau: doing so must
    match applying op a on the view (the engine's relabelling identity)."""
    m = catalogue_model("vec_4qT_v1")
    rng = np.random.default_rng(2)
    start = tb.random_walks(m.n, m.ops, 1, 60, rng)[0]
    ids = heuristic.solve(m, start)
    cells, good = expert.labelled_rows(m, start, ids, rng, expert.commute(m.ops))
    views, view_good = expert.symmetric_views(m, cells, good)
    assert len(views) == len(m.valid_perms) * len(cells)
    for j, (valid, act) in enumerate(zip(m.valid_perms, m.act_perms)):
        for k in range(len(cells)):
            row = j * len(cells) + k
            for a in np.flatnonzero(view_good[row]):
                on_view = tb.apply_columns(views[row:row + 1], m.n, m.ops[a])
                on_tableau = tb.apply_columns(cells[k:k + 1], m.n, m.ops[act[a]])
                assert np.array_equal(on_view, tb.relabel(on_tableau, valid))


def test_clean_cuts_detours_and_shortcut_takes_the_latest_state_one_action_reaches():
    m = catalogue_model("vec_4qL_v1")
    rng = np.random.default_rng(9)
    start = tb.random_walks(m.n, m.ops, 1, 80, rng)[0]
    ids = heuristic.solve(m, start)
    h0 = m.ops.index(("h", (0,)))
    detour = ids[:3] + [h0, h0] + ids[3:]
    cleaned = expert.clean(m, start, detour)
    assert reduces(start, m.n, m.ops, cleaned) and len(cleaned) <= len(ids)
    # States 0 … 4 on a line; action 0 steps forward, action 1 jumps two ahead.
    keys = [0, 1, 2, 3, 4]
    successors = [[k + 1, k + 2] for k in keys[:-1]]
    assert kit.shortcut(keys, [0, 0, 0, 0], successors) == [1, 1]
    assert kit.first_actions([3, 4, 5], lambda a, b: {a, b} != {3, 5}) == {3, 4}


@pytest.fixture
def clifford_eval():
    try:
        return find_tool("clifford_eval", "CLIFFORD_EVAL")
    except FileNotFoundError as e:
        pytest.skip(str(e))


def fixed_action_net(n: int, outputs: int, action: int) -> CellNet:
    net = CellNet(n * n, outputs)
    with torch.no_grad():
        for p in net.parameters():
            p.zero_()
        net.net[7].bias[action] = 1.0
    return net


def test_clifford_eval_gates_mode_gives_the_action_ids_of_the_best_and_first_attempt(clifford_eval):
    m = catalogue_model("mc_ft_3qL_v2")
    h2 = m.ops.index(("h", (2,)))
    s2 = m.ops.index(("s", (2,)))
    one = tb.apply_columns(tb.identity_cells(3)[None], 3, ("h", (2,)))
    with tempfile.TemporaryDirectory() as folder:
        description = m.write_description(Path(folder) / "model.txt")
        for action, expected in ((h2, [h2]), (s2, None)):
            policy = Path(folder) / "policy.safetensors"
            fixed_action_net(3, m.outputs, action).save(policy)
            records, best, first = expert.search(clifford_eval, description, policy,
                                                 np.concatenate([one, tb.identity_cells(3)[None]]), 3, 1)
            assert best[0] == first[0] == expected
            assert best[1] == first[1] == []  # the identity needs no gate
            assert (records[0, :, 0] == FAILED).all() == (expected is None)
            # The beam expands every action, not only the network's choice, so it finds h 2
            # even where every attempt fails.
            _, beamed, _ = expert.search(clifford_eval, description, policy, one, 3, 1, beam=4)
            assert beamed[0] == [h2]


def test_one_expert_round_end_to_end(clifford_eval, tmp_path):
    """A tiny run's rounds: rows of the right shape whose every row names a good action and never
    the no-gate output, then the evaluation's figures against the teacher."""
    pytest.importorskip("qiskit")
    pytest.importorskip("velkor_tandu_ai_local_transpiler.clifford")
    m = catalogue_model("vec_4qT_v1")
    pipeline = expert.ExpertPipeline(m, attempts=2, check=3, starts_per_round=8, tool=clifford_eval,
                                     folder=tmp_path, stem="tiny", search_attempts=2, teacher_beam=1)
    net = CellNet(m.n * m.n, m.outputs)
    rng = np.random.default_rng(0)
    for rnd in (0, 1):
        rows = pipeline.gather(rnd, net, rng)
        assert rows["cells"].shape[1] == m.n * m.n and rows["good"].shape[1] == m.outputs
        assert rows["good"][:, :-1].any(axis=1).all() and not rows["good"][:, -1].any()
        loss, hit = pipeline.loss(net, {k: v[:16] for k, v in rows.items()}, rng)
        assert torch.isfinite(loss)
    score, figures = pipeline.evaluate(1, net)
    assert figures["teacher_cx"] > 0 and len(score) == 4


def test_widening_keeps_the_logits_and_refuses_to_narrow(tmp_path):
    from tools.training.clifford.widen import widen

    torch.manual_seed(0)
    narrow = CellNet(16, 15, (8, 4))
    narrow.save(tmp_path / "narrow.safetensors")
    widen(tmp_path / "narrow.safetensors", tmp_path / "wide.safetensors", (16, 8))
    wide = CellNet(16, 15, (16, 8))
    wide.load(tmp_path / "wide.safetensors")
    cells = torch.from_numpy(np.random.default_rng(0).integers(0, 16, size=(32, 16)).astype(np.uint8))
    with torch.no_grad():
        assert torch.allclose(narrow(cells), wide(cells), atol=1e-6)
    with pytest.raises(ValueError):
        widen(tmp_path / "wide.safetensors", tmp_path / "x.safetensors", (8, 8))
