"""The Pauli-network catalogue and its helper: every store file's entry, its tree, actions and
symmetries, and the engine built from it."""

import random
import subprocess
import sys

import numpy as np
import pytest

from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from velkor_tandu_ai_local_transpiler import pauli

# The store's Pauli files: qubits, tree shape, network inputs and outputs (src/models/catalogue.cc).
STORE = {
    "pauli_network_4q_L_4": (4, "L", 112, 19), "pauli_network_4q_T_1": (4, "T", 112, 19),
    "pauli_network_5q_L_4": (5, "L", 160, 24), "pauli_network_5q_T_4": (5, "T", 160, 24),
    "pauli_network_6q_L_3_ft": (6, "L", 216, 29), "pauli_network_6q_T_1_ft": (6, "T", 216, 29),
    "pauli_network_6q_Y_1_ft": (6, "Y", 216, 29),
}
MODELS = {m["model_info"]["model_name"]: m for m in pauli.catalogue()["models"]}
HORIZON = 6


def gate_list(m):
    return [(g, tuple(q)) for g, q in m["act_gates"]]


def moved(gate, p):
    name, qubits = gate
    return (name, tuple(p[q] for q in qubits))


def full(perm, n):
    """A qubit map on the 2n rows (or Clifford columns): X row k and Z row n + k move together."""
    return list(perm) + [n + q for q in perm]


def view(state, perm, n):
    """What the network sees through a symmetry: row i and Clifford column i of the view are row and
    column perm[i] of the state; rotation columns are moved by rows only."""
    rows = state[full(perm, n)]
    return np.concatenate([rows[:, full(perm, n)], rows[:, 2 * n:]], axis=1)


def relabelled(state, p, n):
    """The state of the same problem with qubit q renamed p[q]."""
    out = np.zeros_like(state)
    f = full(p, n)
    for r in range(2 * n):
        for c in range(2 * n):
            out[f[r], f[c]] = state[r, c]
        out[f[r], 2 * n:] = state[r, 2 * n:]
    return out


def applied(state, gate, n):
    """The state after the gate: its row operations on the whole matrix, as the engine applies them."""
    s = state.copy()
    name, q = gate
    if name == "h":
        s[[q[0], n + q[0]]] = s[[n + q[0], q[0]]]
    elif name == "s":
        s[n + q[0]] ^= s[q[0]]
    elif name == "sx":
        s[q[0]] ^= s[n + q[0]]
    else:
        a, b = q
        s[a] ^= s[b]
        s[n + b] ^= s[n + a]
    return s


def random_state(n, rotations, rng):
    """A Clifford block reached by a random walk from the identity, beside random rotation columns."""
    state = np.zeros((2 * n, 2 * n + rotations), dtype=np.uint8)
    state[:, :2 * n] = np.eye(2 * n, dtype=np.uint8)
    for col in range(2 * n, 2 * n + rotations):
        while not state[:, col].any():
            state[:, col] = [rng.randrange(2) for _ in range(2 * n)]
    for _ in range(8 * n):
        kind = rng.choice(["h", "s", "sx", "cx"])
        state = applied(state, (kind, tuple(rng.sample(range(n), 2 if kind == "cx" else 1))), n)
    return state


class HandMadeNet:
    """A fixed random linear scorer of the observation's bits: its pick depends on the view only."""

    def __init__(self, inputs, outputs, seed):
        self.weights = np.random.default_rng(seed).normal(size=(outputs, inputs))

    def __call__(self, observation):
        return int(np.argmax(self.weights @ observation.reshape(-1)))


# ---------------------------------------------------------------------------
# The catalogue


def test_every_store_file_has_an_entry_whose_actions_fit_its_outputs():
    assert pauli.catalogue()["models_path"] == "/models/pauli-ai-models"
    assert pauli.model_names() == list(STORE)
    for name, (n, shape, inputs, outputs) in STORE.items():
        m = MODELS[name]
        info = m["model_info"]
        assert info["model_name"] == name and info["qubits"] == str(n) and info["horizon"] == str(HORIZON)
        assert int(info["default_n_steps"]) > 0 and inputs == 2 * n * (2 * n + HORIZON)
        graph = pauli.coupling_graph(name)
        assert graph.edge_set() == cm.tree(n, shape).edge_set() == cm.by_name(info["topology"]).edge_set()
        assert graph.is_connected() and len(graph.edges) == n - 1
        # 5n - 1 outputs: h, s and sx everywhere, cx both ways on every edge, then no gate.
        gates = gate_list(m)
        assert len(gates) + 1 == 5 * n - 1 == outputs and len(set(gates)) == len(gates)
        assert set(gates) == ({(g, (q,)) for g in ("h", "s", "sx") for q in range(n)}
                              | {("cx", e) for e in graph.directed_edges()})
        assert [tuple(v) for v in m["valid_perms"]] == list(graph.automorphisms())
        assert len(m["act_perms"]) == len(m["valid_perms"])
        assert m["act_perms"][0] == list(range(len(gates)))
        assert all(sorted(row) == list(range(len(gates))) for row in m["act_perms"])


def test_the_4_qubit_star_has_all_six_symmetries_and_the_paths_their_reversal():
    assert len(MODELS["pauli_network_4q_T_1"]["valid_perms"]) == 6
    # Path 1-0-3-2 read from the other end.
    assert MODELS["pauli_network_4q_L_4"]["valid_perms"] == [[0, 1, 2, 3], [3, 2, 1, 0]]


def test_unknown_names_are_refused():
    with pytest.raises(KeyError):
        pauli.coupling_graph("pauli_network_4q_Y_1")
    with pytest.raises(KeyError, match="nope"):
        pauli.pauli_synthesis(["pauli_network_4q_L_4", "nope"])


def test_the_catalogue_builds_every_model_without_a_loading_line(capfd):
    synthesis = pauli.pauli_synthesis()
    assert capfd.readouterr().out == ""
    for name, (n, *_) in STORE.items():
        identity = bytes(int(r == c) for r in range(2 * n) for c in range(2 * n))
        assert synthesis.run(name, 1, identity, []) == []
    only = pauli.pauli_synthesis(["pauli_network_5q_T_4"])
    assert capfd.readouterr().out == ""
    with pytest.raises(RuntimeError, match="^Model pauli_network_4q_L_4 not found$"):
        only.synthesize("pauli_network_4q_L_4", bytes(64), [])


@pytest.mark.parametrize("name", list(STORE))
def test_whole_attempts_through_every_symmetry_run_on_the_store_files(name):
    """The catalogue's step limit, symmetries and actions against the real network: with more
    pending rotations than the horizon the observation fills the whole input, every act_perms entry
    is a valid action, and the caller's lists are left alone. The untrained stand-ins stop at the
    step limit; a trained model's result holds only the model's actions and rotations."""
    m = MODELS[name]
    n = int(m["model_info"]["qubits"])
    gates = set(gate_list(m))
    rng = random.Random(name)
    tableau = bytearray(random_state(n, 0, rng).reshape(-1))
    labels = ["".join(rng.choice("IXYZ") for _ in range(n - 1)) + "Z" for _ in range(HORIZON + 2)]
    kept = (bytes(tableau), list(labels))
    synthesis = pauli.pauli_synthesis([name])
    try:
        result = synthesis.run(name, 2, tableau, labels)
    except RuntimeError as error:
        assert str(error) == f"No solution found in 2 pauli network synthesis runs for model {name}."
    else:
        assert sorted(r for g, _, (r, _) in result if g[0] == "r") == list(range(len(labels)))
        assert all((g, q if g == "cx" else q[:1]) in gates for g, q, _ in result if g[0] != "r")
    assert (bytes(tableau), labels) == kept


@pytest.mark.parametrize("name", list(STORE))
def test_symmetries_relabel_choices_and_their_effect_consistently(name):
    """For every symmetry j: the action picked through (valid_perms[j], act_perms[j]) on a
    relabelled problem is the relabelling of the action picked on the original, and applying it to
    the state does to the view what the network's own action does to the view."""
    m = MODELS[name]
    n = int(m["model_info"]["qubits"])
    gates = gate_list(m)
    valid, act = m["valid_perms"], m["act_perms"]
    net = HandMadeNet(2 * n * (2 * n + HORIZON), len(gates) + 1, seed=len(name))
    rng = random.Random(name)
    state = random_state(n, HORIZON, rng)
    views = [view(state, perm, n) for perm in valid]
    assert len({v.tobytes() for v in views}) == len(views), "a generic state has one view per symmetry"

    def chosen(s, j):
        """The gate the synthesis applies with symmetry j, None for the no-gate output."""
        a = net(view(s, valid[j], n))
        return None if a == len(gates) else gates[act[j][a]]

    for p in pauli.coupling_graph(name).automorphisms():
        other = relabelled(state, p, n)
        for j in range(len(valid)):
            seen = view(other, valid[j], n)
            k = next(i for i, v in enumerate(views) if np.array_equal(v, seen))  # where the original looks the same
            mine = chosen(state, k)
            assert chosen(other, j) == (None if mine is None else moved(mine, p))
            # Not only the net's choice: every output maps to the relabelled action.
            for b in range(len(gates)):
                assert gates[act[j][b]] == moved(gates[act[k][b]], p)
    # The effect: the state's action seen through symmetry j is the network's action on the view.
    for j, perm in enumerate(valid):
        for a, gate in enumerate(gates):
            assert np.array_equal(view(applied(state, gates[act[j][a]], n), perm, n), applied(views[j], gate, n))


def test_the_helper_imports_without_qiskit():
    code = ("import sys; sys.modules['qiskit'] = None\n"
            "from velkor_tandu_ai_local_transpiler import pauli\n"
            "print(len(pauli.model_names()))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "7"
