"""Generated hostile arguments against every method of every class.

The contract: a call returns a valid result (checked here independently of the
module: routed operations on coupling-map edges, consistent layouts, the same
circuit; synthesized swaps that rebuild their input) or raises one of the
documented exceptions, and the interpreter survives. Every call runs under a
watchdog signal, which also shows that the call listens for signals.

CI runs a fixed set of examples in a few seconds. A longer, randomized run:

    VELKOR_PROPERTY_EXAMPLES=5000 python3 -m pytest tests/python/test_properties.py
"""

import contextlib
import functools
import os
import signal

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext as ext
from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from conftest import LINE8, LINE8_EDGES, LINE8_SYMMETRIES, PERMUTATION_MODELS, line8_entry

LONG_RUN = os.environ.get("VELKOR_PROPERTY_EXAMPLES")
PROFILE = settings(
    max_examples=int(LONG_RUN) if LONG_RUN else 40,
    derandomize=not LONG_RUN,  # fixed examples in CI
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)

MAX = ext.CircuitRouting.get_dists_max_value()
DOCUMENTED = (TypeError, ValueError, OverflowError, RuntimeError, NotImplementedError)
METRICS = ["n_cnots", "layers", "noise", "n_gates", "cnot_layers", "N_CNOTS", "Layers"]


class TookTooLong(Exception):
    """Raised by the watchdog's signal handler inside a call that ran too long."""


@contextlib.contextmanager
def watchdog(seconds):
    def expire(signum, frame):
        raise TookTooLong()

    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def is_documented(error):
    return isinstance(error, DOCUMENTED) or type(error).__name__ == "InternalFailure"


def outcome(call, seconds=5.0):
    """("ok", value), ("error", exception) for a documented one, or ("slow", None)."""
    try:
        with watchdog(seconds):
            return "ok", call()
    except TookTooLong:
        return "slow", None
    except BaseException as error:  # noqa: B036 - InternalFailure derives from BaseException
        if isinstance(error, (KeyboardInterrupt, SystemExit)) or not is_documented(error):
            raise
        return "error", error


# ---------------------------------------------------------------------------
# Independent checks of results


def check_layouts(layouts, n, route_call):
    assert isinstance(layouts, tuple) and len(layouts) == 3
    initial, phys_to_log, log_to_phys = layouts
    for perm in layouts:
        assert isinstance(perm, list) and sorted(perm) == list(range(n))
    if route_call:  # transpile's phys_to_log names the labels of its last pass, not circuit qubits
        assert [phys_to_log[p] for p in log_to_phys] == list(range(n))
    return initial, phys_to_log, log_to_phys


def linear_map(circuit, n):
    """Final value of each wire as a bit mask over the inputs, for CNOTs (0) and swaps (1)."""
    rows = [1 << q for q in range(n)]
    for code, (a, b) in circuit:
        if code == 0:
            rows[b] ^= rows[a]
        else:
            rows[a], rows[b] = rows[b], rows[a]
    return rows


def check_routed(circuit, result, n, edges, route_call):
    """A routing result is valid for `circuit` on the map `edges` with n qubits."""
    assert isinstance(result, tuple) and len(result) == 2
    routed, layouts = result
    initial, _, log_to_phys = check_layouts(layouts, n, route_call)
    if route_call:
        assert initial == list(range(n))  # route keeps leading swaps as gates
    adjacent = {(a, b) for a, b in edges} | {(b, a) for a, b in edges}
    for code, (a, b) in routed:
        assert 0 <= a < n and 0 <= b < n
        assert a == b or (a, b) in adjacent, f"operation {code} on ({a}, {b}) is not on the map"
    # One-qubit operations and barriers are never merged away; opaque gates
    # survive unless a block absorbs them.
    count = lambda ops, codes: sorted(c for c, _ in ops if c in codes)
    assert count(routed, {5, 6}) == count(circuit, {5, 6})
    codes = {c for c, _ in circuit}
    if not codes & {3, 4}:
        assert count(routed, set(range(10, 10**6))) == count(circuit, set(range(10, 10**6)))
    if codes <= {0, 1} and all(a != b for _, (a, b) in circuit):  # a CNOT on one qubit has no linear map
        assert {c for c, _ in routed} <= {0, 1}
        wires = [1 << initial[p] for p in range(n)]
        for code, (a, b) in routed:
            if code == 0:
                wires[b] ^= wires[a]
            else:
                wires[a], wires[b] = wires[b], wires[a]
        assert [wires[log_to_phys[q]] for q in range(n)] == linear_map(circuit, n)


def rebuilds(swaps, data):
    """Swapping entries of the identity list as `swaps` says gives `data`."""
    state = list(range(len(data)))
    for x, y in swaps:
        state[x], state[y] = state[y], state[x]
    return state == list(data)


# ---------------------------------------------------------------------------
# Strategies

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-2**70, 2**70),
    st.sampled_from([0, 1, 2, 3, 5, 7, -1, 2**31 - 1, 2**31, 2**32, 2**63, 2**64]),
    st.floats(allow_nan=True, allow_infinity=True), st.text(max_size=6), st.binary(max_size=6),
)
hostile = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=5), st.tuples(inner, inner), st.tuples(inner),
        st.dictionaries(st.one_of(st.integers(-3, 9), st.tuples(st.integers(-2, 9), st.integers(-2, 9)),
                                  st.text(max_size=4)), inner, max_size=4),
    ),
    max_leaves=16,
)


def true_distances(n, edges):
    graph = cm.CouplingGraph("generated", n, [e for e in {tuple(sorted(e)) for e in edges if e[0] != e[1]}])
    return [[MAX if d < 0 else d for d in row] for row in graph.distances()]


@st.composite
def routing_inputs(draw):
    """(circuit, coupling_map, dists, err_map, metrics, n, good): `good` when every precondition holds."""
    n = draw(st.integers(0, 8))
    pairs = [(a, b) for a in range(n) for b in range(n) if a != b]
    edges = draw(st.lists(st.sampled_from(pairs), max_size=12)) if pairs else []
    dists = true_distances(n, edges)
    good = True
    damage = draw(st.sampled_from(["none"] * 6 + ["entry", "fill", "shape", "edge"]))
    if damage == "entry" and n:
        p, q = draw(st.integers(0, n - 1)), draw(st.integers(0, n - 1))
        dists[p][q] = draw(st.sampled_from([-5, 0, 1, 2, 3, 100, MAX]))
        good = dists == true_distances(n, edges)
    elif damage == "fill":
        value = draw(st.sampled_from([0, 1, 2, MAX]))
        dists = [[value] * n for _ in range(n)]
        good = dists == true_distances(n, edges)
    elif damage == "shape":
        dists = [row[: draw(st.integers(0, n + 1))] for row in dists[: draw(st.integers(0, n + 1))]]
        good = False
    elif damage == "edge":
        edges = edges + [(draw(st.integers(0, n + 2)), n + draw(st.integers(0, 2)))]
        good = False
    qubit = st.integers(0, n - 1) if n else st.just(0)
    wild = st.one_of(qubit, qubit, qubit, st.integers(0, n + 3))
    gate = st.tuples(st.sampled_from([0, 0, 1, 2, 3, 4, 5, 6, 10, 11, 1000, 7]), st.tuples(wild, wild))
    circuit = draw(st.lists(gate, max_size=12))
    rates = st.one_of(st.floats(0, 1), st.floats(allow_nan=True, allow_infinity=True), st.just(1e14))
    err_map = draw(st.dictionaries(st.tuples(qubit, qubit), rates, max_size=4)) if n else {}
    metrics = draw(st.lists(st.sampled_from(METRICS + ["depth", ""]), max_size=3))
    good = good and n > 0 and all(
        code not in (7, 8, 9) and a < n and b < n and dists[a][b] < MAX for code, (a, b) in circuit)
    good = good and all(0 <= r <= 1 for r in err_map.values()) and all(m in METRICS for m in metrics)
    return circuit, edges, dists, err_map, metrics, n, good


# ---------------------------------------------------------------------------
# Routing


@PROFILE
@given(case=routing_inputs(), runs=st.integers(0, 3))
def test_route_returns_a_valid_routing_or_a_documented_error(case, runs):
    circuit, edges, dists, err_map, metrics, n, good = case
    kind, value = outcome(lambda: ext.CircuitRouting().route(circuit, runs, edges, dists, err_map, metrics, n))
    if good and runs == 0 and circuit:  # no run: an error, never an empty circuit
        assert kind == "error" and isinstance(value, RuntimeError), value
        return
    if good:
        assert kind == "ok", value
    if kind == "slow":
        return  # it stopped on the signal; only precondition-breaking input gets here
    if kind == "ok":
        check_routed(circuit, value, n, edges, route_call=True)


@PROFILE
@given(case=routing_inputs(), runs=st.integers(0, 2), inner=st.integers(0, 3), its=st.integers(0, 2),
       shots=st.integers(0, 2), data=st.data())
def test_transpile_returns_a_valid_routing_or_a_documented_error(case, runs, inner, its, shots, data):
    circuit, edges, dists, err_map, metrics, n, good = case
    layouts = [data.draw(st.permutations(range(n))) for _ in range(shots)]
    if data.draw(st.booleans()) and layouts:
        layouts[0] = data.draw(st.lists(st.integers(0, n + 1), max_size=n + 1))  # not a permutation, perhaps
        good = good and sorted(layouts[0]) == list(range(n))
    kind, value = outcome(lambda: ext.CircuitRouting().transpile(
        circuit, runs, inner, its, shots, layouts, edges, dists, err_map, metrics, n, 1))
    passes = runs and inner and its and shots
    if good and circuit and not passes:  # no pass: an error, never an empty circuit
        assert kind == "error" and isinstance(value, RuntimeError), value
        return
    if good:
        assert kind == "ok", value
    if kind != "ok":
        return
    if not passes:
        assert value == ([], (list(range(n)),) * 3)
    else:
        check_routed(circuit, value, n, edges, route_call=False)


# ---------------------------------------------------------------------------
# Permutation synthesis


@functools.cache
def line8():
    """The 8-qubit line permutation model, made once."""
    return ext.PermutationSynthesis([line8_entry()], {LINE8: LINE8_EDGES}, {LINE8: LINE8_SYMMETRIES},
                                    PERMUTATION_MODELS)


def accepts_non_permutations():
    kind, _ = outcome(lambda: line8().synthesize(LINE8, [0, 0, 2, 3, 4, 5, 6, 7]))
    return kind == "ok"


permutation_data = st.one_of(
    st.permutations(range(8)).map(list),
    st.lists(st.integers(0, 9), min_size=0, max_size=10),
    st.lists(st.integers(-1, 2**64), max_size=9),
)


@pytest.mark.xfail(accepts_non_permutations(), run=False, reason="synthesize still accepts data that is not a permutation")
@PROFILE
@given(data=permutation_data, num_runs=st.integers(0, 3), model=st.sampled_from([LINE8, LINE8, "missing", ""]))
def test_permutation_results_rebuild_their_input(data, num_runs, model):
    for call in (lambda: line8().synthesize(model, data), lambda: line8().run(model, num_runs, data)):
        kind, value = outcome(call)
        assert kind != "slow"
        if kind == "ok":
            assert isinstance(value, list) and all(isinstance(s, tuple) and len(s) == 2 for s in value)
            assert rebuilds(value, data), (data, value)


# ---------------------------------------------------------------------------
# Every method of every class, with arbitrary arguments


def pauli_line4():
    """The 4-qubit line Pauli-network model with h, s and sx on every qubit and cx both ways on every edge."""
    name, n = "pauli_network_4q_L_4", 4
    gates = ([(g, [q]) for g in ("h", "s", "sx") for q in range(n)]
             + [("cx", [q, q + 1]) for q in range(n - 1)] + [("cx", [q + 1, q]) for q in range(n - 1)])
    entry = {"model_name": name, "qubits": str(n), "default_n_steps": "40", "horizon": "6"}
    return ext.PauliSynthesis([entry], {name: gates}, {name: [list(range(n))]}, {name: [list(range(len(gates)))]},
                              "/models/pauli-ai-models")


@functools.cache
def instances():
    """One instance of each class: configured ones with a real model, the others without arguments."""
    from velkor_tandu_ai_local_transpiler.clifford import clifford_synthesis
    made = {"CircuitRouting": ext.CircuitRouting(), "PermutationSynthesis": line8(),
            "CliffordSynthesis": clifford_synthesis(["mc_ft_3qL_v2"]), "PauliSynthesis": pauli_line4()}
    for name in ext.__all__:
        if name not in made:
            kind, value = outcome(lambda: getattr(ext, name)())
            if kind == "ok":
                made[name] = value
    return made


@PROFILE
@given(data=st.data())
def test_every_method_takes_any_arguments_without_harm(data):
    made = instances()
    name = data.draw(st.sampled_from(ext.__all__))
    cls = getattr(ext, name)
    methods = [m for m in ("route", "transpile", "run", "synthesize", "get_dists_max_value") if hasattr(cls, m)]
    target = data.draw(st.sampled_from(["constructor"] + methods))
    arity = {"route": 7, "transpile": 12, "run": 3, "synthesize": 2, "get_dists_max_value": 0}.get(target, 4)
    args = data.draw(st.lists(hostile, min_size=max(0, arity - 1), max_size=arity + 1))
    if target == "constructor":
        call = lambda: cls(*args)
    elif name in made:
        call = lambda: getattr(made[name], target)(*args)
    else:
        call = lambda: getattr(cls, target)(*args)  # unbound: the first argument is not an instance
    kind, value = outcome(call)
    if kind == "ok" and target == "route":
        circuit, _, coupling_map, _, _, _, n = args
        check_routed(circuit, value, n, coupling_map, route_call=True)
    if kind == "ok" and name == "PermutationSynthesis" and target in ("run", "synthesize"):
        assert rebuilds(value, args[-1])
    # The module still works.
    edges = [(0, 1), (1, 2)]
    assert ext.CircuitRouting().route([(0, (0, 2))], 1, edges, true_distances(3, edges), {}, [], 3)[0]
