"""The module as Python sees it: import, registration, signatures, argument conversion, errors."""

import importlib
import inspect
import io
import subprocess
import sys
import textwrap

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from conftest import LINE8, LINE8_EDGES, LINE8_SYMMETRIES, PERMUTATION_MODELS, is_internal_failure, line8_entry

MODULE = "velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext"


def test_all_lists_the_five_classes_in_registration_order():
    assert ext.__all__ == ["CircuitRouting", "CliffordSynthesis", "PermutationSynthesis",
                           "LinearFunctionSynthesis", "PauliSynthesis"]
    assert all(isinstance(getattr(ext, name), type) for name in ext.__all__)


@pytest.mark.parametrize("cls, constructor, methods", [
    ("CircuitRouting", "()", {
        "route": "(self, /, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)",
        "transpile": "(self, /, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, "
                     "metrics_names, num_qubits, max_seconds)",
        "get_dists_max_value": "()"}),
    ("PermutationSynthesis", "(model_info, cmap, valid_perms, models_path)", {
        "run": "(self, /, model_id, num_runs, data)", "synthesize": "(self, /, model_id, data)"}),
    ("LinearFunctionSynthesis", "()", {
        "run": "(self, /, model_id, num_runs, data)", "synthesize": "(self, /, model_id, data)"}),
    ("CliffordSynthesis", "(model_info, act_gates, valid_perms, act_perms, models_path)", {
        "run": "(self, /, model_id, num_runs, circuit)", "synthesize": "(self, /, model_id, circuit)"}),
    ("PauliSynthesis", "(model_info, act_gates, valid_perms, act_perms, models_path)", {
        "run": "(self, /, model_id, num_runs, tableau, rotations)",
        "synthesize": "(self, /, model_id, clifford_tableau, rotations)"}),
])
def test_text_signatures(cls, constructor, methods):
    klass = getattr(ext, cls)
    assert str(inspect.signature(klass)) == constructor
    for name, signature in methods.items():
        assert str(inspect.signature(getattr(klass, name))) == signature


def test_reimport_yields_the_same_module_object():
    first = importlib.import_module(MODULE)
    del sys.modules[MODULE]
    second = importlib.import_module(MODULE)
    assert first is second


def test_sub_interpreter_import_is_refused_and_the_main_one_keeps_working(line8):
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interpreter = interpreters.create()
    try:
        with pytest.raises(Exception, match="sub-interpreters"):
            interpreters.run_string(interpreter, f"import {MODULE}")
    finally:
        interpreters.destroy(interpreter)
    assert line8.synthesize(LINE8, list(range(8))) == []


def test_internal_failure_derives_directly_from_base_exception(line8):
    with pytest.raises(BaseException) as caught:
        line8.synthesize(LINE8, [1, 0])  # shorter than the model's 8 qubits
    assert is_internal_failure(caught.value)
    assert not isinstance(caught.value, Exception)
    assert len(caught.value.args) == 1 and isinstance(caught.value.args[0], str)


class LongSequence:
    """Claims far more items than it yields."""

    def __len__(self):
        return 2 ** 60

    def __getitem__(self, i):
        if i < 8:
            return i
        raise IndexError


class IndexLike:
    def __index__(self):
        return 3


@pytest.mark.parametrize("num_runs, data, error, message", [
    (-1, [0], OverflowError, None),
    (2 ** 64, [0], OverflowError, None),
    (2.0, [0], TypeError, "argument 'num_runs': "),
    ("3", [0], TypeError, "argument 'num_runs': "),
    (1, "01234567", TypeError, "argument 'data': "),
    (1, 5, TypeError, "argument 'data': "),
    (1, [0, "1"], TypeError, "argument 'data': "),
    (1, [0, -1], OverflowError, None),
])
def test_conversion_failures(line8, num_runs, data, error, message):
    with pytest.raises(error) as caught:
        line8.run(LINE8, num_runs, data)
    if message is not None:
        assert str(caught.value).startswith(message)
        assert isinstance(caught.value.__cause__, TypeError)  # the underlying error is kept
    else:
        assert not str(caught.value).startswith("argument")


@pytest.mark.parametrize("num_runs, data", [
    (True, tuple(range(8))),
    (IndexLike(), range(8)),
    (1, bytearray(range(8))),
    (1, LongSequence()),
])
def test_accepted_integer_and_sequence_forms(line8, num_runs, data):
    assert line8.run(LINE8, num_runs, data) == []


@pytest.mark.parametrize("call, message", [
    (lambda s: s.run(LINE8, 1), "missing 1 required positional argument: 'data'"),
    (lambda s: s.run(), "missing 3 required positional arguments: 'model_id', 'num_runs' and 'data'"),
    (lambda s: s.run(LINE8, 1, [0], 4), "takes 3 positional arguments but 4 were given"),
    (lambda s: s.run(LINE8, 1, data=[0], num_run=1), "unexpected keyword argument 'num_run'"),
    (lambda s: s.run(LINE8, 1, [0], num_runs=2), "multiple values for argument 'num_runs'"),
])
def test_argument_count_errors(line8, call, message):
    with pytest.raises(TypeError, match=message):
        call(line8)


def test_keywords_in_any_order(line8):
    assert line8.run(data=list(range(8)), num_runs=1, model_id=LINE8) == []
    assert line8.synthesize(data=list(range(8)), model_id=LINE8) == []


@pytest.mark.parametrize("edge, error, message", [
    ([0, 1], TypeError, "argument 'cmap': expected tuple, got list"),
    ((0, 1, 2), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ((0, -1), OverflowError, None),
])
def test_pair_conversion(edge, error, message):
    with pytest.raises(error) as caught:
        ext.PermutationSynthesis([line8_entry()], {LINE8: [edge]}, {LINE8: LINE8_SYMMETRIES}, PERMUTATION_MODELS)
    if message:
        assert str(caught.value) == message


@pytest.mark.parametrize("args, name", [
    (([line8_entry(qubits=8)], {}, {}, PERMUTATION_MODELS), "model_info"),
    (([["model_name", LINE8]], {}, {}, PERMUTATION_MODELS), "model_info"),
    (([line8_entry()], [], {}, PERMUTATION_MODELS), "cmap"),
    (([line8_entry()], {}, {LINE8: "01"}, PERMUTATION_MODELS), "valid_perms"),
    (([line8_entry()], {}, {}, b"/models"), "models_path"),
])
def test_constructor_type_errors_name_the_parameter(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        ext.PermutationSynthesis(*args)


def test_diagnostic_lines_go_to_file_descriptor_1(capfd, monkeypatch):
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buffer)
    ext.PermutationSynthesis([{"qubits": "8"}, line8_entry(qubits="8 ")], {LINE8: LINE8_EDGES},
                             {LINE8: LINE8_SYMMETRIES}, PERMUTATION_MODELS)
    assert buffer.getvalue() == ""
    assert capfd.readouterr().out == ("Error getting model_name\n"
                                      f"Error loading model infor for {LINE8}: invalid digit found in string\n")


def test_bad_input_never_crashes_the_interpreter():
    # The calls run in a child interpreter so that a crash would show as a signal.
    script = textwrap.dedent(f"""
        import {MODULE} as ext
        LINE8 = {LINE8!r}
        ENTRY = {{"model_name": LINE8, "qubits": "8", "default_n_steps": "40", "coupling_map_hash": "h"}}
        EDGES = {LINE8_EDGES!r}
        SYMMETRIES = {LINE8_SYMMETRIES!r}
        cases = [
            (EDGES, SYMMETRIES, [1, 0]),                        # shorter than the qubit count
            (EDGES, SYMMETRIES, [1, 0, 2, 3, 4, 5, 6, 7, 8]),   # 81 inputs for a 64-wide net
            (EDGES, SYMMETRIES, [1, 0, 2, 3, 4, 5, 6, 99]),     # value outside the symmetry
            ([(0, 99)] * 7, SYMMETRIES, [1, 0, 2, 3, 4, 5, 6, 7]),  # edge outside the symmetry
            (EDGES, [[]], [1, 0, 2, 3, 4, 5, 6, 7]),            # empty symmetry
            (EDGES, [], [1, 0, 2, 3, 4, 5, 6, 7]),              # no symmetry at all
            (EDGES[:3], SYMMETRIES, [1, 0, 2, 3, 4, 5, 6, 7]),  # fewer edges than the net's actions
        ]
        failures = 0
        for edges, symmetries, data in cases:
            s = ext.PermutationSynthesis([ENTRY], {{LINE8: edges}}, {{LINE8: symmetries}},
                                         "/models/permutation-ai-models")
            for call in (lambda: s.synthesize(LINE8, data), lambda: s.run(LINE8, 3, data)):
                try:
                    call()
                except BaseException as e:
                    failures += type(e).__name__ in ("InternalFailure", "RuntimeError")
                else:
                    failures += 1  # a policy may still solve some of them
        print("survived", failures, 2 * len(cases))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-3:] == ["survived", "14", "14"]
