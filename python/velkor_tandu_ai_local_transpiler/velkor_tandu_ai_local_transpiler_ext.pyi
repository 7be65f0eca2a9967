"""Types of the compiled core. Every parameter may be passed by position or by keyword."""

from collections.abc import Mapping, Sequence
from typing import Self, SupportsIndex, final

__all__ = [
    "CircuitRouting",
    "CliffordSynthesis",
    "PermutationSynthesis",
    "LinearFunctionSynthesis",
    "PauliSynthesis",
]

_Pair = tuple[SupportsIndex, SupportsIndex]
#: One routing operation: (gate code, (qubit, qubit)).
_Operation = tuple[SupportsIndex, _Pair]
#: Initial layout, physical-to-logical and logical-to-physical maps.
_Layouts = tuple[list[int], list[int], list[int]]
#: A synthesized gate: (name, (qubit, qubit), (rotation index, sign)).
_Gate = tuple[str, tuple[int, int], tuple[int, int]]
_ModelEntries = Sequence[Mapping[str, str]]
_Symmetries = Mapping[str, Sequence[Sequence[SupportsIndex]]]
_ActionGates = Mapping[str, Sequence[tuple[str, Sequence[SupportsIndex]]]]
_Bytes = bytes | bytearray | Sequence[SupportsIndex]

@final
class CircuitRouting:
    def __new__(cls) -> Self: ...
    def route(
        self,
        circuit: Sequence[_Operation],
        runs: SupportsIndex,
        coupling_map: Sequence[_Pair],
        dists: Sequence[Sequence[SupportsIndex]],
        err_map: Mapping[_Pair, float],
        metrics_names: Sequence[str],
        num_qubits: SupportsIndex,
    ) -> tuple[list[tuple[int, tuple[int, int]]], _Layouts]: ...
    def transpile(
        self,
        circuit: Sequence[_Operation],
        runs: SupportsIndex,
        inner_its: SupportsIndex,
        its: SupportsIndex,
        shots: SupportsIndex,
        layout: Sequence[Sequence[SupportsIndex]],
        coupling_map: Sequence[_Pair],
        dists: Sequence[Sequence[SupportsIndex]],
        err_map: Mapping[_Pair, float],
        metrics_names: Sequence[str],
        num_qubits: SupportsIndex,
        max_seconds: SupportsIndex,
    ) -> tuple[list[tuple[int, tuple[int, int]]], _Layouts]: ...
    @staticmethod
    def get_dists_max_value() -> int: ...

@final
class CliffordSynthesis:
    def __new__(
        cls,
        model_info: _ModelEntries,
        act_gates: _ActionGates,
        valid_perms: _Symmetries,
        act_perms: _Symmetries,
        models_path: str,
    ) -> Self: ...
    def run(self, model_id: str, num_runs: SupportsIndex, circuit: Sequence[SupportsIndex]) -> list[_Gate]: ...
    def synthesize(self, model_id: str, circuit: Sequence[SupportsIndex]) -> list[_Gate]: ...

@final
class PermutationSynthesis:
    def __new__(
        cls,
        model_info: _ModelEntries,
        cmap: Mapping[str, Sequence[_Pair]],
        valid_perms: _Symmetries,
        models_path: str,
    ) -> Self: ...
    def run(self, model_id: str, num_runs: SupportsIndex, data: Sequence[SupportsIndex]) -> list[tuple[int, int]]: ...
    def synthesize(self, model_id: str, data: Sequence[SupportsIndex]) -> list[tuple[int, int]]: ...

@final
class LinearFunctionSynthesis:
    def __new__(cls) -> Self: ...
    def run(self, model_id: SupportsIndex, num_runs: SupportsIndex, data: Sequence[float]) -> list[tuple[int, int]]: ...
    def synthesize(self, model_id: SupportsIndex, data: Sequence[float]) -> list[tuple[int, int]]: ...

@final
class PauliSynthesis:
    def __new__(
        cls,
        model_info: _ModelEntries,
        act_gates: _ActionGates,
        valid_perms: _Symmetries,
        act_perms: _Symmetries,
        models_path: str,
    ) -> Self: ...
    def run(
        self, model_id: str, num_runs: SupportsIndex, tableau: _Bytes, rotations: Sequence[str]
    ) -> list[_Gate]: ...
    def synthesize(self, model_id: str, clifford_tableau: _Bytes, rotations: Sequence[str]) -> list[_Gate]: ...
