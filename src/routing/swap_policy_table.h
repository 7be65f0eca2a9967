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
  /// Most trailing terms of constant hidden units added after the lookup, so
  /// that outputs differing only there share one table.
  static constexpr size_t kMaxTail = 2;

  /// The tables of `policy`, or null when some output reads more than
  /// kMaxEntries score entries, or a hidden sum is not bounded far below
  /// overflow (then skipping zero terms would not be exact).
  static std::unique_ptr<const SwapPolicyTable> build(const SwapPolicy& policy);

  /// The tables of `policy`, built once per process for the embedded policy
  /// and otherwise from a cache of the most recent policy asked for (compared
  /// by content), built on a miss; null as in `build`.
  static std::shared_ptr<const SwapPolicyTable> shared_for(const SwapPolicy& policy);

  /// The 16 outputs for one score matrix.
  void outputs(const float* scores, float* out) const;

  /// The same from the score matrix's signs alone: bit g of `positive[c]`
  /// set when entry c·8 + g is positive, of `negative[c]` when it is negative
  /// (16 bytes each; zero and NaN set neither).
  void outputs_from_signs(const uint8_t* positive, const uint8_t* negative, float* out) const;

 private:
  static constexpr size_t kOutputs = SwapPolicy::kOutputs;
  /// Score entries come as sign bytes: bit t of positive byte b is entry
  /// 8b + t > 0, of negative byte b entry 8b + t < 0 (zero and NaN set
  /// neither); a byte index of kSignBytes stands for a zero byte.
  static constexpr size_t kSignBytes = SwapPolicy::kInputs / 8;

  // Output k's sum before its constant tail is values_[offsets_[k] + code],
  // with the pattern code Σ_t digit(t-th entry it reads)·3^t: digit 0 for zero
  // or NaN, 1 for positive, 2 for negative. The code is gathered by sign byte:
  // group g adds part[positive byte] + 2·part[negative byte], where part is
  // the 256-entry table parts_[group_part_[g][k]] giving, for each set of bits
  // of byte group_byte_[g][k], the Σ 3^t of the entries they stand for.
  // The sum is then completed by adding tails_[0][k], tails_[1][k], ... in
  // order: +0 padding first (a sum never holds −0, so +0 changes nothing), the
  // constant terms, the output bias last. Laid out output-minor so that a step
  // computes all codes, then issues all sixteen loads at once.
  std::vector<uint16_t> parts_;  // 256 entries per distinct part; part 0 all zero
  size_t groups_ = 0;            // the most sign bytes an output reads
  std::array<std::array<uint8_t, kOutputs>, kMaxEntries> group_byte_{};
  std::array<std::array<uint8_t, kOutputs>, kMaxEntries> group_part_{};
  std::array<uint32_t, kOutputs> offsets_{};
  std::array<std::array<float, kOutputs>, kMaxTail + 1> tails_{};
  std::vector<float> values_;
};

}  // namespace velkor
