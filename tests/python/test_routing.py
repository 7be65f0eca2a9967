"""CircuitRouting from Python: result shapes, correctness of routed circuits, bad input."""

import inspect
import random

import pytest

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from conftest import is_internal_failure

CircuitRouting = ext.CircuitRouting


def distances(n, edges):
    return cm.CouplingGraph("device", n, edges).distances()


def line(n):
    return list(cm.line(n).edges)


DEVICES = {name: (g.num_qubits, list(g.edges)) for name, g in {
    "line": cm.line(7),
    "grid": cm.grid(4, 4),
    "heavy-hex": cm.heavy_hex_27(),
    "tree": cm.binary_tree(15),
}.items()}


def random_circuit(rng, n, length):
    circuit = []
    for _ in range(length):
        a, b = rng.sample(range(n), 2)
        circuit.append((1 if rng.random() < 0.2 else 0, (a, b)))
    return circuit


def linear_map(circuit, n):
    """Final value of each qubit as a bit mask over the inputs (CNOT = 0, swap = 1)."""
    rows = [1 << q for q in range(n)]
    for code, (a, b) in circuit:
        if code == 0:
            rows[b] ^= rows[a]
        else:
            rows[a], rows[b] = rows[b], rows[a]
    return rows


def check_routed(circuit, result, n, edges):
    routed, (initial, _, log_to_phys) = result
    allowed = set(edges) | {(b, a) for a, b in edges}
    assert all((a, b) in allowed for _, (a, b) in routed)
    wires = [1 << initial[p] for p in range(n)]
    for code, (a, b) in routed:
        assert code in (0, 1)
        if code == 0:
            wires[b] ^= wires[a]
        else:
            wires[a], wires[b] = wires[b], wires[a]
    expected = linear_map(circuit, n)
    assert [wires[log_to_phys[q]] for q in range(n)] == expected


def route(circuit, n, edges, runs=2, metrics=("n_cnots",), err_map=None, dists=None):
    return CircuitRouting().route(circuit, runs, edges, distances(n, edges) if dists is None else dists,
                                  err_map or {}, list(metrics), n)


def test_signatures_and_static_method():
    assert inspect.signature(CircuitRouting.route).parameters.keys() == {
        "self", "circuit", "runs", "coupling_map", "dists", "err_map", "metrics_names", "num_qubits"}
    assert list(inspect.signature(CircuitRouting.transpile).parameters) == [
        "self", "circuit", "runs", "inner_its", "its", "shots", "layout", "coupling_map", "dists", "err_map",
        "metrics_names", "num_qubits", "max_seconds"]
    assert CircuitRouting.get_dists_max_value() == 2147483647
    assert CircuitRouting().get_dists_max_value() == 2147483647
    with pytest.raises(TypeError):
        CircuitRouting(1)


def test_result_shapes_and_trivial_cases():
    n, edges = 5, line(5)
    identity = list(range(n))
    for runs in (0, 4):
        assert route([], n, edges, runs=runs) == ([], (identity, identity, identity))
    # No run for a non-empty circuit is an error, never an empty result.
    with pytest.raises(RuntimeError, match="^No routing run was made for a circuit of 1 operations: runs is 0$"):
        route([(0, (0, 4))], n, edges, runs=0)
    adjacent = [(0, (0, 1)), (5, (3, 3)), (6, (2, 2)), (12, (3, 4)), (1000, (4, 3))]
    routed, layouts = route(adjacent, n, edges)
    assert sorted(routed) == sorted(adjacent)  # codes come back unchanged, no swaps
    assert layouts == (identity, identity, identity)
    assert isinstance(layouts, tuple) and all(isinstance(x, list) for x in layouts)
    # The line example: one swap, then the CNOT on neighbours.
    routed, (initial, phys_to_log, log_to_phys) = route([(0, (0, 2))], 3, line(3))
    assert [code for code, _ in routed] == [1, 0]
    assert initial == [0, 1, 2] and log_to_phys != [0, 1, 2]
    assert [phys_to_log[p] for p in log_to_phys] == [0, 1, 2]


@pytest.mark.parametrize("device", sorted(DEVICES))
def test_route_preserves_the_linear_map(device):
    n, edges = DEVICES[device]
    rng = random.Random(42)
    for trial in range(15):
        circuit = random_circuit(rng, n, 10 + 15 * trial)
        check_routed(circuit, route(circuit, n, edges, runs=2, metrics=("n_cnots", "layers")), n, edges)


@pytest.mark.parametrize("device", sorted(DEVICES))
def test_transpile_preserves_the_linear_map(device):
    n, edges = DEVICES[device]
    rng = random.Random(7)
    dists = distances(n, edges)
    for inner_its in (1, 2, 3):
        circuit = random_circuit(rng, n, 100)
        layouts = [list(range(n)), rng.sample(range(n), n)]
        result = CircuitRouting().transpile(circuit, 2, inner_its, 2, 2, layouts, edges, dists, {}, ["n_cnots"],
                                            n, 100)
        assert result[0]
        check_routed(circuit, result, n, edges)


def test_transpile_degenerate_arguments():
    n, edges = 4, line(4)
    identity = list(range(n))
    r = CircuitRouting()
    for shots, its, inner in ((0, 1, 1), (1, 0, 1), (1, 1, 0)):
        with pytest.raises(RuntimeError, match="^No routing run was made for a circuit of 1 operations"):
            r.transpile([(0, (0, 3))], 1, inner, its, shots, [identity], edges, distances(n, edges), {},
                        ["n_cnots"], n, 0)
        assert r.transpile([], 1, inner, its, shots, [identity], edges, distances(n, edges), {},
                           ["n_cnots"], n, 0) == ([], (identity, identity, identity))
    # More shots than layouts fails when the missing shot is reached.
    with pytest.raises(BaseException) as info:
        r.transpile([(0, (0, 3))], 1, 1, 1, 2, [identity], edges, distances(n, edges), {}, ["n_cnots"], n, 100)
    assert is_internal_failure(info.value)


def test_metrics_choose_between_runs():
    # Noise from the error map: the router's own result has a value we can recompute.
    n, edges = 3, line(3)
    err = {(0, 1): 0.01, (1, 0): 0.01, (1, 2): 0.02, (2, 1): 0.02}
    routed, _ = route([(0, (0, 2)), (0, (2, 0))], n, edges, runs=4, metrics=("NOISE", "n_cnots"), err_map=err)
    assert routed
    # Names match in any case; no names is fine too.
    assert route([(0, (0, 2))], n, edges, metrics=("N_Cnots", "Layers", "cnot_layers", "n_gates"))[0]
    assert route([(0, (0, 2))], n, edges, metrics=())[0]


def test_bad_input():
    n, edges = 4, line(4)
    dists = distances(n, edges)
    r = CircuitRouting()

    def internal_failure(call, starts=""):
        with pytest.raises(BaseException) as info:
            call()
        assert is_internal_failure(info.value), info.value
        assert str(info.value).startswith(starts)

    for code in (7, 8, 9):
        internal_failure(lambda: r.route([(code, (0, 1))], 0, edges, dists, {}, [], n))
    internal_failure(lambda: r.route([(0, (0, 4))], 2, edges, dists, {}, [], n), "Thread panicked")
    internal_failure(lambda: r.route([(0, (0, 1))], 2, edges + [(3, 4)], dists, {}, [], n), "Thread panicked")
    internal_failure(lambda: r.route([(0, (0, 1))], 2, edges, [row[:3] for row in dists[:3]], {}, [], n),
                     "Thread panicked")
    internal_failure(lambda: r.route([(0, (0, 1))], 3, edges, dists, {}, ["depth"], n), "Thread panicked")
    # With no runs nothing is scored (an unknown metric is not refused), and nothing is routed.
    identity = list(range(n))
    with pytest.raises(RuntimeError, match="runs is 0"):
        r.route([(0, (0, 1))], 0, edges, dists, {}, ["depth"], n)

    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        r.route([], 1, edges, [[2**31] * n] * n, {}, [], n)
    with pytest.raises(OverflowError):
        r.route([], -1, edges, dists, {}, [], n)
    with pytest.raises(TypeError, match="^argument 'circuit': "):
        r.route("abc", 1, edges, dists, {}, [], n)
    with pytest.raises(TypeError, match="^argument 'err_map': "):
        r.route([], 1, edges, dists, [], [], n)
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        r.route([], 1, [(0, 1, 2)], dists, {}, [], n)
    with pytest.raises(TypeError):
        r.route([], 1, edges, dists, {}, [], n, 5)
    # Keywords work for every parameter.
    assert r.route(circuit=[], runs=1, coupling_map=edges, dists=dists, err_map={}, metrics_names=[],
                   num_qubits=n) == ([], (identity, identity, identity))
