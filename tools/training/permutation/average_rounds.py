"""The mean weights of several exported policies of one model (e.g. the last rounds of a run).

    python3 -m tools.training.permutation.average_rounds 33q OUT.safetensors ROUND.safetensors ...

Late rounds at a small learning rate scatter around a common point; their mean usually sits
closer to it than any one of them. The sum is taken in double precision, the mean stored as
float32 under the names and shapes of the inputs.
"""
from __future__ import annotations

import argparse
from pathlib import Path

from ..trainkit.network import mean_of
from .env import network
from .graphs import graph


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("out", type=Path)
    ap.add_argument("files", type=Path, nargs="+")
    args = ap.parse_args(argv)
    model = network(graph(args.model))
    mean_of(model, args.files)
    model.save(args.out)


if __name__ == "__main__":
    main()
