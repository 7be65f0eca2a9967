"""Ready-made Clifford synthesis from the shipped catalogue of Clifford policies.

    from qiskit.quantum_info import random_clifford
    from velkor_tandu_ai_local_transpiler.clifford import synthesize_clifford
    circuit = synthesize_clifford(random_clifford(3, seed=7), "mc_ft_3qL_v2", num_runs=8)

The catalogue (clifford_catalogue.json, beside this file; clifford_catalogue.md draws every
tree) holds for each model its constructor entry, its tree (a linear-function graph of the same
qubit count), its actions (h and s on every qubit, then cx both ways on every edge) and one
(valid_perms, act_perms) pair per automorphism of the tree.

Cells
-----
The engine works on the symplectic part of a Clifford operator U (no phases): an n × n grid of
2 × 2 blocks over GF(2), row-major, each block a 4-bit code. `clifford_to_cells` fills cell (r, c)
with how U carries the Paulis of qubit c onto qubit r:

    bit 0: Z_c's image has a Z part on qubit r      bit 1: X_c's image has a Z part on qubit r
    bit 2: Z_c's image has an X part on qubit r     bit 3: X_c's image has an X part on qubit r

(a Y part counts as both). The identity's diagonal blocks are 9. In this orientation the gates the
engine returns, read in order, are a circuit for U itself up to a layer of Pauli gates;
`synthesize_clifford` appends that layer, so its circuit equals U exactly.

Qiskit is imported only by the functions that take or return its objects; stim only to read a
``stim.Tableau``, which is accepted without importing stim.
"""
from __future__ import annotations

from functools import lru_cache
from typing import TYPE_CHECKING, Any, Iterable, Sequence

from . import _catalogues, _frames
from ._cx_rewrite import graph_rewriter
from ._signed_tableau import TRACKED_GATES, pauli_gates, pauli_layer
from .coupling_maps import CouplingGraph
from .velkor_tandu_ai_local_transpiler_ext import CliffordSynthesis

if TYPE_CHECKING:  # pragma: no cover - names for type checkers only
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

__all__ = ["catalogue", "model_names", "coupling_graph", "model_for_coupling_map", "clifford_synthesis",
           "clifford_to_cells", "cells_to_clifford", "gates_to_circuit", "pauli_correction",
           "clifford_as_qiskit", "synthesize_clifford", "RECOMMENDED_RUNS", "FRAME_RETRIES"]

# Attempts per Clifford (models/MANIFEST.md): twice the fewest attempts k (1, 2, 4, ...) with which
# at least 99.5% of the 100 check Cliffords finish, averaged over the disjoint groups of k among 128
# attempts each; where twice k takes longer than nine tenths of the routed greedy synthesis's time
# on the benchmark (the helper's time, its cx rewrite included; the tenth covers both methods' noise
# from run to run), the largest of k, k/2, k/4, ... that does not (the cx count stays far below the
# greedy's, and a Clifford none of them finishes goes on to other frames, FRAME_RETRIES). A model
# not listed does not finish its check set: the model choice and the plugin leave it alone, and
# named explicitly it runs 16 attempts.
RECOMMENDED_RUNS = {"mc_ft_3qL_v2": 8, "vec_4qT_v1": 32, "vec_4qL_v1": 32, "mc_ft_5qL_v1": 4, "mc_ft_5qT_v1": 4, "vec_ft_6qL_v1": 4, "vec_ft_6qT_v1": 4, "vec_ft_6qY_v1": 4, "vec_ft_7qL_v1": 8, "vec_ft_7qT_v1": 8, "vec_ft_7qY_v1": 4, "vec_ft_7qT2_v1": 8, "vec_8qL_v9_r1": 8, "vec_ft_8qT_v1": 8, "vec_ft_8qY2_v1": 8, "mc_ft_7qH_v3": 4, "vec_ft_8qH_v1": 8, "vec_ft_8qY_v1": 8, "vec_9qL_v4": 8, "vec_ft_9qH4_v1": 4, "vec_ft_9qY_v1": 4, "vec_ft_8qT2_v1": 8, "vec_9qT_v2": 4, "vec_ft_9qH2_v1": 4, "vec_9qH3_v2": 4, "vec_ft_9qY2_v1": 4, "vec_ft_9qH_v1": 4}

# With the default num_runs, how many other one-qubit frames a Clifford that no attempt finished is
# tried in (synthesize_clifford).
FRAME_RETRIES = _frames.FRAME_RETRIES


def catalogue() -> dict:
    """The catalogue as a fresh dictionary: "models_path" and the list "models".

        >>> model = catalogue()["models"][0]
        >>> model["model_info"]["model_name"], model["coupling_map"], model["act_gates"][:3]
        ('mc_ft_3qL_v2', [[0, 2], [1, 2]], [['h', [0]], ['h', [1]], ['h', [2]]])
    """
    return _catalogues.load("clifford_catalogue.json")


def model_names() -> list[str]:
    """The catalogue's model names, in its order; those ready for use are the keys of `RECOMMENDED_RUNS`.

        >>> model_names()[0], set(RECOMMENDED_RUNS) <= set(model_names())
        ('mc_ft_3qL_v2', True)
    """
    return _catalogues.model_names(catalogue())


def _model(name: str) -> dict:
    for m in catalogue()["models"]:
        if m["model_info"]["model_name"] == name:
            return m
    raise KeyError(f"not in the Clifford catalogue: {name!r}")


@lru_cache(maxsize=None)  # the graph is immutable, and the helpers read it on every call
def coupling_graph(name: str) -> CouplingGraph:
    """The named model's tree (KeyError for an unknown name).

        >>> from velkor_tandu_ai_local_transpiler.coupling_maps import tree
        >>> g = coupling_graph("vec_4qT_v1")
        >>> g.name, g.edges, g.edge_set() == tree(4, "T").edge_set()
        ('4qT', ((0, 3), (1, 3), (2, 3)), True)
    """
    m = _model(name)
    return CouplingGraph(m["model_info"]["topology"], int(m["model_info"]["qubits"]),
                         tuple(tuple(e) for e in m["coupling_map"]))


def model_for_coupling_map(edges: Iterable[Sequence[int]]) -> str | None:
    """The model whose tree has exactly these undirected edges, if any.

    Its qubit numbering must match the catalogue's; relabelled maps are not searched.

        >>> model_for_coupling_map([(2, 0), (2, 1)])
        'mc_ft_3qL_v2'
        >>> model_for_coupling_map([(0, 1), (1, 2)]) is None
        True
    """
    wanted = {tuple(sorted(map(int, e))) for e in edges}
    for m in catalogue()["models"]:
        if {tuple(sorted(e)) for e in m["coupling_map"]} == wanted:
            return m["model_info"]["model_name"]
    return None


def clifford_synthesis(names: Iterable[str] | None = None) -> CliffordSynthesis:
    """A `CliffordSynthesis` holding the catalogue's models (all, or those named).

    `run(name, num_runs, cells)` returns gates whose circuit has the cells' symplectic part:

        >>> from qiskit.quantum_info import Clifford, random_clifford
        >>> cells = clifford_to_cells(random_clifford(3, seed=7))
        >>> gates = clifford_synthesis(["mc_ft_3qL_v2"]).run("mc_ft_3qL_v2", 8, cells)
        >>> clifford_to_cells(Clifford(gates_to_circuit(gates, 3))) == cells
        True
    """
    doc = catalogue()
    return CliffordSynthesis(*_catalogues.action_model_arguments(doc, _catalogues.chosen(doc, names, "Clifford")))


@lru_cache(maxsize=8)
def _engine_for(model: str) -> CliffordSynthesis:
    # The engine is immutable after construction; building it loads the network, so keep it.
    return clifford_synthesis([model])


# ---------------------------------------------------------------------------
# Conversion


def _images(clifford: Any) -> tuple[int, list[list[int]], list[list[int]], list[int], list[int]]:
    """(n, x, z, phase of X images, phase of Z images) of a Qiskit Clifford or a stim Tableau:
    x[k][q] / z[k][q] tell whether the image of generator k (X_0 … X_{n-1}, then Z_0 … Z_{n-1})
    has an X / Z part on qubit q."""
    if hasattr(clifford, "to_numpy") and hasattr(clifford, "x_output"):  # stim.Tableau
        x2x, x2z, z2x, z2z, x_signs, z_signs = clifford.to_numpy()
        x = [list(map(int, row)) for row in list(x2x) + list(z2x)]
        z = [list(map(int, row)) for row in list(x2z) + list(z2z)]
        return len(clifford), x, z, list(map(int, x_signs)), list(map(int, z_signs))
    if hasattr(clifford, "symplectic_matrix") and hasattr(clifford, "phase"):  # qiskit Clifford
        n = clifford.num_qubits
        m = clifford.symplectic_matrix
        x = [[int(m[k][q]) for q in range(n)] for k in range(2 * n)]
        z = [[int(m[k][n + q]) for q in range(n)] for k in range(2 * n)]
        phase = [int(p) for p in clifford.phase]
        return n, x, z, phase[:n], phase[n:]
    raise TypeError(f"expected a qiskit Clifford or a stim Tableau, got {type(clifford).__name__}")


def clifford_to_cells(clifford: Any) -> list[int]:
    """The engine's cell list (n² codes, row-major) of a Qiskit `Clifford` or a stim `Tableau`;
    phases are dropped. The layout is in the module docstring.

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> bell = QuantumCircuit(2); _ = bell.h(0); _ = bell.cx(0, 1)
        >>> clifford_to_cells(Clifford(bell))
        [6, 1, 4, 9]
    """
    n, x, z, _, _ = _images(clifford)
    cells = []
    for r in range(n):
        for c in range(n):
            xc, zc = c, n + c  # rows of the images of X_c and Z_c
            cells.append(z[zc][r] | z[xc][r] << 1 | x[zc][r] << 2 | x[xc][r] << 3)
    return cells


def cells_to_clifford(cells: Sequence[int]) -> "Clifford":
    """The Qiskit `Clifford` of a cell list, with every phase 0 (the inverse of `clifford_to_cells`
    on the symplectic part). A list that is not an n × n grid of codes 0 … 15 describing a
    symplectic matrix raises ValueError.

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> bell = QuantumCircuit(2); _ = bell.h(0); _ = bell.cx(0, 1)
        >>> bool(cells_to_clifford([6, 1, 4, 9]) == Clifford(bell))
        True
    """
    import numpy as np
    from qiskit.quantum_info import Clifford

    codes = [int(v) for v in cells]
    n = int(round(len(codes) ** 0.5))
    if n * n != len(codes) or any(not 0 <= v < 16 for v in codes):
        raise ValueError("a cell list holds n * n codes in 0 ... 15")
    table = np.zeros((2 * n, 2 * n + 1), dtype=bool)
    for r in range(n):
        for c in range(n):
            v = codes[r * n + c]
            table[n + c, n + r] = v & 1          # Z_c → Z on r
            table[c, n + r] = v >> 1 & 1         # X_c → Z on r
            table[n + c, r] = v >> 2 & 1         # Z_c → X on r
            table[c, r] = v >> 3 & 1             # X_c → X on r
    try:
        return Clifford(table, validate=True)
    except Exception as error:  # qiskit raises QiskitError for a non-symplectic table
        raise ValueError(f"the cells are not the tableau of a Clifford operator: {error}") from None


def gates_to_circuit(gates: Iterable[Sequence[Any]], num_qubits: int) -> "QuantumCircuit":
    """A Qiskit circuit of the engine's gate tuples (name, (q0, q1), extra), in order.

        >>> circuit = gates_to_circuit([("h", (1, 0), (0, 0)), ("cx", (1, 0), (0, 0))], 2)
        >>> [(i.operation.name, [circuit.find_bit(q).index for q in i.qubits]) for i in circuit.data]
        [('h', [1]), ('cx', [1, 0])]
    """
    from qiskit import QuantumCircuit

    circuit = QuantumCircuit(num_qubits)
    for name, qubits, _ in gates:
        if name == "h":
            circuit.h(qubits[0])
        elif name == "s":
            circuit.s(qubits[0])
        elif name == "cx":
            circuit.cx(qubits[0], qubits[1])
        else:
            raise ValueError(f"not a Clifford synthesis gate: {name!r}")
    return circuit


def pauli_correction(clifford: Any, circuit: "QuantumCircuit") -> list[tuple[str, int]]:
    """The Pauli gates [(name, qubit)] that, appended to `circuit`, make it equal to `clifford`
    (a Qiskit `Clifford` or a stim `Tableau`).

    ValueError when the two differ in more than a Pauli layer (their tableaux disagree).

        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> circuit = QuantumCircuit(2); _ = circuit.h(0)
        >>> target = circuit.copy(); _ = target.z(0); _ = target.x(1)
        >>> pauli_correction(Clifford(target), circuit)
        [('z', 0), ('x', 1)]
    """
    from ._phases import standard_name

    gates = [(standard_name(inst.operation), [circuit.find_bit(q).index for q in inst.qubits]) for inst in circuit.data]
    target = clifford_as_qiskit(clifford)
    # A circuit with gates the bit planes do not track goes through Qiskit.
    if all(name in TRACKED_GATES for name, _ in gates):
        return pauli_layer(gates, target)
    return _pauli_correction_by_composition(target, circuit)


def _pauli_correction_by_composition(target: "Clifford", circuit: "QuantumCircuit") -> list[tuple[str, int]]:
    import numpy as np
    from qiskit.quantum_info import Clifford

    # The rest P with P · circuit = target: the circuit's inverse, then the target.
    rest = Clifford(circuit).adjoint().compose(target)
    n = rest.num_qubits
    if not np.array_equal(rest.symplectic_matrix, np.eye(2 * n, dtype=bool)):
        raise ValueError("the circuit does not implement the Clifford's tableau")
    # P flips the sign of X_q when it holds Z_q, and that of Z_q when it holds X_q.
    return pauli_gates([(bool(rest.phase[n + q]), bool(rest.phase[q])) for q in range(n)])


def clifford_as_qiskit(clifford: Any) -> "Clifford":
    """A Qiskit `Clifford` from a Qiskit `Clifford` (returned as it is) or a stim `Tableau` (signs
    included).

        >>> import stim
        >>> from qiskit import QuantumCircuit
        >>> from qiskit.quantum_info import Clifford
        >>> sx = QuantumCircuit(1); _ = sx.sx(0)
        >>> bool(clifford_as_qiskit(stim.Tableau.from_named_gate("SQRT_X")) == Clifford(sx))
        True
    """
    import numpy as np
    from qiskit.quantum_info import Clifford

    if isinstance(clifford, Clifford):
        return clifford
    n, x, z, x_signs, z_signs = _images(clifford)
    table = np.zeros((2 * n, 2 * n + 1), dtype=bool)
    table[:, :n] = x
    table[:, n:2 * n] = z
    table[:, 2 * n] = x_signs + z_signs
    return Clifford(table)


def synthesize_clifford(clifford: Any, model: str, num_runs: int | None = None,
                        synthesis: CliffordSynthesis | None = None, *, rewrite: bool = True) -> "QuantumCircuit":
    """A circuit of h, s and cx gates on the model's tree, then Pauli gates, equal to `clifford`
    (a Qiskit `Clifford` or a stim `Tableau`) including its phases.

    num_runs defaults to the model's recommended number of attempts; `synthesis` may be a
    `CliffordSynthesis` already holding the model (otherwise one per model is built and kept). Raises KeyError for
    a model not in the catalogue, ValueError when the qubit counts differ, and the engine's
    RuntimeError when no attempt finished. The recommended count finishes every Clifford of its
    check set, yet now and then a fresh one finishes in none of them; with the default, such a
    Clifford C is tried in up to `FRAME_RETRIES` random one-qubit frames D, as many attempts each:
    the circuit is then D's h / s gates followed by one for C D†. With `rewrite` (the default) the
    cx gates are then rewritten locally (`_cx_rewrite`: every block of them that commutes together
    onto at most four connected qubits, between the one-qubit gates on those qubits, becomes a
    shortest CX circuit for its matrix), which takes 6-14% of the cx off on 9 qubits.

        >>> from qiskit.quantum_info import Clifford, random_clifford
        >>> target = random_clifford(3, seed=7)
        >>> circuit = synthesize_clifford(target, "mc_ft_3qL_v2")
        >>> bool(Clifford(circuit) == target) and set(circuit.count_ops()) <= {"h", "s", "cx", "x", "y", "z"}
        True
    """
    entry = _model(model)
    n = int(entry["model_info"]["qubits"])
    target = clifford_as_qiskit(clifford)
    if target.num_qubits != n:
        raise ValueError(f"{model} synthesizes {n}-qubit Cliffords, got {target.num_qubits} qubits")
    runs = RECOMMENDED_RUNS.get(model, 16) if num_runs is None else num_runs
    engine = synthesis if synthesis is not None else _engine_for(model)
    try:
        gates = list(engine.run(model, runs, clifford_to_cells(target)))
    except RuntimeError:
        if num_runs is not None:
            raise

        def solve(frame: list[tuple[str, int]]) -> list:
            rest = _frames.frame_inverse(frame, n).compose(target)
            gates = list(engine.run(model, runs, clifford_to_cells(rest)))
            return _frames.frame_gates(frame) + gates

        gates = _frames.in_other_frames(solve, n)
    if rewrite:
        gates = graph_rewriter(coupling_graph(model)).rewrite_engine_gates(gates)
    circuit = gates_to_circuit(gates, n)
    for name, q in pauli_layer([(g[0], g[1]) for g in gates], target):
        getattr(circuit, name)(q)
    return circuit

