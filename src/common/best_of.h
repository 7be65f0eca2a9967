#pragma once
/// Best-of-N selection for the synthesis `run` methods: attempts arrive one
/// after another and a result is kept only when its score is strictly smaller,
/// in lexicographic order, than the best so far, so earlier attempts win ties.

#include <utility>

namespace velkor {

/// Keeps the first result of the smallest score. `Score` is ordered by `<`
/// (a tuple or an aggregate with a defaulted `<=>` is lexicographic).
template <class Value, class Score>
class BestOf {
 public:
  /// `bound`: a score that no kept result reaches (the engines start from a
  /// "best" of ten million gates); results scoring at or above it are dropped.
  explicit BestOf(Score bound) : score_(std::move(bound)) {}

  /// Keeps `value` when `score` is strictly below the best so far, swapping it
  /// with the previous best so that the caller can reuse that one's storage.
  /// Returns whether it was kept.
  bool offer(Value& value, const Score& score) {
    if (!(score < score_)) return false;
    score_ = score;
    std::swap(best_, value);
    kept_ = true;
    return true;
  }

  bool empty() const { return !kept_; }
  const Score& score() const { return score_; }
  /// The kept result; the selection must not be empty.
  Value take() { return std::move(best_); }

 private:
  Score score_;
  Value best_{};
  bool kept_ = false;
};

}  // namespace velkor
