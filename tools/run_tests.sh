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

# Run from the tests folder so the installed package, not the source tree, is imported.
cd tests/python && python3 -m pytest -q -p no:cacheprovider .
