"""The Clifford catalogue and its helper: the models' trees, actions and symmetries, the conversion
of Qiskit and stim tableaux into cells, and circuits equal to the input Clifford."""

import random

import numpy as np
import pytest

from velkor_tandu_ai_local_transpiler import clifford as cl
from velkor_tandu_ai_local_transpiler import coupling_maps as cm

qiskit = pytest.importorskip("qiskit")
from qiskit import QuantumCircuit  # noqa: E402
from qiskit.quantum_info import Clifford, random_clifford  # noqa: E402

# The store's Clifford files and their qubit counts (src/models/catalogue.cc).
STORE = {
    "mc_ft_3qL_v2": 3, "vec_4qL_v1": 4, "vec_4qT_v1": 4, "mc_ft_5qL_v1": 5, "mc_ft_5qT_v1": 5,
    "vec_ft_6qL_v1": 6, "vec_ft_6qT_v1": 6, "vec_ft_6qY_v1": 6, "mc_ft_7qH_v3": 7, "vec_ft_7qL_v1": 7,
    "vec_ft_7qT2_v1": 7, "vec_ft_7qT_v1": 7, "vec_ft_7qY_v1": 7, "vec_8qL_v9_r1": 8, "vec_ft_8qH_v1": 8,
    "vec_ft_8qT2_v1": 8, "vec_ft_8qT_v1": 8, "vec_ft_8qY2_v1": 8, "vec_ft_8qY_v1": 8, "vec_9qH3_v2": 9,
    "vec_9qL_v4": 9, "vec_9qT_v2": 9, "vec_ft_9qH2_v1": 9, "vec_ft_9qH4_v1": 9, "vec_ft_9qH_v1": 9,
    "vec_ft_9qY2_v1": 9, "vec_ft_9qY_v1": 9,
}
MODELS = {m["model_info"]["model_name"]: m for m in cl.catalogue()["models"]}
TRAINED = "mc_ft_3qL_v2"


def random_cells_view(cells, perm):
    return [cells[i] for i in perm]


def relabelled(cells, n, p):
    """The tableau of the operator with qubit q renamed p[q]: cell (p[r], p[c]) = cell (r, c)."""
    out = [0] * (n * n)
    for r in range(n):
        for c in range(n):
            out[p[r] * n + p[c]] = cells[r * n + c]
    return out


def moved(gate, p):
    name, qubits = gate
    return (name, tuple(p[q] for q in qubits))


def gate_clifford(gate, n):
    circuit = QuantumCircuit(n)
    getattr(circuit, gate[0])(*gate[1])
    return Clifford(circuit)


class HandMadeNet:
    """A fixed random scorer of the view's cells: the action it picks depends on the view only."""

    def __init__(self, cells, outputs, seed):
        self.weights = np.random.default_rng(seed).normal(size=(outputs, cells, 16))

    def __call__(self, view):
        scores = self.weights[:, np.arange(len(view)), view].sum(axis=1)
        return int(np.argmax(scores))


# ---------------------------------------------------------------------------
# The catalogue


def test_every_store_file_has_an_entry_whose_actions_fit_its_outputs():
    assert cl.catalogue()["models_path"] == "/models/clifford-ai-models"
    assert sorted(MODELS) == sorted(STORE) and len(cl.model_names()) == 27
    for name, n in STORE.items():
        m = MODELS[name]
        info = m["model_info"]
        assert info["model_name"] == name and info["qubits"] == str(n) and int(info["default_n_steps"]) > 0
        graph = cl.coupling_graph(name)
        assert graph.edge_set() == cm.by_name(info["topology"]).edge_set()
        assert graph.edge_set() in {cm.linear_function_graph(i).edge_set() for i in range(29)}
        assert graph.is_connected() and len(graph.edges) == n - 1
        # 4n - 1 outputs: h and s everywhere, cx both ways on every edge, then no gate.
        gates = [(g, tuple(q)) for g, q in m["act_gates"]]
        assert len(gates) + 1 == 4 * n - 1 and len(set(gates)) == len(gates)
        assert set(gates) == ({("h", (q,)) for q in range(n)} | {("s", (q,)) for q in range(n)}
                              | {("cx", e) for e in graph.directed_edges()})
        assert len(m["valid_perms"]) == len(m["act_perms"]) == len(graph.automorphisms())
        assert m["valid_perms"][0] == list(range(n * n)) and m["act_perms"][0] == list(range(len(gates)))
        assert cl.model_for_coupling_map([e[::-1] for e in graph.edges]) == name


def test_lookup_of_unknown_models_and_maps():
    with pytest.raises(KeyError):
        cl.coupling_graph("mc_ft_3qL_v9")
    with pytest.raises(KeyError, match="nope"):
        cl.clifford_synthesis(["mc_ft_3qL_v2", "nope"])
    assert cl.model_for_coupling_map([(0, 1), (1, 2)]) is None  # the 3-qubit path is numbered 0-2-1
    assert cl.model_for_coupling_map([(0, 2), (1, 2)]) == "mc_ft_3qL_v2"


def test_the_catalogue_builds_every_model_without_a_loading_line(capfd):
    synthesis = cl.clifford_synthesis()
    assert capfd.readouterr().out == ""
    for name, n in STORE.items():
        assert synthesis.run(name, 1, [9 if r == c else 0 for r in range(n) for c in range(n)]) == []


@pytest.mark.parametrize("name", sorted(STORE))
def test_symmetries_relabel_choices_and_their_effect_consistently(name):
    """For every symmetry j: the action picked through (valid_perms[j], act_perms[j]) on a
    relabelled tableau is the relabelling of the action picked on the original, and applying it
    to the tableau does to the view what the network's own action does to it."""
    m = MODELS[name]
    n = int(m["model_info"]["qubits"])
    gates = [(g, tuple(q)) for g, q in m["act_gates"]]
    valid, act = m["valid_perms"], m["act_perms"]
    net = HandMadeNet(n * n, len(gates) + 1, seed=len(name))
    rng = random.Random(name)
    clifford = random_clifford(n, seed=rng.randrange(2**32))
    cells = cl.clifford_to_cells(clifford)
    views = [random_cells_view(cells, perm) for perm in valid]
    assert len({tuple(v) for v in views}) == len(views), "a generic tableau has one view per symmetry"

    def chosen(tableau, j):
        """The gate the synthesis applies with symmetry j, None for the no-gate output."""
        a = net(random_cells_view(tableau, valid[j]))
        return None if a == len(gates) else gates[act[j][a]]

    for p in cl.coupling_graph(name).automorphisms():
        other = relabelled(cells, n, p)
        for j in range(len(valid)):
            k = views.index(random_cells_view(other, valid[j]))  # where the original looks the same
            mine = chosen(cells, k)
            assert chosen(other, j) == (None if mine is None else moved(mine, p))
            # Not only the net's choice: every output maps to the relabelled action.
            for b in range(len(gates)):
                assert gates[act[j][b]] == moved(gates[act[k][b]], p)
    # The effect: the tableau's action seen through symmetry j is the network's action on the view.
    for j, perm in enumerate(valid):
        view_op = cl.cells_to_clifford(views[j])
        for a, gate in enumerate(gates):
            after = gate_clifford(gates[act[j][a]], n).compose(cl.cells_to_clifford(cells))
            seen = random_cells_view(cl.clifford_to_cells(after), perm)
            assert seen == cl.clifford_to_cells(gate_clifford(gate, n).compose(view_op))


# ---------------------------------------------------------------------------
# Conversion


@pytest.mark.parametrize("gates,cells", [
    ([("cx", (0, 1))], [9, 1, 8, 9]),
    ([("cx", (1, 0))], [9, 8, 1, 9]),
    ([("h", (0,))], [6, 0, 0, 9]),
    ([("s", (1,))], [9, 0, 0, 11]),
    ([("sdg", (1,)), ("x", (0,))], [9, 0, 0, 11]),  # phases and Paulis do not show
    ([], [9, 0, 0, 9]),
])
def test_cells_of_single_gates_match_the_engine_tableau(gates, cells):
    circuit = QuantumCircuit(2)
    for g, q in gates:
        getattr(circuit, g)(*q)
    assert cl.clifford_to_cells(Clifford(circuit)) == cells


def test_conversion_round_trip():
    for n in (1, 2, 3, 5, 9):
        for seed in range(4):
            clifford = random_clifford(n, seed=100 * n + seed)
            before = clifford.tableau.copy()
            cells = cl.clifford_to_cells(clifford)
            assert len(cells) == n * n and all(0 <= v < 16 for v in cells)
            back = cl.cells_to_clifford(cells)
            assert np.array_equal(back.symplectic_matrix, clifford.symplectic_matrix) and not back.phase.any()
            assert np.array_equal(clifford.tableau, before)  # the caller's object is untouched


def test_a_stim_tableau_gives_the_cells_and_signs_of_the_same_clifford():
    stim = pytest.importorskip("stim")
    for n in (1, 2, 3, 5, 9):
        for seed in range(4):
            clifford = random_clifford(n, seed=100 * n + seed)
            tableau = stim.Tableau.from_circuit(stim.Circuit(qiskit_to_stim_text(clifford.to_circuit())))
            assert cl.clifford_to_cells(tableau) == cl.clifford_to_cells(clifford)
            assert cl.clifford_as_qiskit(tableau) == clifford


def qiskit_to_stim_text(circuit):
    names = {"h": "H", "s": "S", "sdg": "S_DAG", "cx": "CX", "x": "X", "y": "Y", "z": "Z", "swap": "SWAP"}
    lines = []
    for instruction in circuit.data:
        qubits = " ".join(str(circuit.find_bit(q).index) for q in instruction.qubits)
        lines.append(f"{names[instruction.operation.name]} {qubits}")
    return "\n".join(lines)


@pytest.mark.parametrize("cells", [[9, 0, 0], [16, 0, 0, 9], [9, 9, 9, 9], [-1]])
def test_cells_that_are_no_clifford_are_refused(cells):
    with pytest.raises(ValueError):
        cl.cells_to_clifford(cells)


def test_objects_that_are_no_tableau_are_refused():
    with pytest.raises(TypeError):
        cl.clifford_to_cells([[1, 0], [0, 1]])


# ---------------------------------------------------------------------------
# Circuits equal to the input


def test_the_pauli_layer_makes_a_known_gate_list_exact():
    """The engine's gates implement the Clifford up to Pauli gates; the appended layer fixes it."""
    rng = random.Random(5)
    for trial in range(30):
        n = rng.randint(1, 5)
        circuit = QuantumCircuit(n)
        engine_gates = []
        for _ in range(rng.randint(0, 25)):
            kind = rng.choice(["h", "s", "sdg", "x", "y", "z", "cx"] if n > 1 else ["h", "s", "sdg", "x", "y", "z"])
            if kind == "cx":
                c, t = rng.sample(range(n), 2)
                circuit.cx(c, t)
                engine_gates.append(("cx", (c, t), (0, 0)))
            else:
                q = rng.randrange(n)
                getattr(circuit, kind)(q)
                if kind in ("h", "s", "sdg"):  # sdg is s up to a Pauli
                    engine_gates.append(("h" if kind == "h" else "s", (q, 0), (0, 0)))
        target = Clifford(circuit)
        built = cl.gates_to_circuit(engine_gates, n)
        for name, q in cl.pauli_correction(target, built):
            getattr(built, name)(q)
        assert Clifford(built) == target, trial


def test_a_circuit_that_misses_the_tableau_is_refused():
    circuit = QuantumCircuit(2)
    circuit.h(0)
    with pytest.raises(ValueError):
        cl.pauli_correction(Clifford(QuantumCircuit(2)), circuit)


@pytest.mark.parametrize("name", sorted(cl.RECOMMENDED_RUNS))
def test_synthesized_circuits_equal_random_cliffords_on_the_tree(name):
    synthesis = cl.clifford_synthesis([name])
    graph = cl.coupling_graph(name)
    edges = graph.edge_set()
    for seed in range(12):
        clifford = random_clifford(graph.num_qubits, seed=seed)
        circuit = cl.synthesize_clifford(clifford, name, synthesis=synthesis)
        assert Clifford(circuit) == clifford
        for instruction in circuit.data:
            qubits = [circuit.find_bit(q).index for q in instruction.qubits]
            assert instruction.operation.name in ("h", "s", "cx", "x", "y", "z")
            if len(qubits) == 2:
                assert tuple(sorted(qubits)) in edges


def test_a_stim_tableau_is_synthesized_with_its_signs():
    stim = pytest.importorskip("stim")
    for _ in range(5):
        tableau = stim.Tableau.random(3)
        assert cl.clifford_as_qiskit(tableau) == Clifford(cl.synthesize_clifford(tableau, TRAINED, num_runs=4))


def test_synthesis_refuses_mismatched_input_and_leaves_it_alone():
    clifford = random_clifford(4, seed=1)
    before = clifford.tableau.copy()
    with pytest.raises(ValueError, match="3-qubit"):
        cl.synthesize_clifford(clifford, TRAINED)
    with pytest.raises(KeyError):
        cl.synthesize_clifford(clifford, "vec_4qX_v1")
    with pytest.raises(TypeError):
        cl.synthesize_clifford("not a clifford", TRAINED)
    assert np.array_equal(clifford.tableau, before)


def test_the_package_imports_without_qiskit():
    import subprocess
    import sys
    code = ("import sys; sys.modules['qiskit'] = None; sys.modules['stim'] = None\n"
            "from velkor_tandu_ai_local_transpiler import clifford\n"
            "print(len(clifford.model_names()))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "27"


class FailingFirst:
    """Finishes no attempt in its first `fails` calls (a policy cycling on what it is given), then
    defers to the real engine."""

    def __init__(self, real, fails):
        self.real, self.fails, self.calls = real, fails, []

    def run(self, model, runs, cells):
        self.calls.append((runs, list(cells)))
        if len(self.calls) <= self.fails:
            raise RuntimeError(f"No solution found in {runs} clifford synthesis runs.")
        return self.real.run(model, runs, cells)


def test_default_runs_retry_in_other_one_qubit_frames():
    name = TRAINED
    recommended = cl.RECOMMENDED_RUNS[name]
    for seed, fails in ((3, 1), (4, 2), (5, 3)):
        target = random_clifford(3, seed=seed)
        engine = FailingFirst(cl.clifford_synthesis([name]), fails)
        circuit = cl.synthesize_clifford(target, name, synthesis=engine)
        assert Clifford(circuit) == target and set(circuit.count_ops()) <= {"h", "s", "cx", "x", "y", "z"}
        assert [runs for runs, _ in engine.calls] == [recommended] * (fails + 1)
        assert engine.calls[-1][1] != engine.calls[0][1]  # another tableau: the frame's
    # An explicit count is the caller's: one call; with the default, the frames' error at the end.
    target = random_clifford(3, seed=6)
    for runs in (recommended, None):
        engine = FailingFirst(cl.clifford_synthesis([name]), 10 ** 6)
        with pytest.raises(RuntimeError, match="No solution found"):
            cl.synthesize_clifford(target, name, num_runs=runs, synthesis=engine)
        assert len(engine.calls) == (1 if runs else 1 + cl.FRAME_RETRIES)
