#pragma once
/// Stopping long calls early. A `Cancellation` is one call's stop flag plus an
/// optional poll callback that asks the caller whether to stop (the Python
/// boundary asks the interpreter whether Ctrl-C was pressed). Only the thread
/// that made the call polls; any thread may read the flag, so worker threads
/// end their loops early once it is set.
///
/// A single-threaded loop calls a `Checkpoint` every step (a counter; now and
/// then a clock read; rarely the callback). A calling thread that waits for
/// workers waits with `wait_polling`, which polls between timed waits and
/// wakes the workers' own waits when it sets the flag. A cancelled call
/// returns `cancelled_error()`; the boundary replaces it with the pending
/// exception that made the callback return true.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/result.h"

namespace velkor {

/// The message of the error value a cancelled call returns.
inline constexpr const char* kCancelledMessage = "The call was cancelled";

/// The error value a cancelled call returns.
inline Error cancelled_error() { return Error{kCancelledMessage}; }

/// One call's stop request, shared by the calling thread and its workers.
class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;
  /// Called on the calling thread; returns true when the caller wants to stop.
  using Poll = std::function<bool()>;

  /// The shortest time between two calls of the poll callback by default: a
  /// pending stop is noticed within about this long, and the callback's own
  /// cost (a signal check) stays far below the work in between.
  static constexpr std::chrono::milliseconds kDefaultInterval{10};

  /// A cancellation that only stops through `request_stop`.
  Cancellation() = default;

  /// A cancellation that also asks `poll` at most once per `interval`.
  explicit Cancellation(Poll poll, std::chrono::nanoseconds interval = kDefaultInterval);

  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  /// Any thread: true once a stop was requested. One relaxed atomic load, cheap
  /// enough for every step of a worker's loop.
  bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }

  /// Any thread: requests a stop. It wakes no waiting thread by itself: a
  /// caller waiting in `wait_polling` sees it within one interval.
  void request_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }

  /// Calling thread only: if the interval has passed since the last poll, asks
  /// the callback and requests a stop when it says so. Returns `stop_requested()`.
  /// Costs one clock read when the interval has not passed.
  bool poll();

  /// Calling thread only: asks the callback now, whatever the interval.
  bool poll_now();

  /// Calling thread only: waits on `wake` under `lock` until `done()` holds or
  /// a stop is requested, polling at each interval and once more at the end,
  /// with the lock released (the callback may run arbitrary code). Returns true
  /// when `done()` held and no stop was requested, false on a stop (then the
  /// work may or may not be done). Workers that wait on the same condition
  /// variable should include `stop_requested()` in their own predicate: a stop
  /// found here is announced with `notify_all` under the lock, so no waiter
  /// misses it.
  template <class Done>
  bool wait_polling(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Done&& done);

  /// The interval between polls.
  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  std::atomic<bool> stop_{false};
  Poll poll_;
  std::chrono::nanoseconds interval_{kDefaultInterval};
  Clock::time_point next_poll_{};  // the earliest instant the callback is asked again
};

/// For single-threaded loops: `if (checkpoint.cancelled()) return cancelled_error();`
/// once per step. Only every `every`-th call reads the clock, so a step may be
/// as short as a few nanoseconds; choose `every` so that `every` steps take well
/// under the poll interval.
class Checkpoint {
 public:
  explicit Checkpoint(Cancellation& cancellation, uint32_t every = 256)
      : cancellation_(cancellation), every_(every == 0 ? 1 : every), countdown_(every_) {}

  /// True once the call should stop.
  bool cancelled() {
    if (--countdown_ != 0) [[likely]] {
      return false;
    }
    countdown_ = every_;
    return cancellation_.poll();
  }

 private:
  Cancellation& cancellation_;
  uint32_t every_;
  uint32_t countdown_;
};

/// A cancellation that never stops, for callers without a way to interrupt.
Cancellation& never_cancelled();

template <class Done>
bool Cancellation::wait_polling(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Done&& done) {
  while (true) {
    wake.wait_for(lock, interval_, [&] { return done() || stop_requested(); });
    // Polled even when the work is done: a caller that waits many times for
    // short work (one pass after another) must still notice a stop.
    if (!stop_requested()) {
      lock.unlock();
      poll();
      lock.lock();
    }
    if (stop_requested()) {
      wake.notify_all();  // under the lock: a worker between its test and its wait still hears it
      return false;
    }
    if (done()) return true;
  }
}

}  // namespace velkor
