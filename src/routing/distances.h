#pragma once
/// The caller's distance matrix between physical qubits, stored flat so that a
/// lookup is one multiply-add away.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/precondition.h"

namespace velkor {

/// A square matrix of 32-bit signed distances, row-major.
class DistanceMatrix {
 public:
  DistanceMatrix() = default;

  /// The largest square block that every row covers: size = min(row count,
  /// shortest row length); longer rows are cut to that size.
  /// At most `limit` rows and columns are kept (the device needs no more).
  explicit DistanceMatrix(const std::vector<std::vector<int32_t>>& rows, size_t limit = SIZE_MAX) {
    size_t size = std::min(rows.size(), limit);
    for (size_t r = 0; r < size; ++r) size = std::min(size, rows[r].size());
    size_ = size;
    values_.resize(size * size);
    for (size_t r = 0; r < size; ++r) {
      for (size_t c = 0; c < size; ++c) values_[r * size + c] = rows[r][c];
    }
    find_largest();
  }

  /// A `size` × `size` matrix from row-major values.
  DistanceMatrix(size_t size, std::vector<int32_t> values) : size_(size), values_(std::move(values)) {
    require(values_.size() == size * size, "distance values do not form a square matrix");
    find_largest();
  }

  size_t size() const { return size_; }
  int32_t at(uint64_t p, uint64_t q) const { return values_[p * size_ + q]; }
  const int32_t* row(uint64_t p) const { return values_.data() + p * size_; }
  /// The largest magnitude of any entry (bounds every score term).
  uint64_t largest_magnitude() const { return largest_; }

 private:
  void find_largest() {
    largest_ = 0;
    for (int32_t v : values_) largest_ = std::max<uint64_t>(largest_, v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v));
  }

  size_t size_ = 0;
  std::vector<int32_t> values_;
  uint64_t largest_ = 0;
};

}  // namespace velkor
