import numpy as np
import pytest

from tools.training.trainkit.buffer import ReplayBuffer


def test_keeps_the_newest_rows_of_every_column_together():
    buf = ReplayBuffer(capacity=5)
    for start in (0, 3, 6):
        rows = np.arange(start, start + 3)
        buf.add(views=rows[:, None] * np.ones((1, 4), int), label=rows * 10)
    assert len(buf) == 5
    assert buf["label"].tolist() == [40, 50, 60, 70, 80]
    assert (buf["views"][:, 0] * 10 == buf["label"]).all()


def test_unbounded_buffer_and_rows_are_copies():
    buf = ReplayBuffer(0, {"x": np.arange(3)})
    buf.add(x=np.arange(3, 10))
    assert len(buf) == 10
    rows = buf.rows(np.array([1, 1, 9]))
    rows["x"][:] = -1
    assert buf["x"][[1, 9]].tolist() == [1, 9]


@pytest.mark.parametrize("columns", [{"x": np.zeros(2)}, {"x": np.zeros(2), "y": np.zeros(2), "z": np.zeros(2)}])
def test_rows_must_name_exactly_the_buffer_columns(columns):
    buf = ReplayBuffer(10, {"x": np.zeros(3), "y": np.zeros(3)})
    with pytest.raises(ValueError):
        buf.add(**columns)


def test_columns_of_different_lengths_are_refused():
    with pytest.raises(ValueError):
        ReplayBuffer(10).add(x=np.zeros(2), y=np.zeros(3))


def test_weighted_draws_take_the_hard_share():
    buf = ReplayBuffer(0, {"x": np.arange(1000)})
    hard = np.arange(100)  # a tenth of the rows, drawn three times as often: share 300 / 1200
    draw = buf.sampler(hard, 3.0)
    idx = draw(np.random.default_rng(0), 512)
    assert len(idx) == 512 and (idx < 100).sum() == round(512 * 0.25)
    assert ((idx >= 0) & (idx < 1000)).all()


@pytest.mark.parametrize("hard, weight", [(None, 3.0), (np.arange(100), 1.0), (np.arange(0), 3.0),
                                          (np.arange(1000), 3.0)])
def test_draws_are_uniform_without_a_proper_hard_subset(hard, weight):
    buf = ReplayBuffer(0, {"x": np.arange(1000)})
    a = buf.sampler(hard, weight)(np.random.default_rng(4), 64)
    assert np.array_equal(a, np.random.default_rng(4).integers(0, 1000, size=64))


def test_empty_buffer_cannot_be_drawn_from():
    with pytest.raises(ValueError):
        ReplayBuffer(5).sampler()


def test_state_round_trip():
    buf = ReplayBuffer(7, {"x": np.arange(4), "y": np.ones((4, 2))})
    back = ReplayBuffer.from_state(buf.state())
    assert back.capacity == 7 and list(back.columns) == ["x", "y"] and np.array_equal(back["y"], buf["y"])
