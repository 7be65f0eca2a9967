#pragma once
/// Dense layers of the policy networks, evaluated one observation at a time in
/// float32 with a fixed order of accumulation: columns in increasing order,
/// every product rounded before it is added, the bias last. The weights are
/// stored column by column, each column padded to whole vector widths, so the
/// product streams contiguous memory and vectorises across rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "models/activation.h"
#include "models/aligned.h"
#include "models/safetensors.h"

namespace velkor {

/// Rows are stored in groups of this many floats.
inline constexpr size_t kRowGroup = 8;

/// The smallest multiple of `kRowGroup` not below `rows`.
constexpr size_t padded_rows(size_t rows) { return (rows + kRowGroup - 1) / kRowGroup * kRowGroup; }

/// y = W·x + b for an `out`×`in` matrix W.
class LinearLayer {
 public:
  LinearLayer() = default;
  /// Builds from row-major weights (`out` rows of `in`) and a bias. The bias
  /// length is not checked here; `forward` requires it to equal `out`.
  LinearLayer(size_t out, size_t in, std::span<const float> row_major_weights, std::vector<float> bias);

  size_t out() const { return out_; }
  size_t in() const { return in_; }
  size_t bias_size() const { return bias_.size(); }
  float weight(size_t row, size_t col) const { return columns_[col * stride_ + row]; }
  float bias(size_t row) const { return bias_[row]; }
  /// Column `col`: `padded_rows(out)` floats, the rows beyond `out` zero.
  const float* column(size_t col) const { return columns_.data() + col * stride_; }
  /// The bias padded with zeros to `stride()` floats.
  const float* padded_bias() const { return padded_bias_.data(); }
  size_t stride() const { return stride_; }

  /// Replaces the bias (same rules as the constructor's bias argument).
  void set_bias(std::vector<float> bias);

  /// Writes W·x + b into y[0 .. padded_rows(out)); x has `in` floats. Rows past
  /// `out` come out as zero. Allocates nothing.
  void forward_into(std::span<const float> x, float* y) const;

  /// `forward_into` bit for bit, reading only the columns whose input is not
  /// zero (their indices go to `nonzero`, which has room for `in()` of them):
  /// for inputs that are mostly zero, such as a ReLU's output. A zero input's
  /// product is ±0 when its weight is finite, and adding ±0 changes a sum only
  /// when the sum is itself zero; so a row that comes out zero takes the sign
  /// of zero that the full sum would give, and a layer with an infinite or NaN
  /// weight (∞·0 is NaN) takes the full product throughout. Allocates nothing.
  void forward_nonzero_into(std::span<const float> x, float* y, size_t* nonzero) const;

  /// Whether every weight is finite, so that zero inputs may be skipped.
  bool finite() const { return finite_; }
  /// Completes a sum over x's non-zero inputs only (started at +0, no bias)
  /// into `forward_into`'s result: a row that came out zero takes the sign the
  /// full sum gives it, then the padded bias is added. Allocates nothing.
  void finish_nonzero_sum(std::span<const float> x, float* y) const;

  /// Allocating convenience form of `forward_into`; returns `out` floats.
  std::vector<float> forward(std::span<const float> x) const;

 private:
  /// `padded_bias_` from `bias_`: `stride_` floats, zero past `out_`.
  void pad_bias();

  size_t out_ = 0;
  size_t in_ = 0;
  size_t stride_ = 0;
  bool finite_ = true;  // every weight finite: zero inputs may be skipped
  AlignedFloats columns_;
  std::vector<float> bias_;
  AlignedFloats padded_bias_;
};

/// Writes the indices c with x[c] not zero (NaN included) to `nonzero` in
/// increasing order, which has room for x.size() of them; returns their count.
size_t list_nonzero(std::span<const float> x, size_t* nonzero);

/// A layer from its safetensors weight (rank 2, float32) and bias (rank 1, float32).
Result<LinearLayer> from_tensor(const Tensor& weight, const Tensor& bias);

/// Where the bias enters a sum of columns: after the columns (the permutation
/// policies) or as the starting value (the Pauli-network policies).
enum class BiasOrder { Last, First };

/// The first layer of a network whose 0/1 input is 1 exactly at `positions`,
/// over the layer's padded rows, each element summed in float32 in the order of
/// `positions`. With `BiasOrder::Last`, y = (0 + column p₀ + column p₁ + …) +
/// padded bias; with `BiasOrder::First`, y = ((padded bias + column p₀) +
/// column p₁) + …. Positions must be below `in()`; y holds `stride()` floats.
void sum_columns_into(const LinearLayer& layer, std::span<const size_t> positions, float* y,
                      BiasOrder order = BiasOrder::Last);

}  // namespace velkor
