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

/// Runs `num_runs` attempts of `Search`, up to `lanes` (≥ 1) at a time.
/// `Search` supplies the attempt state and the steps:
///
///     struct Lane;                  one attempt's state (default-constructible)
///     using Value, Score;           the result and what a run minimises
///     void begin(Lane&);            starts an attempt from the input
///     LaneState check(Lane&, const Score& bound);
///                                   Finished: the lane holds a result, `value`
///                                   and `score` read it; Dropped: the attempt
///                                   failed or can no longer score below `bound`
///     Value& value(Lane&); Score score(const Lane&);
///     void observe(Lane&, size_t slot, Rng&);   writes the lane's observation to `slot`
///     Logits evaluate(size_t count);            the network on slots 0 .. count − 1, any type
///     void step(Lane&, size_t slot, const Logits&, Rng&);   chooses and applies one gate
///
/// `bound()` gives the score an attempt must still be able to beat, and
/// `ended(attempt, lane, state)` hears of each attempt (numbered from 0) as it
/// ends, Finished or Dropped, in the order they end. Each lane draws from the
/// one generator in turn, in lane order within a step. Returns false, with
/// attempts left unfinished, when `checkpoint` says stop.
template <class Search, class Bound, class Ended>
bool run_lockstep(Search& search, uint64_t num_runs, size_t lanes, Rng& rng, Checkpoint& checkpoint, Bound&& bound,
                  Ended&& ended) {
  using Lane = typename Search::Lane;
  std::vector<Lane> pool(std::min<uint64_t>(num_runs, lanes));
  std::vector<uint64_t> attempt(pool.size());  // the attempt each lane runs
  std::vector<bool> running(pool.size());
  std::vector<size_t> slots(pool.size());      // lane of each observation slot of a step
  uint64_t next = 0;
  auto begin = [&](size_t l) {
    running[l] = next < num_runs;
    if (!running[l]) return;
    attempt[l] = next++;
    search.begin(pool[l]);
  };
  auto settled = [&](size_t l) {
    const LaneState state = search.check(pool[l], bound());
    if (state == LaneState::Running) return false;
    ended(attempt[l], pool[l], state);
    return true;
  };
  for (size_t l = 0; l < pool.size(); ++l) begin(l);
  for (;;) {
    if (checkpoint.cancelled()) return false;
    size_t count = 0;
    for (size_t l = 0; l < pool.size(); ++l) {
      while (running[l] && settled(l)) begin(l);
      if (!running[l]) continue;
      search.observe(pool[l], count, rng);
      slots[count++] = l;
    }
    if (count == 0) return true;
    const auto logits = search.evaluate(count);
    for (size_t s = 0; s < count; ++s) search.step(pool[slots[s]], s, logits, rng);
  }
}

/// Every attempt of `Search` in lockstep, none cut short (`unbounded`: a score
/// nothing reaches): `ended(attempt, value)` hears of each as it ends, with a
/// pointer to its result, or null when it failed. False when `checkpoint` says stop.
template <class Search, class Ended>
bool each_in_lockstep(Search& search, uint64_t num_runs, Rng& rng, Checkpoint& checkpoint,
                      const typename Search::Score& unbounded, Ended&& ended) {
  return run_lockstep(
      search, num_runs, kRunLanes, rng, checkpoint, [&] { return unbounded; },
      [&](uint64_t attempt, typename Search::Lane& lane, LaneState state) {
        ended(attempt, state == LaneState::Finished ? &search.value(lane) : nullptr);
      });
}

/// The best of a run's attempts in lockstep: the least score below `bound`,
/// the earliest attempt among equals; an attempt is dropped once it cannot
/// beat the best so far.
template <class Search>
class Lockstep {
 public:
  using Value = typename Search::Value;
  using Score = typename Search::Score;

  Lockstep(Search& search, uint64_t num_runs, size_t lanes, Score bound)
      : search_(search), runs_(num_runs), lanes_(lanes), best_({bound, 0}) {}

  /// Runs every attempt; false when `checkpoint` says stop.
  bool operator()(Rng& rng, Checkpoint& checkpoint) {
    return run_lockstep(
        search_, runs_, lanes_, rng, checkpoint, [&] { return best_.score().first; },
        [&](uint64_t attempt, typename Search::Lane& lane, LaneState state) {
          if (state == LaneState::Finished) best_.offer(search_.value(lane), {search_.score(lane), attempt});
        });
  }

  /// Whether no attempt finished with a score below the bound.
  bool empty() const { return best_.empty(); }
  /// The kept result; there must be one.
  Value take() { return best_.take(); }

 private:
  Search& search_;
  uint64_t runs_;
  size_t lanes_;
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
