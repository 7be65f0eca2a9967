"""The model catalogues shipped as package data: one JSON document per family, holding
"models_path" and the list "models", each model with its constructor entry under "model_info"."""
from __future__ import annotations

import json
from functools import lru_cache
from importlib import resources


@lru_cache(maxsize=None)
def _text(file: str) -> str:
    return resources.files(__package__).joinpath(file).read_text()


def load(file: str) -> dict:
    """The catalogue in `file` (beside this module) as a fresh dictionary."""
    return json.loads(_text(file))


def model_names(document: dict) -> list[str]:
    """The names of a catalogue's models, in its order."""
    return [m["model_info"]["model_name"] for m in document["models"]]


def chosen(document: dict, names, family: str) -> list[dict]:
    """The catalogue's models (all, or those named, in catalogue order); KeyError names every
    requested model the catalogue does not hold."""
    wanted = None if names is None else set(names)
    models = [m for m in document["models"] if wanted is None or m["model_info"]["model_name"] in wanted]
    if wanted is not None:
        missing = wanted - {m["model_info"]["model_name"] for m in models}
        if missing:
            raise KeyError(f"not in the {family} catalogue: {sorted(missing)}")
    return models


def action_model_arguments(document: dict, models: list[dict]) -> tuple:
    """The constructor arguments of the Clifford and Pauli-network engines for `models`:
    (model_info, act_gates, valid_perms, act_perms, models_path)."""
    by_name = {m["model_info"]["model_name"]: m for m in models}
    return ([dict(m["model_info"]) for m in models],
            {name: [(g, list(q)) for g, q in m["act_gates"]] for name, m in by_name.items()},
            {name: m["valid_perms"] for name, m in by_name.items()},
            {name: m["act_perms"] for name, m in by_name.items()},
            document["models_path"])
