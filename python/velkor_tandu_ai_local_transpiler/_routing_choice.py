"""Choosing a routing for one segment: the router's own answers (from the given start, or from each
forward and backward pass of the layout search) and, optionally, a rival router's, each replayed to
check it and judged by the CX count and depth it should come to (`_routing_plan`).
"""
from __future__ import annotations

import functools
import random
import time

from qiskit.dagcircuit import DAGCircuit
from qiskit.transpiler import TranspilerError

from ._routing_plan import FIRST_OPAQUE, SWAP, SWAP_MARGIN, SWAP_SLACK, estimate, plan
from .velkor_tandu_ai_local_transpiler_ext import CircuitRouting

__all__ = ["router", "choose", "replays", "sabre_steps", "read_routing", "two_qubit_steps"]

METRICS = ("n_cnots", "layers")  # the router's ranking of its runs: CX count, then layers


@functools.lru_cache(maxsize=1)
def router() -> CircuitRouting:
    # One per process: the object holds no state between calls, and a worker that
    # unpickles a pass builds its own on first use.
    return CircuitRouting()


def sabre_steps(circuit, n, coupling_map, trials, seed):
    """SabreSwap's routing of `circuit` ((code, (a, b)) on physical qubits, from the identity placement)
    as router steps, each gate identified by replaying the swaps; None when it cannot be read back."""
    from qiskit.circuit import QuantumRegister
    from qiskit.circuit.library import CXGate
    from qiskit.transpiler.passes import SabreSwap

    dag = DAGCircuit()
    register = QuantumRegister(n, "q")  # the name Qiskit gives a physical circuit's register
    dag.add_qreg(register)
    pending: dict[int, list[int]] = {}  # qubit at the start -> its gates, in order
    for k, (_, (x, y)) in enumerate(circuit):  # any two-qubit gate will do: only the pairs matter to the router
        dag.apply_operation_back(CXGate(), (register[x], register[y]), (), check=False)
        pending.setdefault(x, []).append(k)
        pending.setdefault(y, []).append(k)
    routed = SabreSwap(coupling_map, heuristic="decay", trials=trials, seed=seed).run(dag)
    return replay_steps(two_qubit_steps(routed), pending, n, lambda k: circuit[k])


def two_qubit_steps(routed: DAGCircuit) -> list[tuple[bool, int, int]]:
    """The routed circuit's two-qubit instructions in order, as (is a swap, wire, wire)."""
    where = {q: i for i, q in enumerate(routed.qubits)}
    return [(node.name == "swap", where[node.qargs[0]], where[node.qargs[1]])
            for node in routed.topological_op_nodes() if len(node.qargs) == 2 and node.name != "barrier"]


def read_routing(routed, codes, n, gates):
    """Another router's routing of this segment (from the identity placement) as router steps, each gate
    identified by replaying the swaps; None when it cannot be read back. The replay check follows.

    `routed` is the routed DAG or its `two_qubit_steps`."""
    steps = two_qubit_steps(routed) if isinstance(routed, DAGCircuit) else routed
    pending = {label: [k for k, _ in seq if k >= 0] for label, seq in gates.sequence.items()}
    return replay_steps(steps, pending, n, lambda k: (FIRST_OPAQUE + k, codes[k][1]))


def replay_steps(steps, pending, n, gate):
    """Router steps from a routed circuit's two-qubit steps (`two_qubit_steps`), from the identity
    placement: swaps are replayed, and a gate on two wires is the next pending gate of the start
    qubit now on its first wire, `gate(k)` giving its (code, start pair), turned to match the wires.
    None when a gate cannot be identified (the other router changed the circuit).

    `pending` maps each start qubit to its gates' indices in order."""
    taken = dict.fromkeys(pending, 0)
    state = list(range(n))
    ops = []
    try:
        for swap, a, b in steps:
            if swap:
                ops.append((SWAP, (a, b)))
                state[a], state[b] = state[b], state[a]
                continue
            x, y = state[a], state[b]
            k = pending[x][taken[x]]
            taken[x] += 1
            taken[y] += 1
            code, pair = gate(k)
            ops.append((code, (a, b) if pair == (x, y) else (b, a)))
    except (KeyError, IndexError):
        return None
    return ops


def absorb_leading_swaps(ops, initial):
    """Swaps with nothing but absorbed swaps before them on their qubits become a change of the starting placement."""
    state = list(initial)
    busy = [False] * len(state)
    out = []
    for op in ops:
        code, (a, b) = op
        if code == SWAP and not busy[a] and not busy[b]:
            state[a], state[b] = state[b], state[a]
            continue
        busy[a] = busy[b] = True
        out.append(op)
    return out, state


# Our routing from the given start, cut after these shares of its steps and finished by the rival router
# (SabreSwap) from where it stands, gives one more candidate per cut, for segments of at most
# FINISH_MAX_GATES two-qubit gates. On ripple-carry adders either router alone leaves swaps that the
# other avoids: the mix beat both on the larger adders of the pipeline benchmark.
FINISH_CUTS = (0.3, 0.6)
FINISH_MAX_GATES = 1000


def choose(gates, codes, n, edges, dists, adjacent, runs, search, trials, passes, iterations, seconds, seed,
           rival, finish=None):
    """The best routing found, as (score, plan, initial placement, source): the least estimated CX count
    plus CX depth, then the least CX count; among equals the first found (ours before the rival's).

    `rival(codes, n, gates)` gives another router's steps from the same start (or None) and its name
    for `sources`, or is None. `finish(circuit)`, when given, routes the rest of a circuit ((code, (a, b))
    on physical qubits, from the identity placement) with another router, or returns None: our routing
    from the start, cut at each of FINISH_CUTS and finished so, is then a candidate too
    ("policy+sabre"), judged only when it has no more swaps than the fewest of all candidates.

    Candidates are collected first and judged together (`judge`), so that every one with too many
    swaps against the fewest of them all is left out before the planner spends time on it.
    """
    engine = router()
    best = None
    fewest_swaps = None
    waiting: list[tuple] = []  # (ops, initial, source, swaps, tight) not judged yet, in the order found

    def consider(ops, initial, source="policy", tight=False):
        nonlocal fewest_swaps
        if search:  # the start may move only where the layout search may move it
            ops, initial = absorb_leading_swaps(ops, initial)
        if not replays(ops, initial, codes, adjacent):
            return False
        swaps = sum(1 for code, _ in ops if code == SWAP)
        fewest_swaps = swaps if fewest_swaps is None else min(swaps, fewest_swaps)
        waiting.append((ops, initial, source, swaps, tight))
        return True

    def judge():
        nonlocal best
        for ops, initial, source, swaps, tight in waiting:
            if swaps > (fewest_swaps if tight else SWAP_MARGIN * fewest_swaps + SWAP_SLACK):
                continue  # the placement of gates never makes up for this many more swaps
            steps = plan(ops, initial, gates)
            count, depth = estimate(steps, gates, n)
            score = (count + depth, count)  # fewer CXs and fewer CX layers weigh alike
            if best is None or score < best[0]:
                best = (score, steps, initial, source)
        waiting.clear()
        return best

    def route(circuit):
        try:
            ops, layout = engine.route(circuit, runs, edges, dists, {}, list(METRICS), n)
        except RuntimeError as error:
            raise TranspilerError(f"PolicyRouting: {error}") from None
        return ops, layout

    def first(ops, initial):
        # Our routing from the given start, then the rival's from the same start (ours wins ties).
        if not consider(ops, initial):
            raise TranspilerError("PolicyRouting: the router's answer does not replay its input")
        if rival is not None:
            theirs, name = rival(codes, n, gates)
            if theirs is not None:
                consider(theirs, list(range(n)), name)
        if finish is not None and len(codes) <= FINISH_MAX_GATES:
            for cut in FINISH_CUTS:
                head = ops[:int(len(ops) * cut)]
                tail = finish(_rest(codes, head, n))
                if tail is not None:
                    consider(head + tail, list(range(n)), "policy+sabre", tight=True)

    if not search:
        first(route(codes)[0], list(range(n)))
        return judge()

    rng = random.Random(seed)
    starts = [list(range(n))]
    for _ in range(trials - 1):
        perm = list(range(n))
        rng.shuffle(perm)
        starts.append(perm)

    if search == "engine":
        # The router's own layout search; its answer starts where it placed the labels.
        try:
            ops, (placed, _, _) = engine.transpile(codes, runs, passes, iterations, len(starts), starts, edges, dists,
                                                   {}, list(METRICS), n, seconds)
        except RuntimeError as error:
            raise TranspilerError(f"PolicyRouting: {error}") from None
        if not consider(ops, list(placed)):
            first(route(codes)[0], list(range(n)))
        elif rival is not None:
            ops, name = rival(codes, n, gates)
            if ops is not None:
                consider(ops, list(range(n)), name)
        return judge()

    # Layout search, forward and backward passes as a layout stage does them, but every pass's routing
    # (read forwards) is a candidate judged by the estimate, merges included. The first pass is the
    # routing from the given start.
    deadline = time.monotonic() + seconds
    backward_codes = codes[::-1]
    for place in starts:                     # place: label -> physical qubit
        for _ in range(iterations):
            current = list(place)
            for p in range(passes):
                forward = p % 2 == 0
                source = codes if forward else backward_codes
                circuit = [(c, (current[x], current[y])) for c, (x, y) in source]
                ops, layout = route(circuit)
                end = [layout[2][current[label]] for label in range(n)]   # label -> physical at the end
                initial = [0] * n
                for label in range(n):
                    initial[(current if forward else end)[label]] = label
                (first if fewest_swaps is None else consider)(ops if forward else ops[::-1], initial)
                current = end
                if time.monotonic() > deadline:
                    return judge()
            # the next iteration starts from the best start so far
            judge()
            place = [0] * n
            for p, label in enumerate(best[2]):
                place[label] = p
    return judge()


def _rest(codes, head, n):
    """The gates of `codes` that the steps `head` (from the identity placement) leave to do, on the physical
    qubits holding their labels after `head`, in input order."""
    state = list(range(n))  # physical qubit -> label
    done = set()
    for code, (a, b) in head:
        if code == SWAP:
            state[a], state[b] = state[b], state[a]
        else:
            done.add(code)
    where = [0] * n
    for p, label in enumerate(state):
        where[label] = p
    return [(code, (where[x], where[y])) for code, (x, y) in codes if code not in done]


def replays(ops, initial, codes, adjacent) -> bool:
    """True when `ops`, replayed from `initial`, run every input gate once, on its own labels and a device edge.

    Swaps move labels; each opaque gate must find its two labels where it acts.
    """
    state = list(initial)
    seen = [False] * len(codes)
    try:
        for code, (a, b) in ops:
            if (a, b) not in adjacent:
                return False
            if code == SWAP:
                state[a], state[b] = state[b], state[a]
                continue
            k = code - FIRST_OPAQUE
            if k < 0 or seen[k] or (state[a], state[b]) != codes[k][1]:
                return False
            seen[k] = True
    except (IndexError, TypeError, ValueError):
        return False
    return all(seen)
