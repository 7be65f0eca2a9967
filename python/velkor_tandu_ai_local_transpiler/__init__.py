"""Native routing and synthesis of quantum circuits guided by small policy networks.

The compute core lives in the extension module
``velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext``.
"""

from .velkor_tandu_ai_local_transpiler_ext import (  # noqa: F401
    CircuitRouting,
    CliffordSynthesis,
    LinearFunctionSynthesis,
    PauliSynthesis,
    PermutationSynthesis,
)

__all__ = [
    "CircuitRouting",
    "CliffordSynthesis",
    "PermutationSynthesis",
    "LinearFunctionSynthesis",
    "PauliSynthesis",
]
