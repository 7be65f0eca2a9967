#!/usr/bin/env bash
# Reproduces models/routing/swap_policy.safetensors from scratch, or resumes.
#
#   bash tools/training/routing/make_tables.sh [work dir]            # from scratch
#   bash tools/training/routing/make_tables.sh [work dir] --resume   # continue after an interruption
#
# Stage 1: evolution strategies with the search replica (route_sim.cc, swaps),
#          starting from the lexicographic hand-designed scorer.
# Stage 2: evolution strategies with the module's own routing search
#          (routing_eval.cc, added CNOTs), starting from stage 1's best scorer;
#          installs the best tables into models/routing/.
# Both stages checkpoint every three minutes; needs g++, cmake, ninja and numpy.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="${1:-checkpoints/routing}"
RESUME="${2:-}"
mkdir -p "$WORK"
python3 "$HERE/train_policy.py" --work "$WORK/stage1" --engine replica --iterations 213 \
  --population 20 --batch 12 --validation-seeds 7 $RESUME
python3 "$HERE/train_policy.py" --work "$WORK/stage2" --engine module --init "$WORK/stage1/best_theta.npy" \
  --iterations 500 --population 20 --batch 12 --lr 0.02 --install $RESUME
