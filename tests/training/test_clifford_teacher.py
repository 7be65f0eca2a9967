"""clifford_teacher, the C++ heuristic Clifford teacher: its action lists are heuristic.solve's
(one try), gate for gate, on every tree size, beam width and cx weight, in any action numbering;
it refuses what solve refuses; and the expert pipeline's rounds are the same with it as without."""
import numpy as np
import pytest

from conftest import tool_or_skip
from tools.training.clifford import expert, heuristic
from tools.training.clifford import tableau as tb
from tools.training.clifford.catalogue import model as catalogue_model
from tools.training.trainkit.network import CellNet


@pytest.fixture
def teacher(monkeypatch):
    path = tool_or_skip("clifford_teacher", "CLIFFORD_TEACHER")
    monkeypatch.setenv("CLIFFORD_TEACHER", str(path))
    return path


def starts(m, count: int, seed: int) -> np.ndarray:
    """The identity, a few actions from it, and walks long enough to be close to uniform."""
    rng = np.random.default_rng(seed)
    return np.concatenate([tb.identity_cells(m.n)[None], tb.random_walks(m.n, m.ops, 1, 3, rng),
                           tb.random_walks(m.n, m.ops, count, 8 * m.n * m.n, rng)])


# The order in which leaves are tried decides ties in the beam: the 9-qubit trees' walks include
# tableaux whose answer changes when the two take them in different orders.
@pytest.mark.parametrize("name, beam, cx_weight, count", [
    ("mc_ft_3qL_v2", 4, 3, 12),    # 3-qubit path
    ("vec_4qT_v1", 4, 3, 12),      # 4-qubit star
    ("mc_ft_5qT_v1", 4, 3, 8),
    ("mc_ft_5qL_v1", 8, 0, 6),     # cx no dearer than a one-qubit gate
    ("vec_ft_7qL_v1", 4, 3, 5),
    ("vec_ft_7qY_v1", 1, 5, 5),
    ("vec_9qL_v4", 4, 3, 6),
    ("vec_9qT_v2", 2, 3, 6),
])
def test_tool_answers_the_python_teacher_action_lists(teacher, name, beam, cx_weight, count):
    m = catalogue_model(name)
    cells = starts(m, count, seed=1)
    before = cells.copy()
    found = heuristic.solve_many(m, cells, beam=beam, cx_weight=cx_weight)
    assert np.array_equal(cells, before)
    assert found[0] == []
    for c, ids in zip(cells, found):
        assert ids == heuristic.solve(m, c, beam=beam, cx_weight=cx_weight)


def test_tool_answers_in_the_tree_action_numbering(teacher):
    """A tree from its edges with another action list (sx first, the rest reversed, as the Pauli
    training builds) gets ids into that list; a list without h is refused."""
    m = catalogue_model("vec_ft_6qT_v1")
    edges = heuristic.Tree.of(m).edges
    ops = [("sx", (q,)) for q in range(m.n)] + list(m.ops)[::-1]
    cells = starts(m, 3, seed=4)
    for tree in (heuristic.Tree.from_edges(m.n, edges), heuristic.Tree.from_edges(m.n, edges, ops)):
        found = heuristic.solve_many(tree, cells)
        assert found == [heuristic.solve(tree, c) for c in cells]
    assert min(a for ids in found for a in ids) >= m.n
    without_h = heuristic.Tree.from_edges(m.n, edges, [op for op in ops if op[0] != "h"])
    with pytest.raises(ValueError):
        heuristic.solve_many(without_h, cells[2:])
    assert heuristic.solve_many(m, cells[:0]) == []


def broken(kind: str) -> np.ndarray:
    """A batch of 4-qubit rows, a tableau among them made wrong in one way."""
    m = catalogue_model("vec_4qL_v1")
    cells = tb.random_walks(m.n, m.ops, 3, 60, np.random.default_rng(2))
    if kind == "flipped bit":          # no longer symplectic
        cells[1, 5] ^= 4
    elif kind == "all nines":          # every pair on every qubit
        cells[1] = 9
    elif kind == "code above 15":
        cells[1, 0] = 16
    elif kind == "short rows":
        cells = cells[:, :15]
    return cells


@pytest.mark.parametrize("kind", ["flipped bit", "all nines", "code above 15", "short rows"])
def test_what_is_not_a_tableau_is_refused_by_both(teacher, kind):
    cells = broken(kind)
    with pytest.raises(ValueError):
        heuristic.solve_many("vec_4qL_v1", cells)
    with pytest.raises(ValueError):
        heuristic.solve("vec_4qL_v1", cells[1])


def test_every_one_bit_change_is_solved_alike_or_refused_by_both(teacher):
    """Some one-bit changes of a tableau leave a tableau (X to Y on a qubit no other row sees);
    the others are refused with ValueError by both, never left to a failed check deeper in."""
    m = catalogue_model("vec_4qT_v1")
    cells = tb.random_walks(m.n, m.ops, 1, 60, np.random.default_rng(6))[0]
    refused = 0
    for cell in range(m.n * m.n):
        for bit in range(4):
            wrong = cells.copy()
            wrong[cell] ^= 1 << bit
            try:
                want = heuristic.solve(m, wrong)
            except ValueError:
                want = None
                refused += 1
            if want is None:
                with pytest.raises(ValueError):
                    heuristic.solve_many(m, wrong[None])
            else:
                assert heuristic.solve_many(m, wrong[None]) == [want]
    assert refused > 0


def test_expert_rounds_are_the_same_with_the_tool(teacher, tmp_path):
    """The check set's teacher figure, the first round's rows and the generator's state after it
    are what the Python teacher gives; a run reproduces with either."""
    pytest.importorskip("qiskit")
    pytest.importorskip("velkor_tandu_ai_local_transpiler.clifford")
    m = catalogue_model("mc_ft_5qL_v1")
    net = CellNet(m.n * m.n, m.outputs)
    outcome = []
    for tool in (None, teacher):
        pipeline = expert.ExpertPipeline(m, attempts=2, check=4, starts_per_round=16, tool=tmp_path / "unused",
                                         folder=tmp_path, stem="same", teacher_tool=tool)
        rng = np.random.default_rng(11)
        rows = pipeline.gather(0, net, rng)
        outcome.append((pipeline.teacher_cx, rows, rng.integers(1 << 30), pipeline.last_gather))
    (cx_py, rows_py, next_py, figures_py), (cx_tool, rows_tool, next_tool, figures_tool) = outcome
    assert cx_py == cx_tool and next_py == next_tool and figures_py == figures_tool
    for key in rows_py:
        assert np.array_equal(rows_py[key], rows_tool[key])
