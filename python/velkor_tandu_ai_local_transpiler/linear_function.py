"""Ready-made linear-function synthesis with the shipped policies.

    from velkor_tandu_ai_local_transpiler.linear_function import synthesize_cx
    gates = synthesize_cx([[1, 0, 0], [0, 1, 0], [1, 0, 1]], model_id=0)   # [(0, 2)]

A linear function on n qubits is an invertible n×n matrix A over GF(2): output bit r is the sum
over c of A[r][c]·(input bit c). A CX with control c and target t is the matrix that adds bit c to
bit t, and a circuit g1, g2, … implements the product … · g2 · g1.

The engine works the other way round: it reduces A to the identity by row operations (row t ^= row
c for a gate (c, t)) and lists them in the order it applied them. That list, reversed, is a circuit
for A; `synthesize_cx` returns the circuit order, `reduction_gates` the engine's. Both share the
attempts out over four views of A and rewrite the shortest answers locally (`_cx_rewrite`).

`RECOMMENDED_RUNS` is the one table of how many attempts `run` should make per model (the
benchmark and the transpiler plugin read it from here): the best of that many sampled attempts
reaches the figures in models/MANIFEST.md within the wall time of a routed classical synthesis.
"""
from __future__ import annotations

import operator
from functools import lru_cache
from typing import Iterable, Sequence

from ._cx_rewrite import graph_rewriter
from .coupling_maps import LINEAR_FUNCTION_GRAPH_COUNT, linear_function_graph
from .velkor_tandu_ai_local_transpiler_ext import LinearFunctionSynthesis

__all__ = ["TRAINED", "RECOMMENDED_RUNS", "VIEWS", "recommended_runs", "num_qubits", "model_for_coupling_map",
           "synthesizer", "reduction_gates", "synthesize_cx", "circuit_matrix", "cx_depth"]

Gate = tuple[int, int]

#: Model ids with a trained policy (every one now); an id left out would be an untrained stand-in
#: that rarely finishes, and the transpiler plugin would leave it out.
TRAINED: frozenset[int] = frozenset(range(29))

# Attempts per model id, set by its qubit count. Models 0-4 (exact teacher) put nearly all their
# mass on distance-reducing gates: 8 attempts land within 2% of the optimum at about a quarter of
# the routed classical pipeline's time. For n >= 6 the attempts are shared over four views and the
# best of k gains less and less. One number per qubit count, measured on check sets of their own
# (`choose_runs --views`) and the benchmark, the local rewrite included: the most attempts that stay
# clearly within the routed classical synthesis's time (8-13 ms a matrix on 8 and 9 qubits, from
# one run to the next) where they still gain. 48 on 8 qubits (about 1% fewer CX than 32, at 6.5-7.5
# ms); 32 on 9 qubits, at 6.5-8 ms: 48 would take 0.8-1.0 of the routed synthesis's time there, and
# with the rewrite 32 attempts already give fewer CX than 48 without it; 32 on 6 and 7 qubits,
# where 48 gain less than 0.1 CX.
_RUNS_BY_QUBITS = {3: 8, 4: 8, 5: 8, 6: 32, 7: 32, 8: 48, 9: 32}

RECOMMENDED_RUNS: dict[int, int] = {i: _RUNS_BY_QUBITS[linear_function_graph(i).num_qubits]
                                    for i in range(LINEAR_FUNCTION_GRAPH_COUNT)}


def recommended_runs(model_id: int) -> int:
    """The num_runs to pass to `LinearFunctionSynthesis.run` for this model id (0 … 28).

        >>> recommended_runs(0) == RECOMMENDED_RUNS[0] >= 1
        True
    """
    return RECOMMENDED_RUNS[_check_id(model_id)]


def num_qubits(model_id: int) -> int:
    """The qubit count n of this model id.

        >>> num_qubits(0), num_qubits(3)
        (3, 5)
    """
    return linear_function_graph(_check_id(model_id)).num_qubits


def model_for_coupling_map(edges: Iterable[Sequence[int]]) -> int | None:
    """The model id whose coupling graph has exactly these undirected edges, if any.

    The qubit numbering must be the model's; relabelled graphs are not searched.

        >>> model_for_coupling_map([(2, 1), (0, 2)])
        0
        >>> model_for_coupling_map([(0, 1), (1, 2)]) is None
        True
    """
    wanted = {tuple(sorted((int(a), int(b)))) for a, b in edges}
    for i in range(LINEAR_FUNCTION_GRAPH_COUNT):
        if linear_function_graph(i).edge_set() == wanted:
            return i
    return None


@lru_cache(maxsize=1)
def synthesizer() -> LinearFunctionSynthesis:
    """One shared `LinearFunctionSynthesis` (it holds all 29 policies and is only read).

        >>> synthesizer() is synthesizer()
        True
    """
    return LinearFunctionSynthesis()


#: Gates beyond the shortest view's answer up to which an answer is rewritten too: on 8 and 9
#: qubits those within one gate take off another 0.2-0.5 CX against rewriting the shortest alone
#: (1.3-1.7 answers rewritten on average); within two gates, under 0.15 more.
_REWRITE_SLACK = 1


def _whole(value, what: str) -> int:
    """`value` as an int when it is an integer type other than bool (numpy integers included)."""
    if isinstance(value, bool):
        raise ValueError(f"{what} must be an int, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise ValueError(f"{what} must be an int, got {value!r}") from None


def _check_id(model_id) -> int:
    model_id = _whole(model_id, "linear-function model id")
    if not 0 <= model_id < LINEAR_FUNCTION_GRAPH_COUNT:
        raise ValueError(f"linear-function model id must be in 0 ... {LINEAR_FUNCTION_GRAPH_COUNT - 1}, "
                         f"got {model_id!r}")
    return model_id


def _rows(matrix, n: int) -> list[int]:
    """The matrix as n row bit masks (bit c of row r is entry (r, c)), after checking it is an
    invertible n×n 0/1 matrix; the caller's object is only read."""
    rows = [list(row) for row in matrix]
    if len(rows) != n or any(len(row) != n for row in rows):
        shape = f"{len(rows)} rows of lengths {sorted({len(row) for row in rows})}"
        raise ValueError(f"the matrix must be {n}x{n} for this model, got {shape}")
    masks = []
    for r, row in enumerate(rows):
        mask = 0
        for c, v in enumerate(row):
            if v == 1:
                mask |= 1 << c
            elif v != 0:
                raise ValueError(f"matrix entry ({r}, {c}) is {v!r}, not 0 or 1")
        masks.append(mask)
    echelon = list(masks)
    for c in range(n):
        pivot = next((r for r in range(c, n) if echelon[r] >> c & 1), None)
        if pivot is None:
            raise ValueError("the matrix is singular over GF(2)")
        echelon[c], echelon[pivot] = echelon[pivot], echelon[c]
        for r in range(n):
            if r != c and echelon[r] >> c & 1:
                echelon[r] ^= echelon[c]
    return masks


def _transpose(masks: list[int], n: int) -> list[int]:
    return [sum((masks[r] >> c & 1) << r for r in range(n)) for c in range(n)]


def _inverse(masks: list[int], n: int) -> list[int]:
    """Gauss-Jordan over GF(2) on [A | I]; the matrix is known to be invertible."""
    rows = [(masks[r], 1 << r) for r in range(n)]
    for c in range(n):
        pivot = next(r for r in range(c, n) if rows[r][0] >> c & 1)
        rows[c], rows[pivot] = rows[pivot], rows[c]
        for r in range(n):
            if r != c and rows[r][0] >> c & 1:
                rows[r] = (rows[r][0] ^ rows[c][0], rows[r][1] ^ rows[c][1])
    return [right for _, right in rows]


def _flipped(gates: list[Gate]) -> list[Gate]:
    return [(t, c) for c, t in gates]


#: The four views of a matrix A that reduce as hard as A itself, as (form, back) pairs: form(rows,
#: n) gives the view's row masks, back(gates) turns a reduction of the view into one of A. With
#: G_k…G_1·A = I, the transpose is reduced by the transposed gates (control and target swapped) in
#: reverse order, the inverse by the same gates in reverse order, and the inverse's transpose by
#: the transposed gates in the same order.
VIEWS = (
    (lambda m, n: m, lambda g: g),
    (_transpose, lambda g: _flipped(g)[::-1]),
    (_inverse, lambda g: g[::-1]),
    (lambda m, n: _transpose(_inverse(m, n), n), _flipped),
)


def reduction_gates(matrix, model_id: int, num_runs: int | None = None, *, views: int = 4,
                    rewrite: bool = True) -> list[Gate]:
    """Gates (c, t) whose row operations, in order, reduce `matrix` to the identity: the shortest
    of `num_runs` attempts of the engine (default: `recommended_runs`).

    The attempts are shared out over `views` (1 … 4) forms of the matrix: the matrix itself, its
    transpose, its inverse and the inverse's transpose. Each is as far from the identity as the
    matrix, and a reduction of any of them gives one of the matrix of the same length, but the
    policy's samples on the four differ: at the same number of attempts the best of all four is
    shorter than the best on the matrix alone (on the 6-qubit trees about 0.8 CX of 21). With
    ``views=1`` and ``rewrite=False`` this is `LinearFunctionSynthesis.run` on the matrix. Among
    equally short answers the earlier view wins.

    With `rewrite` (the default), the answers of the views that are at most one gate longer than
    the shortest are first rewritten locally (`_cx_rewrite`: every block of gates that commutes
    together onto at most four connected qubits becomes a shortest circuit for its product), which
    takes about 2% off on 7 to 9 qubits for a few percent of the time.

    `matrix` is n×n (nested sequences or a 2-D numpy array) with entries 0 and 1 (ints, floats or
    bools), n the model's qubit count, invertible over GF(2); anything else raises ValueError
    before the engine is called. RuntimeError when no attempt finished.

        >>> reduction_gates([[1, 0, 0], [0, 1, 0], [1, 0, 1]], model_id=0)
        [(0, 2)]
    """
    model_id = _check_id(model_id)
    n = num_qubits(model_id)
    masks = _rows(matrix, n)
    runs = recommended_runs(model_id) if num_runs is None else _whole(num_runs, "num_runs")
    if runs < 1:
        raise ValueError(f"num_runs must be at least 1, got {runs!r}")
    views = _whole(views, "views")
    if not 1 <= views <= len(VIEWS):
        raise ValueError(f"views must be in 1 ... {len(VIEWS)}, got {views!r}")
    answers: list[list[Gate]] = []
    for k, (form, back) in enumerate(VIEWS[:min(views, runs)]):
        share = runs // views + (k < runs % views)
        view = form(masks, n)
        data = [1.0 if view[r] >> c & 1 else 0.0 for r in range(n) for c in range(n)]
        try:
            answers.append(back(synthesizer().run(model_id, share, data)))
        except RuntimeError:
            continue
    if not answers:
        raise RuntimeError(f"No solution found in {runs} linear function synthesis runs.")
    if rewrite:
        # A rewrite takes off a gate or two, so an answer one gate longer may still end shortest.
        shortest = min(len(gates) for gates in answers)
        local = graph_rewriter(linear_function_graph(model_id))
        answers = [local.rewrite(gates) for gates in answers if len(gates) <= shortest + _REWRITE_SLACK]
    return min(answers, key=len)  # the earliest among equals


def synthesize_cx(matrix, model_id: int, num_runs: int | None = None, *, views: int = 4,
                  rewrite: bool = True) -> list[Gate]:
    """A CX circuit for the linear function `matrix` on the model's coupling graph, as (control,
    target) pairs in circuit order: `circuit_matrix(result, n) == matrix`. Arguments and errors as
    for `reduction_gates`.

        >>> matrix = [[1, 1, 0], [0, 1, 0], [1, 1, 1]]
        >>> gates = synthesize_cx(matrix, model_id=0)
        >>> circuit_matrix(gates, 3) == matrix and all({c, t} in ({0, 2}, {1, 2}) for c, t in gates)
        True
    """
    return reduction_gates(matrix, model_id, num_runs, views=views, rewrite=rewrite)[::-1]


def circuit_matrix(gates: Iterable[Sequence[int]], n: int) -> list[list[int]]:
    """The n×n matrix that the CX circuit `gates` (circuit order) implements.

        >>> circuit_matrix([(0, 1), (1, 2)], 3)
        [[1, 0, 0], [1, 1, 0], [1, 1, 1]]
    """
    rows = [1 << r for r in range(n)]
    for c, t in gates:
        rows[t] ^= rows[c]
    return [[rows[r] >> c & 1 for c in range(n)] for r in range(n)]


def cx_depth(gates: Iterable[Sequence[int]], n: int) -> int:
    """Layers of the CX circuit with every gate placed as early as possible.

        >>> cx_depth([(0, 1), (2, 3), (1, 2)], 4)
        2
    """
    level = [0] * n
    for c, t in gates:
        level[c] = level[t] = max(level[c], level[t]) + 1
    return max(level, default=0)
