#include "common/cancellation.h"

#include <utility>

namespace velkor {

Cancellation::Cancellation(Poll poll, std::chrono::nanoseconds interval)
    : poll_(std::move(poll)), interval_(interval), next_poll_(Clock::now() + interval) {}

bool Cancellation::poll() {
  if (stop_requested()) return true;
  if (!poll_) return false;
  const Clock::time_point now = Clock::now();
  if (now < next_poll_) return false;
  next_poll_ = now + interval_;
  if (poll_()) request_stop();
  return stop_requested();
}

bool Cancellation::poll_now() {
  if (stop_requested()) return true;
  if (!poll_) return false;
  next_poll_ = Clock::now() + interval_;
  if (poll_()) request_stop();
  return stop_requested();
}

Cancellation& never_cancelled() {
  // Without a callback nothing but `request_stop` sets the flag, and nobody
  // holding this shared instance may call it.
  static Cancellation never;
  return never;
}

}  // namespace velkor
