"""Writes the caller catalogue of the Clifford policies (package data).

    python3 -m tools.training.clifford.make_catalogue

For each of the 27 embedded Clifford files (their names and shapes are fixed by the store):

- "model_info": the constructor entry (string values); "topology" is the tree's name in
  coupling_maps ("3qL", "7qT2", ...), which `coupling_maps.by_name` resolves;
- "coupling_map": the tree's edges (a linear-function graph of the same qubit count);
- "act_gates": the model's actions, one per network output but the last (the no-gate output):
  h on qubits 0 ... n-1, then s on qubits 0 ... n-1, then cx on every directed edge of the tree,
  sorted by control and then target: 2n + 2(n - 1) = 4n - 2 actions;
- "valid_perms" and "act_perms": one pair per automorphism σ of the tree (identity first). The
  synthesis shows the network the view whose cell (r, c) is the tableau's cell (σ(r), σ(c)), so
  valid_perms[j][r·n + c] = σ(r)·n + σ(c), and an action the network names on qubits q of the
  view acts on qubits σ(q) of the tableau: act_perms[j][a] = the index of ops[a] moved by σ.
"""
from __future__ import annotations

import json
import re
from pathlib import Path

from velkor_tandu_ai_local_transpiler.coupling_maps import CouplingGraph, tree

REPO = Path(__file__).resolve().parents[3]
OUT = REPO / "python" / "velkor_tandu_ai_local_transpiler" / "clifford_catalogue.json"
README = OUT.with_name("clifford_catalogue.md")
MODELS_PATH = "/models/clifford-ai-models"

# The embedded files (src/models/catalogue.cc), in the store's order.
MODEL_NAMES = (
    "mc_ft_3qL_v2", "mc_ft_5qL_v1", "mc_ft_5qT_v1", "mc_ft_7qH_v3", "vec_4qL_v1", "vec_4qT_v1",
    "vec_8qL_v9_r1", "vec_9qH3_v2", "vec_9qL_v4", "vec_9qT_v2", "vec_ft_6qL_v1", "vec_ft_6qT_v1",
    "vec_ft_6qY_v1", "vec_ft_7qL_v1", "vec_ft_7qT2_v1", "vec_ft_7qT_v1", "vec_ft_7qY_v1", "vec_ft_8qH_v1",
    "vec_ft_8qT2_v1", "vec_ft_8qT_v1", "vec_ft_8qY2_v1", "vec_ft_8qY_v1", "vec_ft_9qH2_v1", "vec_ft_9qH4_v1",
    "vec_ft_9qH_v1", "vec_ft_9qY2_v1", "vec_ft_9qY_v1",
)

# Step limit of one attempt (one gate per step at most). n = 3: twice the longest optimal circuit
# of the exact teacher (20 gates, see models/MANIFEST.md). n = 4: the cx counts reach 13 on either
# tree, with up to 3 one-qubit gates per qubit between them; 100 leaves room. n = 5 … 9: measured
# with the trained files (models/MANIFEST.md, "Step limits"): the smallest limit tried at which one
# attempt finishes a check Clifford within 2 points as often as at the largest limit tried, on
# every file measured for that n (100 random Cliffords, 32 attempts each). A finished attempt runs
# close to whatever limit it is given, and cutting it short costs more attempts than the longer
# failures cost: at the first limits (10 steps a qubit for n = 5, 6; twice the heuristic teacher's
# mean gate count for n = 7 … 9) one attempt finished 71% of the check Cliffords on mc_ft_5qT_v1,
# 68% on vec_ft_6qL_v1, 19% on vec_9qT_v2; at these 93%, 97% and 33%.
STEP_LIMITS = {"mc_ft_3qL_v2": 40, "vec_4qL_v1": 100, "vec_4qT_v1": 100}
STEPS_BY_QUBITS = {5: 80, 6: 90, 7: 160, 8: 220, 9: 400}
DEFAULT_STEPS_PER_QUBIT = 10


def step_limit(name: str, n: int) -> int:
    """The "default_n_steps" of a model (see STEP_LIMITS)."""
    return STEP_LIMITS.get(name, STEPS_BY_QUBITS.get(n, DEFAULT_STEPS_PER_QUBIT * n))


def shape_of(name: str) -> tuple[int, str]:
    """(qubits, tree shape) of a model name such as vec_ft_7qT2_v1."""
    m = re.search(r"_(\d+)q([A-Z]\d?)_", name)
    if not m:
        raise ValueError(f"no tree in the model name {name!r}")
    return int(m[1]), m[2]


def actions(graph: CouplingGraph) -> list[tuple[str, list[int]]]:
    """The model's actions in output order."""
    n = graph.num_qubits
    return ([("h", [q]) for q in range(n)] + [("s", [q]) for q in range(n)]
            + [("cx", [c, t]) for c, t in graph.directed_edges()])


def action_maps(graph: CouplingGraph, gates: list[tuple[str, list[int]]]) -> list[list[int]]:
    """act_perms: for each automorphism σ of the graph (identity first), output a → the index of
    gate a with its qubits moved by σ. The Pauli-network catalogue uses it too."""
    index = {(name, tuple(qubits)): a for a, (name, qubits) in enumerate(gates)}
    return [[index[(name, tuple(sigma[q] for q in qubits))] for name, qubits in gates]
            for sigma in graph.automorphisms()]


def symmetries(graph: CouplingGraph, gates: list[tuple[str, list[int]]]) -> tuple[list[list[int]], list[list[int]]]:
    """valid_perms (the tableau cells moved by each automorphism, identity first) and act_perms."""
    n = graph.num_qubits
    valid = [[sigma[r] * n + sigma[c] for r in range(n) for c in range(n)] for sigma in graph.automorphisms()]
    return valid, action_maps(graph, gates)


def entry(name: str) -> dict:
    n, shape = shape_of(name)
    graph = tree(n, shape)
    gates = actions(graph)
    valid, act = symmetries(graph, gates)
    return {
        "model_info": {
            "model_name": name,
            "qubits": str(n),
            "default_n_steps": str(step_limit(name, n)),
            "topology": f"{n}q{shape}",
        },
        "coupling_map": [list(e) for e in graph.edges],
        "act_gates": [[g, q] for g, q in gates],
        "valid_perms": valid,
        "act_perms": act,
    }


def drawing(graph: CouplingGraph) -> list[str]:
    """The tree in ASCII: its longest path left to right, every other qubit below the path qubit
    it hangs from (legs run downwards)."""
    n = graph.num_qubits
    adj = graph.neighbours()

    def farthest(start: int) -> list[int]:
        paths = {start: [start]}
        queue = [start]
        for u in queue:
            for v in adj[u]:
                if v not in paths:
                    paths[v] = paths[u] + [v]
                    queue.append(v)
        return max(paths.values(), key=lambda p: (len(p), [-q for q in p]))

    path = farthest(farthest(0)[-1])
    if path[0] > path[-1]:
        path.reverse()
    width = 5
    top = "".join(f"{q:>2}" + (" - " if k + 1 < len(path) else "") for k, q in enumerate(path))
    lines = [top.rstrip()]
    legs = []
    on_path = set(path)
    for k, q in enumerate(path):
        for v in adj[q]:
            if v not in on_path:
                leg, prev = [v], q
                while True:
                    nxt = [w for w in adj[leg[-1]] if w != prev]
                    if not nxt:
                        break
                    prev = leg[-1]
                    leg.append(nxt[0])
                legs.append((k, leg))
    depth = max((len(leg) for _, leg in legs), default=0)
    for row in range(depth):
        bar = [" "] * (width * len(path))
        label = [" "] * (width * len(path))
        for k, leg in legs:
            if row < len(leg):
                bar[k * width + 1] = "|"
                text = f"{leg[row]:>2}"
                label[k * width:k * width + 2] = list(text)
        lines += ["".join(bar).rstrip(), "".join(label).rstrip()]
    assert sum(len(leg) for _, leg in legs) + len(path) == n
    return lines


def readme(doc: dict) -> str:
    """The catalogue's README: every model's tree and actions."""
    out = [README_HEAD]
    for m in doc["models"]:
        info = m["model_info"]
        n = int(info["qubits"])
        graph = tree(*shape_of(info["model_name"]))
        out.append(f"### {info['model_name']}: {info['topology']}, {n} qubits, "
                   f"{len(m['act_gates'])} actions, {len(m['valid_perms'])} symmetries, "
                   f"step limit {info['default_n_steps']}\n")
        out.append("    " + "\n    ".join(drawing(graph)) + "\n")
        cx = ", ".join(f"{c}>{t}" for (g, (c, t)) in m["act_gates"][2 * n:])
        out.append(f"cx actions {2 * n} ... {len(m['act_gates']) - 1} (control>target): {cx}\n")
    return "\n".join(out)


README_HEAD = """# The Clifford models

Generated by `python3 -m tools.training.clifford.make_catalogue` with clifford_catalogue.json;
edit the script, not this file.

Every model serves one tree: the linear-function graph of its qubit count and shape
(`coupling_maps.tree(n, shape)`; the shape letters are explained there). A model with n qubits
has 4n - 1 network outputs: actions 0 ... n-1 are h on qubits 0 ... n-1, actions n ... 2n-1 are s
on qubits 0 ... n-1, then one cx per direction of every edge (listed below, sorted by control and
then target), and the last output applies no gate.

The symmetries are the tree's automorphisms, identity first. Symmetry j with qubit map σ shows
the network the cells (σ(r), σ(c)) of the tableau at (r, c) (valid_perms[j][r·n + c] =
σ(r)·n + σ(c)), and the network's action on qubits q acts on qubits σ(q) of the tableau
(act_perms[j]).

The helper `velkor_tandu_ai_local_transpiler.clifford` builds a ready `CliffordSynthesis`,
converts a Qiskit `Clifford` or a stim `Tableau` into cells (the layout is in its docstring) and
returns a Qiskit circuit equal to the input Clifford, phases included. Every file is trained; those
that finish every Clifford of their check sets are listed with their recommended num_runs in
`clifford.RECOMMENDED_RUNS` (how each was made: models/MANIFEST.md). The model choice for a
coupling map and the Qiskit plugin leave the others alone; named explicitly they run 16 attempts.

Drawings: the tree's longest path left to right; other qubits hang below the path qubit they
are joined to.

## Models
"""


def document() -> dict:
    return {"models_path": MODELS_PATH, "models": [entry(name) for name in MODEL_NAMES]}


def main() -> None:
    text = json.dumps(document(), indent=1)
    # One edge, gate or permutation per line keeps the file readable.
    text = re.sub(r"\[\s+(\d+),\s+(\d+)\s+\]", r"[\1, \2]", text)
    text = re.sub(r"\[\s+((?:\d+,\s+)+\d+)\s+\]", lambda m: "[" + ", ".join(m.group(1).split()).replace(",,", ",") + "]",
                  text)
    text = re.sub(r"\[\s+(\d+)\s+\]", r"[\1]", text)
    text = re.sub(r"\[\s+(\"\w+\"),\s+(\[[\d, ]+\])\s+\]", r"[\1, \2]", text)
    OUT.write_text(text + "\n")
    README.write_text(readme(json.loads(text)))
    print(f"wrote {OUT} and {README}")


if __name__ == "__main__":
    main()
