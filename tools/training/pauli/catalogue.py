"""A Pauli-network model's catalogue entry as the training tools need it, read from the package data
file directly (no built module needed), and its description for pauli_eval."""
from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..trainkit.tools import REPO
from .network import Op

CATALOGUE = REPO / "python" / "velkor_tandu_ai_local_transpiler" / "pauli_catalogue.json"
KIND = {"h": 0, "s": 1, "sx": 2, "cx": 3}


@dataclass(frozen=True)
class Model:
    name: str
    n: int
    steps: int
    horizon: int
    edges: list[tuple[int, int]]
    ops: list[Op]
    valid_perms: list[list[int]]
    act_perms: list[list[int]]

    @property
    def outputs(self) -> int:
        """Network outputs: one per action, then the no-gate output."""
        return len(self.ops) + 1

    @property
    def inputs(self) -> int:
        return 2 * self.n * (2 * self.n + self.horizon)

    def output_of(self, j: int) -> np.ndarray:
        """For symmetry j, the network output whose action is each model op (act_perms[j] inverted)."""
        out = np.full(len(self.ops), -1, dtype=np.int64)
        for o, a in enumerate(self.act_perms[j][:len(self.ops)]):
            if out[a] < 0:
                out[a] = o
        return out

    def description(self, steps: int | None = None) -> str:
        """The model file pauli_eval reads (with another step limit when given)."""
        words = [str(self.n), str(self.steps if steps is None else steps), str(self.horizon), str(len(self.ops))]
        for name, qubits in self.ops:
            words += [str(KIND[name]), str(qubits[0]), str(qubits[1] if len(qubits) > 1 else 0)]
        words.append(str(len(self.valid_perms)))
        for valid, act in zip(self.valid_perms, self.act_perms):
            words += [str(v) for v in valid] + [str(a) for a in act]
        return " ".join(words) + "\n"

    def write_description(self, path: Path, steps: int | None = None) -> Path:
        path.write_text(self.description(steps))
        return path


def model(name: str, catalogue: Path = CATALOGUE) -> Model:
    for m in json.loads(catalogue.read_text())["models"]:
        info = m["model_info"]
        if info["model_name"] == name:
            return Model(name, int(info["qubits"]), int(info["default_n_steps"]), int(info["horizon"]),
                         [tuple(e) for e in m["coupling_map"]],
                         [(g, tuple(q)) for g, q in m["act_gates"]], m["valid_perms"], m["act_perms"])
    raise KeyError(f"not in the Pauli-network catalogue: {name!r}")
