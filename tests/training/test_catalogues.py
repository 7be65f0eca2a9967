"""The committed caller catalogues are exactly what their scripts write, so a change to a script
(a step limit, an action order) cannot reach the package without its data."""
import json

import pytest

from tools.training.clifford import make_catalogue as clifford_catalogue
from tools.training.pauli import make_catalogue as pauli_catalogue


@pytest.mark.parametrize("script", [clifford_catalogue, pauli_catalogue], ids=["clifford", "pauli"])
def test_committed_catalogue_is_what_the_script_writes(script):
    committed = json.loads(script.OUT.read_text())
    assert committed == script.document(), f"run python3 -m {script.__name__} and commit its output"
    assert script.README.read_text() == script.readme(committed)
