"""Writes the caller catalogue of the permutation policies (package data).

    python3 -m tools.training.permutation.make_catalogue

For each model: the constructor entry (string values), the edge list whose
order is the action order, and the symmetries offered to the synthesis loop
(the involutive automorphisms of the graph, identity first; see graphs.py).
"default_n_steps" is the step limit of one attempt; STEP_LIMITS records how it
was chosen from measured swap counts.
"""
from __future__ import annotations

import json
import re

from .graphs import all_graphs
from .teachers import REPO

OUT = REPO / "python" / "velkor_tandu_ai_local_transpiler" / "permutation_catalogue.json"

# Step limits: about twice the worst swap count measured (see models/MANIFEST.md).
# 8qL: worst optimum 28 (the reversal); 12qO: the exact table's diameter is 36;
# heavy-hex maps: the reversal, the hardest start seen, takes the best of 64 greedy
# solutions 175 (27q) and 320 (33q) swaps, more than any random permutation.
STEP_LIMITS = {
    "permutation_sb3_8qL_v1": 60,
    "permutation_sb3_12qO_v1": 80,
    "permutation_sb3_27q_dunmere_v1": 400,
    "permutation_sb3_33q_halvik_v1": 700,
}

NUMBERING = {
    "permutation_sb3_8qL_v1": "line 0-1-...-7",
    "permutation_sb3_12qO_v1": "ring 0-1-...-11-0",
    "permutation_sb3_27q_dunmere_v1": "27-qubit heavy-hex map, two hexagons",
    "permutation_sb3_33q_halvik_v1": ("two rows of 15 qubits (top 0..14, bottom 18..32, left to right) "
                                      "joined by bridge qubits 15, 16, 17 below columns 3, 7, 11"),
}


def main() -> None:
    models = []
    for g in all_graphs().values():
        models.append({
            "model_info": {
                "model_name": g.name,
                "qubits": str(g.qubits),
                "default_n_steps": str(STEP_LIMITS[g.name]),
                "coupling_map_hash": g.coupling_map_hash(),
                "topology": g.topology,
            },
            "layout": NUMBERING[g.name],
            "coupling_map": [list(e) for e in g.edges],
            "valid_perms": g.symmetries,
        })
    doc = {"models_path": "/models/permutation-ai-models", "models": models}
    text = json.dumps(doc, indent=1)
    # One edge or symmetry per line keeps the file readable.
    text = re.sub(r"\[\s+(\d+),\s+(\d+)\s+\]", r"[\1, \2]", text)
    text = re.sub(r"\[\s+((?:\d+,\s+)+\d+)\s+\]", lambda m: "[" + ", ".join(m.group(1).split()).replace(",,", ",") + "]", text)
    OUT.write_text(text + "\n")
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
