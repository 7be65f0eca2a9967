#pragma once
/// The router's fixed swap policy: a two-layer network that reads the signs of a
/// 16 × 8 score matrix (candidate c, lookahead generation g at entry c·8 + g) and
/// picks one of 16 outputs. Evaluation is float32 and bit-exact: signed row
/// additions for the first layer, ReLU, sums over hidden units in increasing
/// order with the output bias added last, and a strict-greater argmax.

#include <array>
#include <cstdint>
#include <span>

#include "common/result.h"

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

  /// The first index of the largest output; a NaN output never wins.
  uint32_t choose(const float* scores) const;

  /// Reads tensors "b1" [256], "W1" [128, 256], "W2" [256, 16], "b2" [16] (float32).
  static Result<SwapPolicy> from_safetensors(std::span<const uint8_t> blob);
};

/// The tables compiled into the module, read once on first use.
const SwapPolicy& embedded_swap_policy();

}  // namespace velkor
