#include "models/layer_lanes.h"

#include "common/precondition.h"
#include "common/simd.h"
#include "models/layer_kernels.h"

namespace velkor {
namespace {

using simd::load;
using simd::store;

/// Up to this many lanes share one register block of the dense product.
constexpr size_t kLaneGroup = 4;
/// Lanes of one non-zero product (its per-lane counts live on the stack).
constexpr size_t kMaxLanes = 64;

/// K vectors V of rows for L lanes, the accumulators in registers: each lane's
/// y = col₀·x₀, then + col_c·x_c for increasing c, then + bias, as
/// `LinearLayer::forward_into` sums. Each column's vectors are loaded once for
/// all L lanes.
template <class V, int K, int L>
__attribute__((always_inline)) inline void dense_block(const float* columns, size_t stride, size_t in,
                                                       const float* x, size_t x_stride, const float* bias, float* y,
                                                       size_t y_stride) {
  constexpr size_t kWidth = simd::kLanes<V>;
  V acc[L][K];
#pragma GCC unroll 16
  for (int l = 0; l < L; ++l) {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) acc[l][k] = load<V>(columns + kWidth * k) * x[l * x_stride];
  }
  for (size_t c = 1; c < in; ++c) {
    const float* column = columns + c * stride;
    V w[K];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) w[k] = load<V>(column + kWidth * k);
#pragma GCC unroll 16
    for (int l = 0; l < L; ++l) {
      const float xc = x[l * x_stride + c];
#pragma GCC unroll 16
      for (int k = 0; k < K; ++k) acc[l][k] += w[k] * xc;
    }
  }
#pragma GCC unroll 16
  for (int l = 0; l < L; ++l) {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) store(y + l * y_stride + kWidth * k, acc[l][k] + load<V>(bias + kWidth * k));
  }
}

/// Rows from `row` on in blocks of K vectors V, as far as whole blocks reach;
/// lanes four at a time, then the rest. Leaves `row` after the last block.
template <class V, int K>
__attribute__((always_inline)) inline void dense_rows(size_t& row, const float* columns, size_t stride, size_t in,
                                                      const float* x, size_t x_stride, size_t lanes,
                                                      const float* bias, float* y, size_t y_stride) {
  constexpr size_t kRows = K * simd::kLanes<V>;
  for (; row + kRows <= stride; row += kRows) {
    const float* block = columns + row;
    size_t l = 0;
    for (; l + kLaneGroup <= lanes; l += kLaneGroup) {
      dense_block<V, K, 4>(block, stride, in, x + l * x_stride, x_stride, bias + row, y + l * y_stride + row, y_stride);
    }
    const float* xl = x + l * x_stride;
    float* yl = y + l * y_stride + row;
    switch (lanes - l) {
      case 3: dense_block<V, K, 3>(block, stride, in, xl, x_stride, bias + row, yl, y_stride); break;
      case 2: dense_block<V, K, 2>(block, stride, in, xl, x_stride, bias + row, yl, y_stride); break;
      case 1: dense_block<V, K, 1>(block, stride, in, xl, x_stride, bias + row, yl, y_stride); break;
      default: break;
    }
  }
}

using DenseLanesFn = void (*)(const float*, size_t, size_t, const float*, size_t, size_t, const float*, float*, size_t);

/// Portable and AVX2: sixteen rows per block (eight accumulators for four
/// lanes), then eight.
__attribute__((always_inline)) inline void dense_lanes_by_8(const float* columns, size_t stride, size_t in,
                                                            const float* x, size_t x_stride, size_t lanes,
                                                            const float* bias, float* y, size_t y_stride) {
  size_t row = 0;
  dense_rows<simd::Vec8, 2>(row, columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
  dense_rows<simd::Vec8, 1>(row, columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
}

void dense_lanes_portable(const float* columns, size_t stride, size_t in, const float* x, size_t x_stride,
                          size_t lanes, const float* bias, float* y, size_t y_stride) {
  dense_lanes_by_8(columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void dense_lanes_avx2(const float* columns, size_t stride, size_t in, const float* x, size_t x_stride,
                                  size_t lanes, const float* bias, float* y, size_t y_stride) {
  dense_lanes_by_8(columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
}

/// AVX-512: 64 rows per block, sixteen accumulators for four lanes.
VELKOR_AVX512 void dense_lanes_avx512(const float* columns, size_t stride, size_t in, const float* x,
                                      size_t x_stride, size_t lanes, const float* bias, float* y, size_t y_stride) {
  size_t row = 0;
  dense_rows<simd::Vec16, 4>(row, columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
  dense_rows<simd::Vec8, 1>(row, columns, stride, in, x, x_stride, lanes, bias, y, y_stride);
}
#endif

constexpr simd::Variants<DenseLanesFn> kDenseLanes{dense_lanes_portable, VELKOR_X86_ONLY(dense_lanes_avx2),
                                                   VELKOR_X86_ONLY(dense_lanes_avx512)};

/// Rows from `row` on in blocks of K vectors V: every lane's columns of one
/// block, then the next block, so a block read from memory by one lane is
/// still in cache for the others.
template <class V, int K>
__attribute__((always_inline)) inline void listed_rows(size_t& row, const float* columns, size_t stride, size_t in,
                                                       const float* x, size_t x_stride, size_t lanes,
                                                       const size_t* listed, const size_t* counts, float* y,
                                                       size_t y_stride) {
  constexpr size_t kRows = K * simd::kLanes<V>;
  for (; row + kRows <= stride; row += kRows) {
    for (size_t l = 0; l < lanes; ++l) {
      kernels::listed_row_block<V, K>(columns + row, stride, x + l * x_stride, listed + l * in, counts[l],
                                      y + l * y_stride + row);
    }
  }
}

using ListedLanesFn = void (*)(const float*, size_t, size_t, const float*, size_t, size_t, const size_t*,
                               const size_t*, float*, size_t);

void listed_lanes_portable(const float* columns, size_t stride, size_t in, const float* x, size_t x_stride,
                           size_t lanes, const size_t* listed, const size_t* counts, float* y, size_t y_stride) {
  size_t row = 0;
  listed_rows<simd::Vec8, 8>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
  listed_rows<simd::Vec8, 1>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void listed_lanes_avx2(const float* columns, size_t stride, size_t in, const float* x, size_t x_stride,
                                   size_t lanes, const size_t* listed, const size_t* counts, float* y,
                                   size_t y_stride) {
  size_t row = 0;
  listed_rows<simd::Vec8, 8>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
  listed_rows<simd::Vec8, 1>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
}

/// AVX-512: blocks of 128 rows, so the block of a 1296-input layer (663 KB)
/// stays in a 1 MB second-level cache while the lanes read it (measured: 256
/// rows are slower than one lane at a time, 64 rows slower than 128).
VELKOR_AVX512 void listed_lanes_avx512(const float* columns, size_t stride, size_t in, const float* x,
                                       size_t x_stride, size_t lanes, const size_t* listed, const size_t* counts,
                                       float* y, size_t y_stride) {
  size_t row = 0;
  listed_rows<simd::Vec16, 8>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
  listed_rows<simd::Vec16, 4>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
  listed_rows<simd::Vec8, 1>(row, columns, stride, in, x, x_stride, lanes, listed, counts, y, y_stride);
}
#endif

constexpr simd::Variants<ListedLanesFn> kListedLanes{listed_lanes_portable, VELKOR_X86_ONLY(listed_lanes_avx2),
                                                     VELKOR_X86_ONLY(listed_lanes_avx512)};

void require_lanes(const LinearLayer& layer, const ConstLanes& x, const Lanes& y) {
  require(x.count == y.count, "input and output lane counts differ");
  require(x.count == 0 || (x.stride >= layer.in() && y.stride >= layer.stride()),
          "lane stride below the layer's width");
  require(layer.bias_size() == layer.out(), "dense layer bias length differs from its row count");
}

}  // namespace

void forward_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y) {
  require_lanes(layer, x, y);
  // One lane has nothing to share: the one-input kernels, with the same bits, are faster.
  if (x.count == 1) return layer.forward_into({x.data, layer.in()}, y.data);
  static const SimdLevel best = best_simd_level();
  forward_lanes_into(layer, x, y, best);
}

void forward_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, SimdLevel level) {
  require_lanes(layer, x, y);
  if (x.count == 0) return;
  kDenseLanes.at(level)(layer.column(0), layer.stride(), layer.in(), x.data, x.stride, x.count, layer.padded_bias(),
                        y.data, y.stride);
}

void forward_nonzero_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, size_t* nonzero) {
  require_lanes(layer, x, y);
  if (x.count == 1) return layer.forward_nonzero_into({x.data, layer.in()}, y.data, nonzero);
  static const SimdLevel best = best_simd_level();
  forward_nonzero_lanes_into(layer, x, y, nonzero, best);
}

void forward_nonzero_lanes_into(const LinearLayer& layer, const ConstLanes& x, const Lanes& y, size_t* nonzero,
                                SimdLevel level) {
  require_lanes(layer, x, y);
  require(x.count <= kMaxLanes, "more lanes than one non-zero product takes");
  if (x.count == 0) return;
  if (!layer.finite()) return forward_lanes_into(layer, x, y, level);
  size_t counts[kMaxLanes];
  for (size_t l = 0; l < x.count; ++l) counts[l] = list_nonzero({x.lane(l), layer.in()}, nonzero + l * layer.in());
  kListedLanes.at(level)(layer.column(0), layer.stride(), layer.in(), x.data, x.stride, x.count, nonzero, counts,
                         y.data, y.stride);
  for (size_t l = 0; l < x.count; ++l) layer.finish_nonzero_sum({x.lane(l), layer.in()}, y.lane(l));
}

}  // namespace velkor
