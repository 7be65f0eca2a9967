#pragma once
/// The router's fixed swap policy: a two-layer network that reads the signs of a
/// 16 × 8 score matrix (candidate c, lookahead generation g at entry c·8 + g) and
/// picks one of 16 outputs. Evaluation is float32 and bit-exact: signed row
/// additions for the first layer, ReLU, sums over hidden units in increasing
/// order with the output bias added last, and a strict-greater argmax.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "common/simd.h"  // SimdLevel: the evaluation's variants, the same outputs bit for bit

namespace velkor {

/// The four parameter tables. A plain struct so that tools can evaluate
/// candidate tables without rebuilding the module.
struct SwapPolicy {
  static constexpr size_t kInputs = 128;   // 16 candidates × 8 generations
  static constexpr size_t kHidden = 256;
  static constexpr size_t kOutputs = 16;

  std::array<float, kHidden> b1{};
  std::array<float, kInputs * kHidden> W1{};   // row i = score entry i, row-major
  std::array<float, kHidden * kOutputs> W2{};  // row j = hidden unit j, row-major
  std::array<float, kOutputs> b2{};

  /// The 16 outputs for one score matrix.
  void outputs(const float* scores, float* out) const;
  /// The same with a chosen variant, which this processor must run.
  void outputs(const float* scores, float* out, SimdLevel level) const;

  /// The first index of the largest output; a NaN output never wins.
  uint32_t choose(const float* scores) const;

  /// True when no hidden sum can reach infinity or NaN, whatever the scores'
  /// signs: each unit's |b1| plus all its |W1| stays below 1e30 (rounding adds
  /// a factor of at most (1 + 2^-24)^129). Then an evaluation may skip zero
  /// weights, which only add ±0 to finite sums.
  bool hidden_sums_bounded() const;

  /// True unless `w` is +0 or −0: a weight that contributes to its sum.
  static bool nonzero_weight(float w);

  /// Reads tensors "b1" [256], "W1" [128, 256], "W2" [256, 16], "b2" [16] (float32).
  static Result<SwapPolicy> from_safetensors(std::span<const uint8_t> blob);

 private:
  void outputs_with(void (*fn)(const float*, const float*, const float*, const float*, const uint8_t*,
                               const uint32_t*, size_t, float*),
                    const float* scores, float* out) const;
};

class SwapPolicyTable;

/// A policy's tables rearranged once for repeated evaluation, with outputs bit
/// for bit those of `SwapPolicy::outputs`. When every output reads only a few
/// score entries, as in the trained tables, the outputs are looked up
/// (`SwapPolicyTable`, built once per process). Otherwise, when the tables are
/// mostly zeros (each score row feeds a few hidden units, each hidden unit a
/// few outputs), only their non-zero parts are kept:
///
/// - first layer: per 16-unit block of hidden units, the rows with any non-zero
///   entry in that block, in increasing order, each multiplied by its score's
///   sign (+1, −1 or 0; exact, since the weights are finite). A skipped
///   all-zero block and a row whose score is zero add ±0, which leaves every
///   sum unchanged except that −0 may become +0, which the ReLU maps to +0 anyway;
///   so does the zero padding that gives every block as many entries as the longest.
/// - second layer: per output, the hidden units with a non-zero weight, in
///   increasing order. A skipped term is h·(±0) = ±0 with h finite (the tables
///   are finite and bound every hidden sum far below overflow, checked here), and an output
///   sum starts at +0, so it never holds −0 and adding ±0 changes nothing; the
///   same holds for the h·(+0) terms that pad every output to the longest.
///
/// Other tables keep the dense evaluation of `policy`, which must outlive this.
class SwapPolicyEvaluator {
 public:
  explicit SwapPolicyEvaluator(const SwapPolicy& policy);

  /// The 16 outputs for one score matrix.
  void outputs(const float* scores, float* out) const;
  /// The same with a chosen variant, which this processor must run.
  void outputs(const float* scores, float* out, SimdLevel level) const;
  /// The first index of the largest output; a NaN output never wins.
  uint32_t choose(const float* scores) const;
  /// The choice from the score matrix's signs alone (see
  /// `SwapPolicyTable::outputs_from_signs`); only when `tabulated()`.
  uint32_t choose_from_signs(const uint8_t* positive, const uint8_t* negative) const;
  /// True when the outputs are looked up.
  bool tabulated() const { return table_ != nullptr; }
  /// True when the sparse form is in use.
  bool sparse() const { return sparse_; }

 private:
  const SwapPolicy& dense_;
  std::shared_ptr<const SwapPolicyTable> table_;
  bool sparse_ = false;
  std::array<float, SwapPolicy::kHidden> b1_{};
  std::array<float, SwapPolicy::kOutputs> b2_{};
  size_t depth_ = 0;                 // entries per hidden block after padding
  std::vector<uint8_t> block_rows_;  // score row of entry j of block b, at j·16 + b
  std::vector<float> block_values_;  // its 16 weights, at (j·16 + b)·16
  size_t term_depth_ = 0;            // terms per output after padding
  std::vector<int32_t> term_units_;  // hidden unit of term t of output k, at t·16 + k
  std::vector<float> term_weights_;
};

/// The tables compiled into the module, read once on first use.
const SwapPolicy& embedded_swap_policy();

}  // namespace velkor
