"""The mean weights of several exported policies of one model (e.g. the last rounds of a run).

    python3 tools/training/permutation/average_rounds.py 33q OUT.safetensors ROUND.safetensors ...

Late rounds at a small learning rate scatter around a common point; their mean usually sits
closer to it than any one of them. The sum is taken in double precision, the mean stored as
float32 under the names and shapes of the inputs.
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
from graphs import graph  # noqa: E402
from policy import PermPolicy, load_into, save_safetensors  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("out", type=Path)
    ap.add_argument("files", type=Path, nargs="+")
    args = ap.parse_args()

    g = graph(args.model)
    model = PermPolicy(g.qubits, len(g.edges) + 1)
    total = None
    for f in args.files:
        load_into(model, f)
        weights = {k: v.double() for k, v in model.state_dict().items()}
        total = weights if total is None else {k: total[k] + weights[k] for k in total}
    model.load_state_dict({k: (v / len(args.files)).float() for k, v in total.items()})
    save_safetensors(model, args.out)


if __name__ == "__main__":
    main()
