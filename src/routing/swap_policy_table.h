#pragma once
/// A swap policy answered by table lookup. In the trained tables each output
/// reads only a handful of score entries (its own candidate's eight
/// generations, and for outputs 1–3 entry 0 through the pinned unit 0), and
/// the network sees those entries only through their signs. So every output
/// is a function of at most 3^9 sign patterns, which can be evaluated once,
/// with exactly the arithmetic of a step, and looked up from then on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "routing/swap_policy.h"

namespace velkor {

/// Per-output tables of a policy's outputs over the sign patterns of the
/// score entries each output reads. Every looked-up output is bit for bit the
/// output that `SwapPolicy::outputs` computes for the same scores.
class SwapPolicyTable {
 public:
  /// Most score entries an output may read for its table to be kept (3^9
  /// values of 4 bytes each).
  static constexpr size_t kMaxEntries = 9;

  /// The tables of `policy`, or null when some output reads more than
  /// kMaxEntries score entries, or a hidden sum is not bounded far below
  /// overflow (then skipping zero terms would not be exact).
  static std::unique_ptr<const SwapPolicyTable> build(const SwapPolicy& policy);

  /// The tables of `policy` from a process-wide cache of the most recent
  /// policy asked for (compared by content), built on a miss; null as in `build`.
  static std::shared_ptr<const SwapPolicyTable> shared_for(const SwapPolicy& policy);

  /// The 16 outputs for one score matrix.
  void outputs(const float* scores, float* out) const;

 private:
  /// Where output k's values live and which entries index them: the pattern
  /// code is Σ digit(entry[t])·3^t with digit 0 for zero or NaN, 1 for
  /// positive, 2 for negative. Unused positions name entry kInputs (always 0).
  struct OutputIndex {
    std::array<uint8_t, kMaxEntries> entries;
    std::array<uint32_t, kMaxEntries> weights;
    uint32_t offset;
  };
  std::array<OutputIndex, SwapPolicy::kOutputs> index_{};
  std::vector<float> values_;
};

}  // namespace velkor
