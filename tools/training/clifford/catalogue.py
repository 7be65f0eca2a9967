"""A Clifford model's catalogue entry as the training tools need it, read from the package data
file directly (no built module needed), and its description for clifford_eval."""
from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

from ..trainkit.tools import REPO
from . import tableau as tb

CATALOGUE = REPO / "python" / "velkor_tandu_ai_local_transpiler" / "clifford_catalogue.json"
KIND = {"h": 0, "s": 1, "sx": 2, "cx": 3, "cnot": 3}


def action_words(n: int, steps: int, ops) -> list[str]:
    """The head of a model file for the C++ tools: n, the step limit, the actions (kind q0 q1)."""
    words = [str(n), str(steps), str(len(ops))]
    for name, qubits in ops:
        words += [str(KIND[name]), str(qubits[0]), str(qubits[1] if len(qubits) > 1 else 0)]
    return words


@dataclass(frozen=True)
class Model:
    name: str
    n: int
    steps: int
    ops: list[tb.Op]
    valid_perms: list[list[int]]
    act_perms: list[list[int]]

    @property
    def outputs(self) -> int:
        """Network outputs: one per action, then the no-gate output."""
        return len(self.ops) + 1

    def description(self) -> str:
        """The model file clifford_eval reads."""
        words = action_words(self.n, self.steps, self.ops)
        words.append(str(len(self.valid_perms)))
        for valid, act in zip(self.valid_perms, self.act_perms):
            words += [str(v) for v in valid] + [str(a) for a in act]
        return " ".join(words) + "\n"

    def write_description(self, path: Path) -> Path:
        path.write_text(self.description())
        return path


def model(name: str, catalogue: Path = CATALOGUE) -> Model:
    for m in json.loads(catalogue.read_text())["models"]:
        info = m["model_info"]
        if info["model_name"] == name:
            return Model(name, int(info["qubits"]), int(info["default_n_steps"]), tb.ops_of(m["act_gates"]),
                         m["valid_perms"], m["act_perms"])
    raise KeyError(f"not in the Clifford catalogue: {name!r}")
