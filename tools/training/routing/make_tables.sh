#!/usr/bin/env bash
# Reproduces models/routing/swap_policy.safetensors from scratch, or resumes.
#
#   bash tools/training/routing/make_tables.sh [work dir]            # from scratch
#   bash tools/training/routing/make_tables.sh [work dir] --resume   # continue after an interruption
#
# Evolution strategies with the search replica (route_sim.cc, swaps), starting
# from the lexicographic hand-designed scorer; installs the best tables into
# models/routing/. (A second stage with the module's own search, routing_eval.cc,
# was tried from this result and found no further gain; see models/routing/MANIFEST.md.)
# The run checkpoints every three minutes; needs g++, cmake, ninja and numpy.
set -euo pipefail
WORK="$(realpath -m "${1:-checkpoints/routing}")"
cd "$(dirname "$0")/../../.."  # the pipeline runs as a package from the repository root
RESUME="${2:-}"
mkdir -p "$WORK"
python3 -m tools.training.routing.train_policy --work "$WORK/stage1" --engine replica --iterations 210 \
  --population 20 --batch 12 --validation-seeds 7 --install $RESUME
