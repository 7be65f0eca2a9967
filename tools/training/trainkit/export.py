"""The export check: an exported policy file evaluated three ways on the same inputs.

1. the core: logits the module's own network code computes (a pipeline's C++ tool links it);
2. the replica (`replica.py`): the core's order of operations in numpy float32;
3. optionally PyTorch, the training network.

The core and the replica must agree to the bit on every input. PyTorch sums in another order, so it
only has to pick the core's action; its largest difference is reported.

`core_logits` asks the core through `policy_logits` (policy_logits.cc), which reads the file from
disk with the module's loader, so a file is checked before it is embedded.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence

import numpy as np

from .tools import find_tool, run


@dataclass
class ExportReport:
    """What `check` found on `count` inputs."""
    name: str
    count: int
    bit_equal: int
    same_action: int | None = None
    max_torch_diff: float | None = None

    @property
    def ok(self) -> bool:
        return self.count > 0 and self.bit_equal == self.count

    def __str__(self) -> str:
        text = f"{self.name}: core vs float32 replica bit-identical on {self.bit_equal}/{self.count} inputs"
        if self.same_action is not None:
            text += (f"; PyTorch picks the core's action on {self.same_action}/{self.count}; "
                     f"max |core - torch| = {self.max_torch_diff:.2e}")
        return text


def core_logits(family: str, path: Path | str, inputs: Sequence, outputs: int, cells: int | None = None) -> np.ndarray:
    """The module's logits for each input: for the permutation and pauli families a sequence of
    active positions, for linear_function a dense vector of floats, for clifford the cell codes.
    One row of `outputs` floats per input."""
    if family in ("permutation", "pauli"):
        data = b"".join(np.concatenate([[len(p)], p]).astype("<u4").tobytes() for p in inputs)
    elif family == "linear_function":
        data = np.ascontiguousarray(inputs, dtype="<f4").tobytes()
    elif family == "clifford":
        data = np.ascontiguousarray(inputs, dtype=np.uint8).tobytes()
    else:
        raise ValueError(f"unknown family {family}")
    args = [family, str(path)] + (["--cells", str(cells)] if cells is not None else [])
    out = np.frombuffer(run(find_tool("policy_logits", "POLICY_LOGITS"), args, data), dtype="<f4")
    if out.size != len(inputs) * outputs:
        raise RuntimeError(f"policy_logits answered {out.size} values for {len(inputs)} inputs of {outputs}")
    return out.reshape(len(inputs), outputs).copy()


def first_max(rows: np.ndarray) -> np.ndarray:
    """Per row, the first index of the largest value, as the module picks it (NaN never wins)."""
    rows = np.asarray(rows, dtype=np.float32)
    best = np.zeros(len(rows), dtype=np.int64)
    top = rows[:, 0].copy()
    for k in range(1, rows.shape[1]):
        better = rows[:, k] > top
        best[better] = k
        top[better] = rows[better, k]
    return best


def check(name: str, core: np.ndarray, replica: Callable[[int], np.ndarray],
          torch_logits: np.ndarray | None = None) -> ExportReport:
    """Compares the core's logits (one row per input) with `replica(k)` for input k, bit for bit,
    and, when given, with PyTorch's logits by the action chosen."""
    core = np.asarray(core, dtype=np.float32)
    equal = sum(int(np.array_equal(np.asarray(replica(k), dtype=np.float32).view(np.uint32),
                                   core[k].view(np.uint32))) for k in range(len(core)))
    report = ExportReport(name, len(core), equal)
    if torch_logits is not None:
        torch_logits = np.asarray(torch_logits, dtype=np.float32)
        report.same_action = int((first_max(torch_logits) == first_max(core)).sum())
        report.max_torch_diff = float(np.abs(core - torch_logits).max()) if len(core) else 0.0
    return report


def check_all(reports: Sequence[ExportReport]) -> int:
    """Prints every report; the process exit status: 0 when all passed."""
    for r in reports:
        print(r, flush=True)
    return 0 if reports and all(r.ok for r in reports) else 1
