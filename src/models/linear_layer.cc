#include "models/linear_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/precondition.h"

namespace velkor {
namespace {

typedef float Vec8 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline Vec8 load8(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void store8(float* p, Vec8 v) { std::memcpy(p, &v, sizeof v); }

/// K vectors of rows (8·K rows), accumulated over every column with the
/// accumulators held in registers: y = Σ_c col_c·x_c + b, c increasing.
template <int K>
__attribute__((always_inline)) inline void row_block(const float* columns, size_t stride, const float* x,
                                                     size_t in, const float* bias, float* y) {
  Vec8 acc[K];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) acc[k] = load8(columns + 8 * k) * x[0];
  for (size_t c = 1; c < in; ++c) {
    const float* column = columns + c * stride;
    const float xc = x[c];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) acc[k] += load8(column + 8 * k) * xc;
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) store8(y + 8 * k, acc[k] + load8(bias + 8 * k));
}

#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// (ThreadSanitizer instruments the ifunc resolver, which runs before it is set up.)
#define VELKOR_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define VELKOR_MULTIVERSION
#endif

/// The dense product over all padded rows; picks AVX2 where the CPU has it.
/// AVX2 without FMA keeps every product rounded before its addition.
VELKOR_MULTIVERSION
void dense_forward(const float* columns, size_t stride, const float* x, size_t in, const float* bias, float* y) {
  size_t groups = stride / 8;
  size_t g = 0;
  for (; g + 8 <= groups; g += 8) row_block<8>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g);
  switch (groups - g) {
    case 0: break;
    case 1: row_block<1>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 2: row_block<2>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 3: row_block<3>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 4: row_block<4>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 5: row_block<5>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 6: row_block<6>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
    case 7: row_block<7>(columns + 8 * g, stride, x, in, bias + 8 * g, y + 8 * g); break;
  }
}

/// Column sums for K vectors of rows, the accumulators held in registers.
/// With `BiasFirst` the accumulators start at the bias, else at +0 with the
/// bias added after the columns.
template <int K, bool BiasFirst>
__attribute__((always_inline)) inline void column_sum_block(const float* columns, size_t stride,
                                                            const size_t* positions, size_t count,
                                                            const float* bias, float* y) {
  Vec8 acc[K];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) acc[k] = BiasFirst ? load8(bias + 8 * k) : Vec8{};
  for (size_t i = 0; i < count; ++i) {
    const float* column = columns + positions[i] * stride;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) acc[k] += load8(column + 8 * k);
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) store8(y + 8 * k, BiasFirst ? acc[k] : acc[k] + load8(bias + 8 * k));
}

template <bool BiasFirst>
__attribute__((always_inline)) inline void column_sums_in_order(const float* columns, size_t stride,
                                                                const size_t* positions, size_t count,
                                                                const float* bias, float* y) {
  size_t g = 0, groups = stride / 8;
  for (; g + 8 <= groups; g += 8)
    column_sum_block<8, BiasFirst>(columns + 8 * g, stride, positions, count, bias + 8 * g, y + 8 * g);
  for (; g < groups; ++g)
    column_sum_block<1, BiasFirst>(columns + 8 * g, stride, positions, count, bias + 8 * g, y + 8 * g);
}

VELKOR_MULTIVERSION
void column_sums(const float* columns, size_t stride, const size_t* positions, size_t count, const float* bias,
                 bool bias_first, float* y) {
  if (bias_first) {
    column_sums_in_order<true>(columns, stride, positions, count, bias, y);
  } else {
    column_sums_in_order<false>(columns, stride, positions, count, bias, y);
  }
}

}  // namespace

void sum_columns_into(const LinearLayer& layer, std::span<const size_t> positions, float* y, BiasOrder order) {
  for (size_t p : positions) require(p < layer.in(), "active input position beyond the network's input width");
  require(layer.bias_size() == layer.out(), "dense layer bias length differs from its row count");
  column_sums(layer.column(0), layer.stride(), positions.data(), positions.size(), layer.padded_bias(),
              order == BiasOrder::First, y);
}

LinearLayer::LinearLayer(size_t out, size_t in, std::span<const float> row_major_weights, std::vector<float> bias)
    : out_(out), in_(in), stride_(padded_rows(out)), bias_(std::move(bias)) {
  require(out > 0 && in > 0, "a dense layer needs at least one row and one column");
  require(row_major_weights.size() == out * in, "dense layer weights disagree with its shape");
  columns_.assign(stride_ * in_, 0.0f);
  for (size_t r = 0; r < out_; ++r) {
    for (size_t c = 0; c < in_; ++c) columns_[c * stride_ + r] = row_major_weights[r * in_ + c];
  }
  pad_bias();
}

void LinearLayer::set_bias(std::vector<float> bias) {
  bias_ = std::move(bias);
  pad_bias();
}

void LinearLayer::pad_bias() {
  padded_bias_.assign(stride_, 0.0f);
  for (size_t r = 0; r < out_ && r < bias_.size(); ++r) padded_bias_[r] = bias_[r];
}

void LinearLayer::forward_into(std::span<const float> x, float* y) const {
  require(x.size() == in_, "dense layer input length differs from its column count");
  require(bias_.size() == out_, "dense layer bias length differs from its row count");
  dense_forward(columns_.data(), stride_, x.data(), in_, padded_bias_.data(), y);
}

std::vector<float> LinearLayer::forward(std::span<const float> x) const {
  std::vector<float> y(stride_);
  forward_into(x, y.data());
  y.resize(out_);
  return y;
}

Result<LinearLayer> from_tensor(const Tensor& weight, const Tensor& bias) {
  if (weight.dtype != "F32") return Error{"weight tensor is " + weight.dtype + ", expected F32"};
  if (weight.shape.size() != 2) return Error{"weight tensor has rank " + std::to_string(weight.shape.size()) + ", expected 2"};
  if (bias.dtype != "F32") return Error{"bias tensor is " + bias.dtype + ", expected F32"};
  if (bias.shape.size() != 1) return Error{"bias tensor has rank " + std::to_string(bias.shape.size()) + ", expected 1"};
  require(weight.shape[0] > 0, "weight tensor has no rows");
  std::vector<float> w = weight.to_floats();
  return LinearLayer(weight.shape[0], weight.shape[1], w, bias.to_floats());
}

void apply_activation(Activation activation, std::span<float> values) {
  if (activation == Activation::Tanh) {
    for (float& v : values) v = std::tanh(v);  // the C library's tanhf
  } else {
    for (float& v : values) v = v > 0.0f ? v : 0.0f;  // NaN and −0 become 0
  }
}

}  // namespace velkor
