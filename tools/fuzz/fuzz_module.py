"""Coverage-guided fuzzing of the extension module with atheris, for long runs by hand.

The fuzzer's bytes drive the property tests of tests/python/test_properties.py
(through hypothesis' `fuzz_one_input`), so each input is a generated hostile call
checked against the same contract: a valid result, checked independently, or a
documented exception; the process survives. A contract violation raises and
atheris stops with the crashing input written to disk.

    pip install atheris hypothesis
    PYTHONPATH=build/<name>/python python3 tools/fuzz/fuzz_module.py -atheris_runs=200000 [corpus_dir]

atheris traces the Python side (the harness and the strategies); the native
module is only instrumented when it is built with clang's -fsanitize=fuzzer-no-link.
"""

import pathlib
import sys

import atheris

# The property tests and their conftest live with the tests.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

with atheris.instrument_imports():
    import test_properties as properties

TARGETS = [
    properties.test_route_returns_a_valid_routing_or_a_documented_error,
    properties.test_transpile_returns_a_valid_routing_or_a_documented_error,
    properties.test_every_method_takes_any_arguments_without_harm,
]
if not properties.accepts_non_permutations():
    TARGETS.append(properties.test_permutation_results_rebuild_their_input)


def one_input(data: bytes) -> None:
    if not data:
        return
    # The first byte picks the target; the rest is hypothesis' choice sequence.
    TARGETS[data[0] % len(TARGETS)].hypothesis.fuzz_one_input(data[1:])


def main() -> None:
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
