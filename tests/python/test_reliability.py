"""CircuitRouting under hostile and unlucky input: what used to stall, vanish or ignore Ctrl-C."""

import copy
import os
import random
import signal
import subprocess
import time

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from conftest import is_internal_failure

CircuitRouting = ext.CircuitRouting
MAX = CircuitRouting.get_dists_max_value()


def device(graph):
    """(n, edges, dists) with unreachable pairs at the largest distance."""
    dists = [[MAX if d < 0 else d for d in row] for row in graph.distances()]
    return graph.num_qubits, list(graph.edges), dists


def check_valid(circuit, result, n, edges):
    """Every routed operation acts on one qubit or an edge; the layouts are permutations; codes survive."""
    routed, (initial, phys_to_log, log_to_phys) = result
    allowed = {(a, b) for a, b in edges} | {(b, a) for a, b in edges}
    for code, (a, b) in routed:
        assert a == b or (a, b) in allowed, (code, a, b)
    for perm in (initial, phys_to_log, log_to_phys):
        assert sorted(perm) == list(range(n))
    assert [phys_to_log[p] for p in log_to_phys] == list(range(n))
    assert {code for code, _ in routed} - {1} <= {code for code, _ in circuit} | {3}  # swaps; fused blocks


def test_one_qubit_operation_naming_another_qubit_is_routed():
    # It stalled to the step limit (33-39 s) in six of seven calls and came back empty.
    n, edges, dists = device(cm.line(8))
    circuit = [(0, (5, 0)), (5, (4, 0)), (1, (2, 0))]
    both_ways = edges + [(b, a) for a, b in edges]
    for coupling_map in (edges, both_ways):
        for _ in range(10):
            result = CircuitRouting().route(circuit, 1, coupling_map, dists, {}, ["n_cnots"], n)
            check_valid(circuit, result, n, edges)
            ordered = [(a, b) for code, (a, b) in result[0] if code == 5]
            assert len(ordered) == 1 and abs(ordered[0][0] - ordered[0][1]) == 1


def unroutable_cases():
    n8, line8, d8 = device(cm.line(8))
    n5, line5, _ = device(cm.line(5))
    split = cm.CouplingGraph("two lines", 6, [(0, 1), (1, 2), (3, 4), (4, 5)])
    n6, split_edges, split_dists = device(split)
    return [
        # (what, call arguments of route, exception, message fragment)
        ("gate across components", ([(0, (0, 4))], 2, split_edges, split_dists, {}, ["n_cnots"], n6),
         RuntimeError, "different components"),
        ("one-qubit op across components", ([(5, (1, 3))], 2, split_edges, split_dists, {}, ["n_cnots"], n6),
         RuntimeError, "different components"),
        ("empty coupling map", ([(0, (0, 2))], 2, [], [[0] * 4] * 4, {}, ["n_cnots"], 4),
         "internal", "disagree with the coupling map"),
        ("empty coupling map, true distances", ([(0, (0, 2))], 2, [], [[0 if i == j else MAX for j in range(3)]
                                                                      for i in range(3)], {}, ["n_cnots"], 3),
         RuntimeError, "different components"),
        ("distances 2 everywhere", ([(0, (0, 2))], 2, line8, [[2] * n8] * n8, {}, ["n_cnots"], n8),
         "internal", "disagree"),
        ("distances 2^31-1 everywhere", ([(0, (0, 2))], 2, line8, [[MAX] * n8] * n8, {}, ["n_cnots"], n8),
         "internal", "disagree"),
        ("all-zero distances on a line", ([(0, (0, 4))], 2, line5, [[0] * n5] * n5, {}, ["n_cnots"], n5),
         "internal", "disagree"),
        ("huge num_qubits with no runs", ([], 0, line8, d8, {}, ["n_cnots"], 10**7), "internal", "8 rows"),
        ("num_qubits below the matrix", ([(0, (0, 1))], 1, line8[:3], [row[:4] for row in d8[:4]], {}, [], 3),
         "internal", "4 rows"),
        ("ragged distance rows", ([(0, (0, 1))], 1, line8, d8[:7] + [d8[7][:5]], {}, [], n8), "internal", "row 7"),
        ("NaN error rate", ([(0, (0, 1))], 1, line8, d8, {(0, 1): float("nan")}, ["noise"], n8),
         "internal", "error rate"),
        ("negative error rate", ([(0, (0, 1))], 1, line8, d8, {(1, 0): -1e-3}, ["noise"], n8),
         "internal", "error rate"),
        ("infinite error rate", ([(0, (0, 1))], 1, line8, d8, {(0, 1): float("inf")}, ["noise"], n8),
         "internal", "error rate"),
    ]


@pytest.mark.parametrize("case", unroutable_cases(), ids=lambda c: c[0])
def test_unroutable_input_is_refused_before_any_run(case):
    _, args, expected, fragment = case
    layout = [list(range(args[-1]))] if args[-1] < 100 else [[0]]
    before = copy.deepcopy(args)
    calls = [lambda: CircuitRouting().route(*args),
             lambda: CircuitRouting().transpile(args[0], 1, 2, 1, 1, layout, *args[2:], 10)]
    for call in calls:
        with pytest.raises(BaseException) as info:
            call()
        if expected == "internal":
            assert is_internal_failure(info.value), info.value
        else:
            assert type(info.value) is expected, info.value
        assert fragment in str(info.value)
        assert args == before  # the caller's data is unchanged


def test_huge_error_rates_keep_the_circuit():
    # (1 - 1e14) * 1e6 is past 2^64: the noise value saturates at the start
    # value's 2^64-1, and the routed circuit used to lose to the empty start.
    n, edges, dists = device(cm.line(8))
    circuit = [(0, (0, 1)), (0, (0, 3)), (0, (2, 1))]
    for rate in (1e13, 1e14, 1e300, 1.0, 0.0):
        err = {(0, 1): rate, (1, 0): rate, (1, 2): rate}
        result = CircuitRouting().route(circuit, 2, edges, dists, err, ["noise", "n_cnots"], n)
        assert result[0]
        check_valid(circuit, result, n, edges)
        result = CircuitRouting().transpile(circuit, 2, 2, 1, 1, [list(range(n))], edges, dists, err, ["noise"], n, 10)
        assert result[0]


def test_transpile_keeps_a_circuit_of_leading_swaps_as_a_layout():
    # The swaps become the initial layout and no gate is left; the layout must say so.
    n, edges, dists = device(cm.line(3))
    routed, (initial, _, log_to_phys) = CircuitRouting().transpile([(1, (0, 1))], 1, 1, 1, 1, [[0, 1, 2]], edges,
                                                                   dists, {}, ["n_cnots"], n, 10)
    assert routed == []
    assert initial == [1, 0, 2] and log_to_phys == [0, 1, 2]


def interrupt_after(seconds):
    """Sends SIGINT to this process after `seconds`, from outside it, as Ctrl-C would.

    (A Python thread could not: the call holds the interpreter lock throughout.)
    """
    return subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])


def long_call(name):
    """A call that runs for 100 s or more unless interrupted."""
    n, edges, dists = device(cm.heavy_hex_27())
    rng = random.Random(3)
    if name == "transpile":  # endless layout iterations under a 100 s budget
        circuit = [(0, tuple(rng.sample(range(n), 2))) for _ in range(300)]
        return lambda: CircuitRouting().transpile(circuit, 2, 2, 10**9, 1, [list(range(n))], edges, dists, {},
                                                  ["n_cnots"], n, 100)
    # Routing runs of a big circuit, more runs than processors.
    big = [(0, tuple(rng.sample(range(n), 2))) for _ in range(200_000)]
    return lambda: CircuitRouting().route(big, 64, edges, dists, {}, ["n_cnots", "layers"], n)


@pytest.mark.parametrize("name", ["transpile", "route"])
def test_ctrl_c_stops_a_long_call_and_the_module_keeps_working(name):
    call = long_call(name)
    # A shell starts background jobs with SIGINT ignored, and Python then keeps it ignored; the
    # interpreter's own Ctrl-C handler is what a user at a terminal has.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = interrupt_after(0.6)
    start = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        sender.wait()
        signal.signal(signal.SIGINT, previous)
    # Generous: the point is that the call stops instead of running its course
    # (100 s or more); tools/fuzz/interrupt_latency.py measures the latency.
    assert time.perf_counter() - start < 10
    n, edges, dists = device(cm.line(4))
    assert CircuitRouting().route([(0, (0, 3))], 2, edges, dists, {}, ["n_cnots"], n)[0]
