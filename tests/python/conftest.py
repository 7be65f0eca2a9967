import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext

LINE8 = "permutation_sb3_8qL_v1"
LINE8_EDGES = [(i, i + 1) for i in range(7)]
LINE8_SYMMETRIES = [list(range(8)), list(range(7, -1, -1))]
PERMUTATION_MODELS = "/models/permutation-ai-models"


def line8_entry(**changes):
    entry = {"model_name": LINE8, "qubits": "8", "default_n_steps": "40", "coupling_map_hash": "h"}
    entry.update(changes)
    return entry


@pytest.fixture
def line8():
    """A PermutationSynthesis holding the 8-qubit line model."""
    return ext.PermutationSynthesis([line8_entry()], {LINE8: LINE8_EDGES}, {LINE8: LINE8_SYMMETRIES},
                                    PERMUTATION_MODELS)


def is_internal_failure(error):
    return type(error).__name__ == "InternalFailure" and type(error).__bases__ == (BaseException,)
