#pragma once
/// Best-of-N attempts of a synthesis `run`, several at a time in lockstep: each
/// step evaluates the policy once for all running attempts, so a network's
/// weights are read once per step rather than once per attempt (the wider
/// networks no longer fit a core's cache, and one observation at a time is
/// limited by memory traffic, not arithmetic). An attempt that ends frees its
/// lane for the next one. Among equal scores the earliest attempt wins, as when
/// the attempts run one after another; with one lane they do exactly that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/best_of.h"
#include "common/cancellation.h"
#include "common/rng.h"

namespace velkor {

/// Attempts of a `run` that step together, sharing one network evaluation.
inline constexpr size_t kRunLanes = 8;

/// Where an attempt stands before its next step.
enum class LaneState { Running, Finished, Dropped };

/// Runs the attempts of `Search`, which supplies the attempt state and the steps:
///
///     struct Lane;                  one attempt's state (default-constructible)
///     using Value, Score;           the result and what `run` minimises
///     void begin(Lane&);            starts an attempt from the input
///     LaneState check(Lane&, const Score& best);
///                                   Finished: the lane holds a result, `value`
///                                   and `score` read it; Dropped: the attempt
///                                   failed or can no longer score below `best`
///     Value& value(Lane&); Score score(const Lane&);
///     void observe(Lane&, size_t slot, Rng&);   writes the lane's observation to `slot`
///     Logits evaluate(size_t count);            the network on slots 0 .. count − 1, any type
///     void step(Lane&, size_t slot, const Logits&, Rng&);   chooses and applies one gate
///
/// Each lane draws from the one generator in turn, in lane order within a step.
template <class Search>
class Lockstep {
 public:
  using Lane = typename Search::Lane;
  using Value = typename Search::Value;
  using Score = typename Search::Score;

  /// `bound`: a score no kept result reaches. At most `lanes` (≥ 1) attempts at a time.
  Lockstep(Search& search, uint64_t num_runs, size_t lanes, Score bound)
      : search_(search), runs_(num_runs), lanes_(std::min<uint64_t>(num_runs, lanes)), slots_(lanes_.size()),
        running_(lanes_.size()), attempt_(lanes_.size()), best_({bound, 0}) {}

  /// Runs every attempt; false, with attempts left unfinished, when `checkpoint` says stop.
  bool operator()(Rng& rng, Checkpoint& checkpoint) {
    for (size_t l = 0; l < lanes_.size(); ++l) begin(l);
    for (;;) {
      if (checkpoint.cancelled()) return false;
      size_t count = 0;
      for (size_t l = 0; l < lanes_.size(); ++l) {
        while (running_[l] && settled(l)) begin(l);
        if (!running_[l]) continue;
        search_.observe(lanes_[l], count, rng);
        slots_[count++] = l;
      }
      if (count == 0) return true;
      const auto logits = search_.evaluate(count);
      for (size_t s = 0; s < count; ++s) search_.step(lanes_[slots_[s]], s, logits, rng);
    }
  }

  /// Whether no attempt finished with a score below the bound.
  bool empty() const { return best_.empty(); }
  /// The kept result; there must be one.
  Value take() { return best_.take(); }

 private:
  /// Starts the next attempt in lane `l`, or leaves the lane idle when none is left.
  void begin(size_t l) {
    running_[l] = next_ < runs_;
    if (!running_[l]) return;
    attempt_[l] = next_++;
    search_.begin(lanes_[l]);
  }

  /// Whether lane `l`'s attempt has ended; a finished result is offered first.
  bool settled(size_t l) {
    Lane& lane = lanes_[l];
    switch (search_.check(lane, best_.score().first)) {
      case LaneState::Running: return false;
      case LaneState::Finished: best_.offer(search_.value(lane), {search_.score(lane), attempt_[l]}); return true;
      case LaneState::Dropped: return true;
    }
    return true;
  }

  Search& search_;
  uint64_t runs_, next_ = 0;
  std::vector<Lane> lanes_;
  std::vector<size_t> slots_;  // lane of each observation slot of a step
  std::vector<bool> running_;
  std::vector<uint64_t> attempt_;  // the attempt each lane runs, counted from 0
  BestOf<Value, std::pair<Score, uint64_t>> best_;
};

/// One attempt of `Search` in `lane`, alone: its state once it is no longer
/// Running (`best` as for `check`), or nothing when `checkpoint` says stop.
/// The same tests, draws and steps as in a lane of `Lockstep`.
template <class Search>
std::optional<LaneState> run_alone(Search& search, typename Search::Lane& lane, const typename Search::Score& best,
                                   Rng& rng, Checkpoint& checkpoint) {
  search.begin(lane);
  for (;;) {
    const LaneState state = search.check(lane, best);
    if (state != LaneState::Running) return state;
    if (checkpoint.cancelled()) return std::nullopt;
    search.observe(lane, 0, rng);
    search.step(lane, 0, search.evaluate(1), rng);
  }
}

}  // namespace velkor
