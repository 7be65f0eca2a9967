"""How a routed segment is emitted and what it should cost: gates held back or brought forward to meet
a swap on their own pair, and the CX count and depth once Qiskit merges blocks on one pair.

A router's answer is a list of steps (code, (a, b)) on physical qubits: code `SWAP` for a swap, code
`FIRST_OPAQUE` + k for the segment's two-qubit gate k. Qiskit's later passes merge consecutive
two-qubit instructions on one pair into one block of at most 3 CXs, so a swap next to a gate on its
pair costs 3 CXs in all instead of 3 more; `plan` moves gates next to such swaps where commuting
allows, and `estimate` counts what the plan should come to.
"""
from __future__ import annotations

from qiskit.dagcircuit import DAGOpNode

__all__ = ["SWAP", "FIRST_OPAQUE", "SWAP_MARGIN", "SWAP_SLACK", "Gates", "plan", "estimate"]

SWAP = 1
FIRST_OPAQUE = 10  # codes from here on are opaque two-qubit gates that keep their code

# How an instruction acts on each of its qubits: "Z" when it is diagonal there (a sum over |0><0| and |1><1|
# of that qubit, each times an operator on the others), "X" or "Y" likewise in that Pauli's eigenbasis.
# Two instructions whose shared qubits all have the same letter commute, so one may move past the other.
_ROLES = {
    **{name: ("Z",) for name in ("rz", "p", "u1", "z", "s", "sdg", "t", "tdg")},
    **{name: ("X",) for name in ("x", "rx", "sx", "sxdg")},
    **{name: ("Y",) for name in ("y", "ry")},
    **{name: ("Z", "Z") for name in ("cz", "cp", "cu1", "crz", "rzz", "cs", "csdg")},
    **{name: ("Z", "X") for name in ("cx", "crx", "csx", "rzx")},
    **{name: ("Z", "Y") for name in ("cy", "cry")},
    "rxx": ("X", "X"),
    "ryy": ("Y", "Y"),
}
# CX cost of a two-qubit gate after translation to cx and one-qubit gates (3 for an arbitrary one).
_CX_COST = {"cx": 1, "cz": 1, "cy": 1, "ch": 2, "ecr": 1, "cp": 2, "cu1": 2, "crz": 2, "crx": 2, "cry": 2,
            "rzz": 2, "rxx": 2, "ryy": 2, "rzx": 2, "cs": 2, "csdg": 2, "csx": 2, "swap": 3, "iswap": 2,
            "dcx": 2}


def _roles(node: DAGOpNode) -> tuple:
    """The letter of `node` on each of its qubits (None where none applies)."""
    roles = _ROLES.get(node.name)
    if roles is None or node.cargs or getattr(node, "condition", None) or len(roles) != len(node.qargs):
        return (None,) * len(node.qargs)
    return roles


class Gates:
    """What the planner needs of a segment, in router labels: each two-qubit gate's labels, cost and
    letters, and each label's instructions in order as (gate number or -1, letter on that label)."""

    def __init__(self, two_qubit, codes, queues, tracker):
        self.labels = [pair for _, pair in codes]
        self.cost = [_CX_COST.get(node.name, 3) for node in two_qubit]
        self.roles = [_roles(node) for node in two_qubit]
        number = {id(node): k for k, node in enumerate(two_qubit)}
        index = tracker.index
        self.sequence: dict[int, list[tuple[int, str | None]]] = {}
        for wire, queue in queues.items():
            sequence = []
            for node in queue:
                qargs = node.qargs
                if len(qargs) == 1:
                    sequence.append((-1, _roles(node)[0]))
                else:
                    roles = self.roles[number[id(node)]] if id(node) in number else _roles(node)
                    sequence.append((number.get(id(node), -1), roles[0 if index[qargs[0]] == wire else 1]))
            self.sequence[tracker.where[wire]] = sequence


def plan(ops, initial, gates: Gates) -> list[tuple]:
    """The order in which to emit a routed answer, and where each gate runs.

    Steps: ("s", a, b) a swap; ("g", k, a, b) gate k on physical (a, b); ("h", k) gate k held back: what
    precedes it on its qubits is emitted, the gate itself later by its "g" step. A gate is held back until
    a swap on its own pair when it commutes with every instruction on its qubits in between (see _ROLES)
    and no other swap moves them: the swap and the gate then form one two-qubit block, which later passes
    synthesize with at most 3 CXs instead of 3 more. A gate that already sits next to a swap on its pair
    stays where it is. The other way round, ("a", k, a, b) right after a swap brings gate k forward from
    a later step to join it, under the same conditions; its own step then emits nothing.
    """
    state = list(initial)
    seen = {label: 0 for label in gates.sequence}  # instructions of each label consumed so far
    held: dict[int, list[int]] = {}                 # physical qubit -> held gates on its pair
    last: list[object] = [None] * len(state)        # latest emitted step per physical qubit
    plan: list[tuple] = []
    advanced: set[int] = set()

    def flush(p):
        ks = held.pop(p, None)
        if ks:
            a, b = gates_at[ks[0]]
            held.pop(b if p == a else a, None)
            for k in ks:
                plan.append(("g", k, a, b))
                last[a] = last[b] = plan[-1]

    gates_at: dict[int, tuple[int, int]] = {}
    following = _next_steps(ops, len(state))
    for i, (code, (a, b)) in enumerate(ops):
        if code == SWAP:
            if held:
                flush(a)
                flush(b)
            plan.append(("s", a, b))
            last[a] = last[b] = plan[-1]
            state[a], state[b] = state[b], state[a]
            k = _comes_forward(ops, i, a, b, state, seen, gates, following)
            if k is not None:
                plan.append(("a", k, a, b))
                advanced.add(k)
                last[a] = last[b] = plan[-1]
            continue
        k = code - FIRST_OPAQUE
        x, y = state[a], state[b]
        if k in advanced:
            _consume(seen, gates, k, x, y)
            continue
        prev = last[a]
        merged = prev is not None and prev is last[b] and prev[0] == "s"
        if None not in gates.roles[k] and not merged and _waits_for_swap(ops, i, a, b, seen, gates, following):
            plan.append(("h", k))
            gates_at[k] = (a, b)
            held.setdefault(a, []).append(k)
            held[b] = held[a]
        else:
            plan.append(("g", k, a, b))
            last[a] = last[b] = plan[-1]
        _consume(seen, gates, k, x, y)
    for p in list(held):
        flush(p)
    return plan


_LOOKAHEAD = 64  # steps on each of its qubits a held gate may wait, or a gate come forward
# A routing with more swaps than SWAP_MARGIN times the fewest among the candidates, plus SWAP_SLACK, is not
# judged. On the pipeline benchmark no winner had more than 1.022 times the fewest, or 4 more than 48.
SWAP_MARGIN = 1.05
SWAP_SLACK = 4


def _consume(seen, gates, k, x, y) -> None:
    """Move the labels' positions in their instruction lists past gate k."""
    for label in (x, y):
        seq = gates.sequence[label]
        j = seen[label]
        while seq[j][0] != k:
            j += 1
        seen[label] = j + 1


def _next_steps(ops, n) -> list[list[int]]:
    """For each step, the next step on its first and on its second qubit (len(ops) when there is none)."""
    end = len(ops)
    following = [[end, end] for _ in ops]
    latest: list[tuple[int, int] | None] = [None] * n  # qubit -> (step, which of its qubits)
    for i, (_, (a, b)) in enumerate(ops):
        for side, p in ((0, a), (1, b)):
            seen = latest[p]
            if seen is not None:
                following[seen[0]][seen[1]] = i
            latest[p] = (i, side)
    return following


def _steps_on(ops, following, a, b, i):
    """The steps after step i on physical qubit a or b, in order (at most _LOOKAHEAD on each).

    Walks the two chains of next steps, one per qubit, from step i (which acts on a and b)."""
    end = len(ops)
    on_a = following[i][0] if ops[i][1][0] == a else following[i][1]
    on_b = following[i][0] if ops[i][1][0] == b else following[i][1]
    left_a = left_b = _LOOKAHEAD
    while (on_a < end and left_a) or (on_b < end and left_b):
        step_a = on_a if left_a else end
        step_b = on_b if left_b else end
        step = step_a if step_a < step_b else step_b
        yield step
        pair = ops[step][1]
        if step == step_a:
            on_a = following[step][0] if pair[0] == a else following[step][1]
            left_a -= 1
        if step == step_b:
            on_b = following[step][0] if pair[0] == b else following[step][1]
            left_b -= 1


def _comes_forward(ops, i, a, b, state, seen, gates, following) -> int | None:
    """The gate that may move up to just after the swap at step i on (a, b), or None.

    It is the next gate on that pair, when only gates touch a and b up to it (no swap), it is not the
    very next step on both already, and it commutes with every instruction before it on its labels
    that is not out yet (same letter on each shared qubit, see _ROLES).
    """
    pair = {state[a], state[b]}
    first = True
    for step in _steps_on(ops, following, a, b, i):
        code, _ = ops[step]
        if code == SWAP:
            return None
        k = code - FIRST_OPAQUE
        if set(gates.labels[k]) != pair:
            first = False
            continue
        if first or None in gates.roles[k]:
            return None
        for label, letter in zip(gates.labels[k], gates.roles[k]):
            seq = gates.sequence[label]
            j = seen[label]
            while seq[j][0] != k:
                if seq[j][1] != letter:
                    return None
                j += 1
        return k
    return None


def _waits_for_swap(ops, i, a, b, seen, gates, following) -> bool:
    """True when a swap on (a, b) follows step i with only instructions commuting with its gate in between."""
    k0 = ops[i][0] - FIRST_OPAQUE
    role = dict(zip(gates.labels[k0], gates.roles[k0]))
    cursor = {}
    for label in role:  # step past the gate itself (whatever precedes it is emitted before it)
        seq = gates.sequence[label]
        j = seen[label]
        while seq[j][0] != k0:
            j += 1
        cursor[label] = j + 1
    for step in _steps_on(ops, following, a, b, i):
        code, (c, d) = ops[step]
        if code == SWAP:
            return (c, d) in ((a, b), (b, a))
        k = code - FIRST_OPAQUE
        for label in gates.labels[k]:
            if label not in role:
                continue
            seq = gates.sequence[label]
            j = cursor[label]
            while True:
                number, letter = seq[j]
                if letter != role[label]:
                    return False
                j += 1
                if number == k:
                    break
            cursor[label] = j
    return False


def estimate(plan, gates: Gates, n: int) -> tuple[int, int]:
    """(CX count, CX depth) the plan should come to once blocks on one pair are merged.

    Consecutive two-qubit steps on one pair form one block of at most 3 CXs; a swap and one gate of a
    single CX (cx, cz, cy, ecr) make 2, since a swap times a CX equals, up to one-qubit gates, a gate that
    2 CXs make.
    """
    block_of = [-1] * n
    blocks: list[list] = []  # [a, b, cx sum, steps, swaps]
    for step in plan:
        if step[0] == "h":
            continue
        if step[0] == "s":
            cost, a, b = 3, step[1], step[2]
        else:  # "g" or "a"
            cost, a, b = gates.cost[step[1]], step[2], step[3]
        j = block_of[a]
        if j >= 0 and j == block_of[b]:
            blocks[j][2] += cost
            blocks[j][3] += 1
            blocks[j][4] += step[0] == "s"
        else:
            blocks.append([a, b, cost, 1, int(step[0] == "s")])
            block_of[a] = block_of[b] = len(blocks) - 1
    count = 0
    layer = [0] * n
    for a, b, cost, steps, swaps in blocks:
        if steps == 1:
            pass
        elif steps == 2 and swaps == 1 and cost == 4:  # a swap and a gate of one CX
            cost = 2
        else:
            cost = min(3, cost)
        count += cost
        layer[a] = layer[b] = max(layer[a], layer[b]) + cost
    return count, max(layer, default=0)
