/*
 * Evaluates dense layers, y = W·x + b, over weights stored column by column, with zero rows
 * padding each column to `stride_` floats so that whole vectors cover it. The public functions
 * check lengths and hand raw arrays to a kernel picked once per process; the kernels check nothing
 * themselves. A kernel walks the rows in blocks and holds a block's sums in registers while it
 * passes over the columns. The non-zero path runs `list_nonzero`, a listed kernel and
 * `finish_nonzero_sum` in that order, and has to end with the same bits as the dense path. The
 * caller's `y` needs room for `stride_` floats, padding included.
 */
#include "models/linear_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/precondition.h"
#include "common/simd.h"
#include "models/layer_kernels.h"

namespace velkor {
namespace {

using simd::load;
using simd::store;
using kernels::listed_row_block;

/// K vectors V of rows, accumulated over every column with the accumulators
/// held in registers: y = Σ_c col_c·x_c + b, c increasing. The build never
/// fuses a product into its sum, so every product is rounded before it is added.
template <class V, int K>
__attribute__((always_inline)) inline void row_block(const float* columns, size_t stride, const float* x,
                                                     size_t in, const float* bias, float* y) {
  constexpr size_t kLanes = simd::kLanes<V>;
  V acc[K];
#pragma GCC unroll 16
  // Starts from the first product, not from zero, which needs `in` >= 1. It also keeps signs: if
  // all products of a row are −0 the sum stays −0, while a start at +0 would turn it into +0.
  for (int k = 0; k < K; ++k) acc[k] = load<V>(columns + kLanes * k) * x[0];
  for (size_t c = 1; c < in; ++c) {
    const float* column = columns + c * stride;
    const float xc = x[c];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) acc[k] += load<V>(column + kLanes * k) * xc;
  }
#pragma GCC unroll 16
  // The bias comes last. Adding it earlier would round differently and break the bitwise match
  // with the lane kernels and the non-zero path, which add it at the end too.
  for (int k = 0; k < K; ++k) store(y + kLanes * k, acc[k] + load<V>(bias + kLanes * k));
}

/// The rows from `first` (a multiple of 8) on, eight at a time: blocks of
/// eight vectors, then one block for the rest.
__attribute__((always_inline)) inline void dense_rows_by_8(size_t first, const float* columns, size_t stride,
                                                           const float* x, size_t in, const float* bias, float* y) {
  using simd::Vec8;
  // Whole groups of eight rows; a stride that is not a multiple of 8 would lose its last rows
  // here.
  size_t groups = stride / 8;
  size_t g = first / 8;
  auto at = [&](size_t group) { return 8 * group; };
  for (; g + 8 <= groups; g += 8) row_block<Vec8, 8>(columns + at(g), stride, x, in, bias + at(g), y + at(g));
  // Zero to seven groups remain. K must be a compile-time constant, hence one case per count, and
  // the rest then takes a single pass over x. With a stride of 104 there are 13 groups: the loop
  // does rows 0 to 63 and case 5 does rows 64 to 103.
  switch (groups - g) {
    case 0: break;
    case 1: row_block<Vec8, 1>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 2: row_block<Vec8, 2>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 3: row_block<Vec8, 3>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 4: row_block<Vec8, 4>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 5: row_block<Vec8, 5>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 6: row_block<Vec8, 6>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
    case 7: row_block<Vec8, 7>(columns + at(g), stride, x, in, bias + at(g), y + at(g)); break;
  }
}

/// The dense product over all padded rows.
using DenseFn = void (*)(const float*, size_t, const float*, size_t, const float*, float*);

void dense_portable(const float* columns, size_t stride, const float* x, size_t in, const float* bias, float* y) {
  dense_rows_by_8(0, columns, stride, x, in, bias, y);
}

#if VELKOR_SIMD_X86
// Same body as the portable variant; the helpers are always inlined, so they are compiled again
// here for AVX2. Block sizes may differ between variants without changing a bit, because every row
// is summed on its own in column order.
VELKOR_AVX2 void dense_avx2(const float* columns, size_t stride, const float* x, size_t in, const float* bias,
                            float* y) {
  dense_rows_by_8(0, columns, stride, x, in, bias, y);
}

/// AVX-512: 256 rows in sixteen registers, so the 256×512 layer reads x once.
VELKOR_AVX512 void dense_avx512(const float* columns, size_t stride, const float* x, size_t in, const float* bias,
                                float* y) {
  using simd::Vec16;
  size_t row = 0;
  // Blocks shrink from 256 to 64 rows, then to groups of eight. A stride of 360 gives rows 0 to
  // 255, rows 256 to 319, and leaves `row` at 320, a multiple of 8 as `dense_rows_by_8` requires,
  // for the last 40.
  for (; row + 256 <= stride; row += 256) row_block<Vec16, 16>(columns + row, stride, x, in, bias + row, y + row);
  for (; row + 64 <= stride; row += 64) row_block<Vec16, 4>(columns + row, stride, x, in, bias + row, y + row);
  dense_rows_by_8(row, columns, stride, x, in, bias, y);
}
#endif

constexpr simd::Variants<DenseFn> kDense{dense_portable, VELKOR_X86_ONLY(dense_avx2), VELKOR_X86_ONLY(dense_avx512)};

/// The rows from `first` (a multiple of 8) on: blocks of 64, then 8 at a time.
__attribute__((always_inline)) inline void listed_rows_by_8(size_t first, const float* columns, size_t stride,
                                                            const float* x, const size_t* listed, size_t count,
                                                            float* y) {
  using simd::Vec8;
  size_t row = first;
  for (; row + 64 <= stride; row += 64) listed_row_block<Vec8, 8>(columns + row, stride, x, listed, count, y + row);
  // Each remaining group of eight walks the whole list again. The loop stops exactly at `stride`
  // only because that is a multiple of 8; otherwise the last block would write past it.
  for (; row < stride; row += 8) listed_row_block<Vec8, 1>(columns + row, stride, x, listed, count, y + row);
}

using ListedFn = void (*)(const float*, size_t, const float*, const size_t*, size_t, float*);

// Leaves the sums in `y` without the bias: `finish_nonzero_sum` must first settle the sign of zero
// sums and then adds it.
void listed_portable(const float* columns, size_t stride, const float* x, const size_t* listed, size_t count,
                     float* y) {
  listed_rows_by_8(0, columns, stride, x, listed, count, y);
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void listed_avx2(const float* columns, size_t stride, const float* x, const size_t* listed, size_t count,
                             float* y) {
  listed_rows_by_8(0, columns, stride, x, listed, count, y);
}

VELKOR_AVX512 void listed_avx512(const float* columns, size_t stride, const float* x, const size_t* listed,
                                 size_t count, float* y) {
  using simd::Vec16;
  size_t row = 0;
  for (; row + 256 <= stride; row += 256) listed_row_block<Vec16, 16>(columns + row, stride, x, listed, count, y + row);
  for (; row + 64 <= stride; row += 64) listed_row_block<Vec16, 4>(columns + row, stride, x, listed, count, y + row);
  listed_rows_by_8(row, columns, stride, x, listed, count, y);
}
#endif

constexpr simd::Variants<ListedFn> kListed{listed_portable, VELKOR_X86_ONLY(listed_avx2),
                                           VELKOR_X86_ONLY(listed_avx512)};

/// Column sums for K vectors V of rows, the accumulators held in registers.
/// With `BiasFirst` the accumulators start at the bias, else at +0 with the
/// bias added after the columns.
template <class V, int K, bool BiasFirst>
__attribute__((always_inline)) inline void column_sum_block(const float* columns, size_t stride,
                                                            const size_t* positions, size_t count,
                                                            const float* bias, float* y) {
  constexpr size_t kLanes = simd::kLanes<V>;
  V acc[K];
#pragma GCC unroll 16
  // With an empty position list this start value decides the result. A bias of −0 stays −0 when it
  // comes first, but becomes +0 when it is added to the +0 start.
  for (int k = 0; k < K; ++k) acc[k] = BiasFirst ? load<V>(bias + kLanes * k) : V{};
  for (size_t i = 0; i < count; ++i) {
    const float* column = columns + positions[i] * stride;
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) acc[k] += load<V>(column + kLanes * k);
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) store(y + kLanes * k, BiasFirst ? acc[k] : acc[k] + load<V>(bias + kLanes * k));
}

/// The rows from `first` (a multiple of 8) on: blocks of 64, then 8 at a time.
template <bool BiasFirst>
__attribute__((always_inline)) inline void column_sums_by_8(size_t first, const float* columns, size_t stride,
                                                            const size_t* positions, size_t count,
                                                            const float* bias, float* y) {
  using simd::Vec8;
  size_t row = first;
  for (; row + 64 <= stride; row += 64)
    column_sum_block<Vec8, 8, BiasFirst>(columns + row, stride, positions, count, bias + row, y + row);
  for (; row < stride; row += 8)
    column_sum_block<Vec8, 1, BiasFirst>(columns + row, stride, positions, count, bias + row, y + row);
}

using ColumnSumsFn = void (*)(const float*, size_t, const size_t*, size_t, const float*, bool, float*);

// Turns the runtime flag into a template argument once, so the choice of order costs nothing
// inside the row and column loops.
void column_sums_portable(const float* columns, size_t stride, const size_t* positions, size_t count,
                          const float* bias, bool bias_first, float* y) {
  if (bias_first) {
    column_sums_by_8<true>(0, columns, stride, positions, count, bias, y);
  } else {
    column_sums_by_8<false>(0, columns, stride, positions, count, bias, y);
  }
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void column_sums_avx2(const float* columns, size_t stride, const size_t* positions, size_t count,
                                  const float* bias, bool bias_first, float* y) {
  if (bias_first) {
    column_sums_by_8<true>(0, columns, stride, positions, count, bias, y);
  } else {
    column_sums_by_8<false>(0, columns, stride, positions, count, bias, y);
  }
}

/// AVX-512: 256 rows in sixteen registers, so the 512 rows of the Pauli and
/// permutation networks' first layer take two passes over the positions.
template <bool BiasFirst>
VELKOR_AVX512 void column_sums_avx512_in_order(const float* columns, size_t stride, const size_t* positions,
                                               size_t count, const float* bias, float* y) {
  using simd::Vec16;
  size_t row = 0;
  for (; row + 256 <= stride; row += 256)
    column_sum_block<Vec16, 16, BiasFirst>(columns + row, stride, positions, count, bias + row, y + row);
  for (; row + 64 <= stride; row += 64)
    column_sum_block<Vec16, 4, BiasFirst>(columns + row, stride, positions, count, bias + row, y + row);
  column_sums_by_8<BiasFirst>(row, columns, stride, positions, count, bias, y);
}

VELKOR_AVX512 void column_sums_avx512(const float* columns, size_t stride, const size_t* positions, size_t count,
                                      const float* bias, bool bias_first, float* y) {
  if (bias_first) {
    column_sums_avx512_in_order<true>(columns, stride, positions, count, bias, y);
  } else {
    column_sums_avx512_in_order<false>(columns, stride, positions, count, bias, y);
  }
}
#endif

constexpr simd::Variants<ColumnSumsFn> kColumnSums{column_sums_portable, VELKOR_X86_ONLY(column_sums_avx2),
                                                   VELKOR_X86_ONLY(column_sums_avx512)};

/// Writes the indices c < `in` with x[c] not zero (NaN included) to `nonzero`
/// in increasing order and returns their count.
using NonzeroFn = size_t (*)(const float*, size_t, size_t*);

// Stores every index and advances only past those to keep, so there is no branch to mispredict.
// For x = {0, 3, 0, NaN} slot 0 gets 0, then 1; slot 1 gets 2, then 3; the result is {1, 3} with
// count 2. Since `count` <= c, `in` slots are enough.
size_t nonzero_portable(const float* x, size_t in, size_t* nonzero) {
  size_t count = 0;
  for (size_t c = 0; c < in; ++c) {
    nonzero[count] = c;
    count += x[c] != 0.0f;
  }
  return count;
}

#if VELKOR_SIMD_X86
/// Sixteen inputs at a time, their indices packed by register compresses of
/// eight; each full store at `count` ends by c + 16 <= in, inside the buffer.
VELKOR_AVX512 size_t nonzero_avx512(const float* x, size_t in, size_t* nonzero) {
  size_t count = 0, c = 0;
  const __m512i eight = _mm512_set1_epi64(8);
  __m512i index = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  for (; c + 16 <= in; c += 16) {
    // The unordered comparison is true for NaN, as the scalar `!=` is, so both variants list the
    // same inputs.
    const __mmask16 kept = _mm512_cmp_ps_mask(_mm512_loadu_ps(x + c), _mm512_setzero_ps(), _CMP_NEQ_UQ);
    const auto low = static_cast<__mmask8>(kept), high = static_cast<__mmask8>(kept >> 8);
    // The compress moves the kept indices to the front and fills up with zeros. If `index` holds
    // 16 to 23 and inputs 17 and 20 are not zero, it stores 17, 20 and six zeros; `count` grows by
    // 2, so the next store overwrites the zeros or they stay beyond the returned count.
    _mm512_storeu_si512(nonzero + count, _mm512_maskz_compress_epi64(low, index));
    count += static_cast<size_t>(__builtin_popcount(low));
    index = _mm512_add_epi64(index, eight);
    _mm512_storeu_si512(nonzero + count, _mm512_maskz_compress_epi64(high, index));
    count += static_cast<size_t>(__builtin_popcount(high));
    index = _mm512_add_epi64(index, eight);
  }
  // The last `in` mod 16 inputs go one at a time, since a full load or store could pass the end of
  // the buffers.
  for (; c < in; ++c) {
    nonzero[count] = c;
    count += x[c] != 0.0f;
  }
  return count;
}
#endif

constexpr simd::Variants<NonzeroFn> kNonzero{nonzero_portable, nullptr, VELKOR_X86_ONLY(nonzero_avx512)};

}  // namespace

// Gives the product for an input that is 1 at `positions` and 0 elsewhere, without multiplying; a
// position listed twice is added twice. The order matters for rounding: with bias 1 and column
// values 1e8 and −1e8, bias first gives 0, because 1 is lost in 1e8, and bias last gives 1.
void sum_columns_into(const LinearLayer& layer, std::span<const size_t> positions, float* y, BiasOrder order) {
  // The kernels turn a position straight into a column address, so each one is checked before any
  // is used.
  for (size_t p : positions) require(p < layer.in(), "active input position beyond the network's input width");
  require(layer.bias_size() == layer.out(), "dense layer bias length differs from its row count");
  static const ColumnSumsFn column_sums = kColumnSums.best();
  column_sums(layer.column(0), layer.stride(), positions.data(), positions.size(), layer.padded_bias(),
              order == BiasOrder::First, y);
}

// Transposes the row-major weights into padded columns. The bias length is not checked here but at
// each evaluation.
LinearLayer::LinearLayer(size_t out, size_t in, std::span<const float> row_major_weights, std::vector<float> bias)
    : out_(out), in_(in), stride_(padded_rows(out)), bias_(std::move(bias)) {
  require(out > 0 && in > 0, "a dense layer needs at least one row and one column");
  require(row_major_weights.size() == out * in, "dense layer weights disagree with its shape");
  columns_.assign(stride_ * in_, 0.0f);
  for (size_t r = 0; r < out_; ++r) {
    // With 3 inputs and a stride of 8, the weight of row 1, column 2 moves from index 1·3 + 2 = 5
    // to 2·8 + 1 = 17.
    for (size_t c = 0; c < in_; ++c) columns_[c * stride_ + r] = row_major_weights[r * in_ + c];
  }
  // An infinite or NaN weight times a zero input is NaN, which skipping that input would lose;
  // `forward_nonzero_into` reads this flag to avoid that.
  finite_ = std::all_of(row_major_weights.begin(), row_major_weights.end(), [](float w) { return std::isfinite(w); });
  pad_bias();
}

// The kernels read the padded copy, so it has to be rebuilt whenever `bias_` changes.
void LinearLayer::set_bias(std::vector<float> bias) {
  bias_ = std::move(bias);
  pad_bias();
}

void LinearLayer::pad_bias() {
  padded_bias_.assign(stride_, 0.0f);
  // Both bounds are needed because a bias of the wrong length can reach this point. It is stored
  // as given, and the length checks of the forward functions then reject it.
  for (size_t r = 0; r < out_ && r < bias_.size(); ++r) padded_bias_[r] = bias_[r];
}

// `y` must not overlap `x`: later row blocks read `x` again after earlier ones have written their
// results.
void LinearLayer::forward_into(std::span<const float> x, float* y) const {
  require(x.size() == in_, "dense layer input length differs from its column count");
  require(bias_.size() == out_, "dense layer bias length differs from its row count");
  static const DenseFn dense = kDense.best();
  dense(columns_.data(), stride_, x.data(), in_, padded_bias_.data(), y);
}

void LinearLayer::forward_nonzero_into(std::span<const float> x, float* y, size_t* nonzero) const {
  require(x.size() == in_, "dense layer input length differs from its column count");
  require(bias_.size() == out_, "dense layer bias length differs from its row count");
  // Leaves `nonzero` untouched and already includes the bias, so `finish_nonzero_sum` must not
  // follow.
  if (!finite_) return forward_into(x, y);
  const size_t count = list_nonzero(x, nonzero);
  static const ListedFn listed = kListed.best();
  listed(columns_.data(), stride_, x.data(), nonzero, count, y);
  finish_nonzero_sum(x, y);
}

// Expects the bare listed sums in `y`, and the same `x` that produced them. Skipping zero inputs
// cannot change a sum that is not zero, so only zero sums need work. Their sign shows in the
// output only where the bias is −0: weights {−1, −2, −3} with x = {0, 0, 0} give three −0
// products, hence −0, and adding a −0 bias keeps it.
void LinearLayer::finish_nonzero_sum(std::span<const float> x, float* y) const {
  // Where the sum is zero the skipped ±0 products decide its sign. In the
  // ordered sum a zero stays −0 only while every product is −0 (any other
  // product leaves −0 for good), so the row's first product that is not −0,
  // most often its first, settles it: +0.
  for (size_t r = 0; r < out_; ++r) {
    // NaN also compares unequal to zero and is left as it is.
    if (y[r] != 0.0f) continue;
    bool negative = true;
    for (size_t c = 0; c < in_ && negative; ++c) {
      const float product = columns_[c * stride_ + r] * x[c];
      negative = product == 0.0f && std::signbit(product);
    }
    y[r] = negative ? -0.0f : 0.0f;
  }
  // Runs over the padding too, unlike the sign loop: the padding's bias is +0, which turns a zero
  // of either sign into +0, as in the dense path.
  for (size_t r = 0; r < stride_; ++r) y[r] += padded_bias_[r];
}

// `nonzero` needs `x.size()` slots however few inputs are non-zero, because the scans also write
// slots beyond the count they return.
size_t list_nonzero(std::span<const float> x, size_t* nonzero) {
  static const NonzeroFn find_nonzero = kNonzero.best();
  return find_nonzero(x.data(), x.size(), nonzero);
}

std::vector<float> LinearLayer::forward(std::span<const float> x) const {
  // The kernels write whole vectors, so the buffer starts at the padded length and is cut to the
  // real rows afterwards.
  std::vector<float> y(stride_);
  forward_into(x, y.data());
  y.resize(out_);
  return y;
}

// A wrong dtype or rank comes back as an `Error`, whereas an empty weight shape or a weight count
// that disagrees with it fails a precondition, here or in the constructor. The bias length is not
// compared with the row count, so a mismatch surfaces at the first evaluation.
Result<LinearLayer> from_tensor(const Tensor& weight, const Tensor& bias) {
  if (weight.dtype != "F32") return Error{"weight tensor is " + weight.dtype + ", expected F32"};
  if (weight.shape.size() != 2) return Error{"weight tensor has rank " + std::to_string(weight.shape.size()) + ", expected 2"};
  if (bias.dtype != "F32") return Error{"bias tensor is " + bias.dtype + ", expected F32"};
  if (bias.shape.size() != 1) return Error{"bias tensor has rank " + std::to_string(bias.shape.size()) + ", expected 1"};
  require(weight.shape[0] > 0, "weight tensor has no rows");
  std::vector<float> w = weight.to_floats();
  return LinearLayer(weight.shape[0], weight.shape[1], w, bias.to_floats());
}

}  // namespace velkor
