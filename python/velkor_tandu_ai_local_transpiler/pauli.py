"""Ready-made Pauli-network synthesis from the shipped catalogue of Pauli-network policies.

    from velkor_tandu_ai_local_transpiler.pauli import pauli_synthesis
    synthesis = pauli_synthesis(["pauli_network_4q_L_4"])
    gates = synthesis.run("pauli_network_4q_L_4", 8, tableau, ["XXII", "-ZIZI"])

The catalogue (pauli_catalogue.json, beside this file; pauli_catalogue.md lists the models and
their trees) holds for each model its constructor entry (with "horizon" 6, the number of pending
rotations the network sees), its tree (a linear-function graph of the same qubit count, the tree
of the Clifford model of the same shape), its actions (h, s and sx on every qubit, then cx both
ways on every edge) and one (valid_perms, act_perms) pair per automorphism of the tree.

The tableau is the network's Clifford block: 2n × 2n bits row by row, row k the X part and row
n + k the Z part of qubit k in every column. None of the files is trained yet.

Only the standard library and the extension are imported: no Qiskit.
"""
from __future__ import annotations

from typing import Iterable

from . import _catalogues
from .coupling_maps import CouplingGraph
from .velkor_tandu_ai_local_transpiler_ext import PauliSynthesis

__all__ = ["catalogue", "model_names", "coupling_graph", "pauli_synthesis"]


def catalogue() -> dict:
    """The catalogue as a fresh dictionary: "models_path" and the list "models"."""
    return _catalogues.load("pauli_catalogue.json")


def model_names() -> list[str]:
    """The catalogue's model names, in the store's order."""
    return _catalogues.model_names(catalogue())


def coupling_graph(name: str) -> CouplingGraph:
    """The named model's tree (KeyError for an unknown name)."""
    for m in catalogue()["models"]:
        info = m["model_info"]
        if info["model_name"] == name:
            return CouplingGraph(info["topology"], int(info["qubits"]), tuple(tuple(e) for e in m["coupling_map"]))
    raise KeyError(f"not in the Pauli-network catalogue: {name!r}")


def pauli_synthesis(names: Iterable[str] | None = None) -> PauliSynthesis:
    """A `PauliSynthesis` holding the catalogue's models (all, or those named).

    KeyError names every requested model the catalogue does not hold; nothing is built then.
    """
    doc = catalogue()
    return PauliSynthesis(*_catalogues.action_model_arguments(doc, _catalogues.chosen(doc, names, "Pauli-network")))
