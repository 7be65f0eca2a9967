#pragma once
/// Register blocks shared by the dense-layer kernels of one input
/// (`linear_layer.cc`) and of several (`layer_lanes.cc`). Each is compiled
/// into the caller's per-level variants, so it is inline and always inlined.

#include <cstddef>

#include "common/simd.h"

namespace velkor::kernels {

/// K vectors V of rows over the listed columns only: y = Σ col_c·x_c for the
/// c of `listed` in their order, the sum starting at +0, no bias.
template <class V, int K>
__attribute__((always_inline)) inline void listed_row_block(const float* columns, size_t stride, const float* x,
                                                            const size_t* listed, size_t count, float* y) {
  constexpr size_t kWidth = simd::kLanes<V>;
  V acc[K] = {};
  for (size_t i = 0; i < count; ++i) {
    const float* column = columns + listed[i] * stride;
    const float xc = x[listed[i]];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) acc[k] += simd::load<V>(column + kWidth * k) * xc;
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) simd::store(y + kWidth * k, acc[k]);
}

}  // namespace velkor::kernels
