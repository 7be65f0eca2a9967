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
