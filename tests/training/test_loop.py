"""The rounds of `trainkit.loop` on a toy task: the teacher's action is the input's active position
mod 3."""
import json

import numpy as np
import pytest

torch = pytest.importorskip("torch")

from tools.training.trainkit import losses  # noqa: E402
from tools.training.trainkit.buffer import ReplayBuffer  # noqa: E402
from tools.training.trainkit.loop import Loop, RunFiles, Settings, seeded  # noqa: E402
from tools.training.trainkit.network import PolicyMLP  # noqa: E402


class ModPipeline:
    def __init__(self):
        self.eval_x = np.arange(8)[:, None]

    def gather(self, rnd, model, rng):
        x = rng.integers(0, 8, size=(32, 1))
        return {"x": x, "good": np.eye(3, dtype=bool)[x[:, 0] % 3]}

    def loss(self, model, rows, rng):
        return losses.multi_label(model.forward_active(torch.from_numpy(rows["x"])), torch.from_numpy(rows["good"]))

    def evaluate(self, rnd, model):
        with torch.no_grad():
            pick = model.forward_active(torch.from_numpy(self.eval_x)).argmax(1).numpy()
        hit = float((pick == self.eval_x[:, 0] % 3).mean())
        return (hit,), {"hit": hit}

    def hard_rows(self, buffer):
        return np.nonzero(buffer["x"][:, 0] == 7)[0]


def make_loop(folder, rounds, **settings):
    rng = seeded(5)
    s = Settings(rounds=rounds, lr=3e-2, train_steps=6, batch=16, **settings)
    return Loop(PolicyMLP(8, 3, (16,), half_offset=True), ModPipeline(), s, RunFiles(folder, "toy"),
                ReplayBuffer(100), rng)


def records(folder):
    lines = (folder / "toy.log.jsonl").read_text().splitlines()
    return [{k: v for k, v in json.loads(line).items() if not k.endswith("_s")} for line in lines]


def test_a_resumed_run_ends_exactly_where_an_uninterrupted_one_does(tmp_path):
    whole = make_loop(tmp_path / "a", 6, hard_weight=3.0)
    whole.run()
    first = make_loop(tmp_path / "b", 3, hard_weight=3.0)
    first.run()
    second = make_loop(tmp_path / "b", 6, hard_weight=3.0)
    second.resume(second.files.checkpoint)
    assert second.start_round == 3 and len(second.buffer) == 96
    second.run()
    for a, b in zip(whole.model.state_dict().values(), second.model.state_dict().values()):
        assert torch.equal(a, b)
    assert records(tmp_path / "a") == records(tmp_path / "b")
    assert (tmp_path / "a" / "toy.best.safetensors").read_bytes() == (tmp_path / "b" / "toy.best.safetensors").read_bytes()


def test_best_round_is_kept_and_exported(tmp_path):
    loop = make_loop(tmp_path, 5, keep_rounds=True)
    loop.run()
    log = records(tmp_path)
    assert [r["round"] for r in log] == [0, 1, 2, 3, 4] and all(r["buffer"] == min(100, 32 * (r["round"] + 1)) for r in log)
    best_round = max(range(5), key=lambda r: (log[r]["hit"], -r))
    assert loop.best == [log[best_round]["hit"]]
    kept = tmp_path / "toy.rounds" / f"r{best_round:03d}.safetensors"
    assert kept.read_bytes() == loop.files.best.read_bytes()
    loop.export(tmp_path / "out" / "best.safetensors")
    assert (tmp_path / "out" / "best.safetensors").read_bytes() == kept.read_bytes()
    loop.export(tmp_path / "out" / "last.safetensors", last=True)
    assert (tmp_path / "out" / "last.safetensors").read_bytes() == (tmp_path / "toy.rounds" / "r004.safetensors").read_bytes()


def test_a_spent_time_budget_runs_no_round(tmp_path):
    loop = make_loop(tmp_path, 5, minutes=-1)
    loop.run()
    assert not (tmp_path / "toy.log.jsonl").exists() and not loop.files.checkpoint.exists()


def test_learning_rate_schedules(tmp_path):
    loop = make_loop(tmp_path, 10, decay_rounds=4)
    loop.start_round = 2
    assert [loop.learning_rate(r) for r in (2, 3, 5, 9)] == pytest.approx([3e-2 * f for f in (0.775, 0.55, 0.1, 0.1)])
    loop = make_loop(tmp_path, 10)
    assert loop.learning_rate(0) == 3e-2
    loop.best = [1.0]
    assert loop.learning_rate(0) == pytest.approx(0.3 * 3e-2)


def test_export_copies_only_a_file_that_passes_its_check(tmp_path):
    from tools.training.trainkit.export import ExportReport
    loop = make_loop(tmp_path, 2)
    loop.run()
    target = tmp_path / "models" / "m.safetensors"
    target.parent.mkdir()
    target.write_bytes(b"committed")
    seen = []

    def failing(path):
        seen.append(path)
        return ExportReport("m", 10, 9)
    with pytest.raises(RuntimeError):
        loop.export(target, check=failing)
    assert target.read_bytes() == b"committed" and seen == [loop.files.best]
    loop.export(target, check=lambda path: ExportReport("m", 10, 10))
    assert target.read_bytes() == loop.files.best.read_bytes()


def test_a_record_before_the_first_round_makes_the_run_folder(tmp_path):
    # A warm start logs its starting figures before any round has created the folder.
    loop = make_loop(tmp_path / "fresh" / "run", 1)
    loop.log({"init": 14})
    assert records(tmp_path / "fresh" / "run") == [{"init": 14}]
