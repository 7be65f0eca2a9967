#!/usr/bin/env bash
# Builds the C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer and,
# separately, under ThreadSanitizer, and runs the tests whose name contains the
# filter (default: routing, whose parallel runs are what TSan is for).
# Usage: tools/run_sanitizers.sh [filter]
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-routing}"

run() {
  local name="$1" sanitize="$2"
  local dir="build/sanitize-${name}"
  echo "== ${name} (${sanitize}), tests matching '${filter}'"
  cmake -S . -B "${dir}" -G Ninja -DVELKOR_BUILD_PYTHON=OFF -DVELKOR_BUILD_TOOLS=OFF \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DVELKOR_SANITIZE="${sanitize}" >/dev/null
  cmake --build "${dir}" --target velkor_tests >/dev/null
  "${dir}/src/velkor_tests" "${filter}"
}

# A failing check ends the run with a non-zero status.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run asan address,undefined
# ThreadSanitizer needs a fixed address layout on kernels with high mmap randomisation.
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  setarch "$(uname -m)" -R bash -c "set -euo pipefail; $(declare -f run); filter='${filter}'; run tsan thread"
else
  run tsan thread
fi
