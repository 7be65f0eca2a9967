#pragma once
/// Linear-function synthesis: an invertible n×n matrix over GF(2) becomes CX
/// gates on one of the fixed coupling graphs. At every step the model's policy
/// scores the gate slots, one is sampled from the softmax of the scores
/// (Gumbel-max) and applied as a row operation, until the matrix is the identity.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/cancellation.h"
#include "common/lockstep.h"
#include "common/result.h"
#include "common/rng.h"
#include "linear_function/models.h"

namespace velkor {

/// CX gates in the order they were applied.
using CxList = std::vector<CxPair>;

/// Steps one attempt may take before it gives up. A trained policy needs a few
/// dozen gates for n = 9 (the longest single attempts seen that still finished
/// took about 1,200); an attempt far past that is caught in a cycle and would
/// almost never reach the identity, while each of its steps costs as much as a
/// useful one: in a best-of-16 run, the rare stuck attempt can take most of the
/// time. So the bound stops such attempts early, as well as untrained policies
/// that wander through the group forever.
inline constexpr uint64_t kLinearStepLimit = 2'000;

/// The 29 models and the two searches.
class LinearFunctionSynthesis {
 public:
  /// Loads every embedded linear-function network (see `load_linear_function_models`).
  LinearFunctionSynthesis();
  /// Uses these networks, one per model id (tests and tools).
  explicit LinearFunctionSynthesis(std::vector<PolicyNet> nets);

  /// One attempt for the row-major n×n matrix `data` with model `model_id`.
  /// Preconditions (`PreconditionViolation`): the id is below 29, `data` has n²
  /// entries, each 0.0 or 1.0, and is invertible over GF(2). Fails with
  /// "Solution not found in linear function synthesis" after `kLinearStepLimit`
  /// steps, or with `cancelled_error()`.
  Result<CxList> synthesize(uint64_t model_id, std::span<const float> data, Rng& rng,
                            Cancellation& cancellation = never_cancelled()) const;

  /// `num_runs` attempts, keeping the one with the fewest gates (the earliest
  /// among equals); with `num_runs` = 0 it returns [] without looking at the
  /// id or the matrix. An attempt that holds as many gates as the best so far
  /// without having reached the identity can no longer be kept, so it stops
  /// there. Attempts that reach the step limit are dropped; when all of them do
  /// it fails with "No solution found in " + N + " linear function synthesis
  /// runs.". Up to `lanes` (1 .. kRunLanes) attempts step in lockstep, drawing
  /// from `rng` in turn; with one lane each attempt makes exactly the draws of
  /// a lone attempt after the ones before it.
  Result<CxList> run(uint64_t model_id, uint64_t num_runs, std::span<const float> data, Rng& rng,
                     Cancellation& cancellation = never_cancelled(), size_t lanes = kRunLanes) const;

  /// `num_runs` attempts as `synthesize` makes them, up to `kRunLanes` in
  /// lockstep as in `run`, none cut short, each giving up after `step_limit`
  /// steps (at most `kLinearStepLimit`): `ended(k, gates)` hears of attempt k
  /// as it ends, in the order they end, with its gates, or null when it gave
  /// up. The attempts are independent, so the first k of them are distributed
  /// as the attempts of a run of k (training tools record them all). Same
  /// preconditions as `synthesize`; fails only when `cancellation` stops it.
  Result<bool> each_attempt(uint64_t model_id, uint64_t num_runs, std::span<const float> data, Rng& rng,
                            uint64_t step_limit, const std::function<void(uint64_t, const CxList*)>& ended,
                            Cancellation& cancellation = never_cancelled()) const;

  const std::vector<PolicyNet>& nets() const { return nets_; }

 private:
  std::vector<PolicyNet> nets_;
};

}  // namespace velkor
