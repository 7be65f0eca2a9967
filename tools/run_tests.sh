#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ unit tests, the
# sanitizer runs when present, and the Python tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 -m pip install --quiet --disable-pip-version-check ".[test]"

cmake -S . -B build/tests -G Ninja -DVELKOR_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tests --target velkor_tests
build/tests/src/velkor_tests

if [ -x tools/run_sanitizers.sh ]; then
  tools/run_sanitizers.sh
fi

# The training library and its pipelines (torch as pinned by the `train` extra; the C++ tools for the export checks).
python3 -m pip install --quiet --disable-pip-version-check "torch==2.13.0" && cmake --build build/tests --target policy_logits routing_eval perm_eval lf_eval clifford_eval clifford_teacher pauli_eval && POLICY_LOGITS=build/tests/tools/policy_logits ROUTING_EVAL=build/tests/tools/routing_eval PERM_EVAL=build/tests/tools/perm_eval LF_EVAL=build/tests/tools/lf_eval CLIFFORD_EVAL=build/tests/tools/clifford_eval CLIFFORD_TEACHER=build/tests/tools/clifford_teacher PAULI_EVAL=build/tests/tools/pauli_eval python3 -m pytest -q -p no:cacheprovider tests/training

# Run from the tests folder so the installed package, not the source tree, is imported; its stub
# and its own annotations are type-checked first.
cd tests/python
python3 -m mypy.stubtest velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext
python3 -m mypy --ignore-missing-imports --no-error-summary -p velkor_tandu_ai_local_transpiler
python3 -m pytest -q -p no:cacheprovider .
