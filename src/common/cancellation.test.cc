#include "common/cancellation.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/test.h"

using namespace velkor;
using namespace std::chrono_literals;

TEST(cancellation_asks_its_callback_at_most_once_per_interval) {
  int asked = 0;
  Cancellation c([&] { return ++asked == 3; }, 2ms);
  EXPECT(!c.poll());  // the first interval has not passed
  EXPECT_EQ(asked, 0);
  const auto start = Cancellation::Clock::now();
  const auto until = start + 10s;  // only a guard against a hang
  int polls = 0;
  while (!c.poll() && Cancellation::Clock::now() < until) ++polls;
  EXPECT(c.stop_requested());
  EXPECT_EQ(asked, 3);
  EXPECT(Cancellation::Clock::now() - start >= 4ms);  // three asks in the loop, an interval apart
  EXPECT(polls > 3);  // most polls only read the clock
  EXPECT(c.poll());   // a stop stays requested, without asking again
  EXPECT_EQ(asked, 3);
}

TEST(cancellation_without_callback_stops_only_on_request) {
  Cancellation c;
  EXPECT(!c.poll_now());
  EXPECT(!c.poll());
  c.request_stop();
  EXPECT(c.poll());
  EXPECT(!never_cancelled().poll_now());
}

TEST(checkpoint_polls_every_nth_step_and_then_stops_the_loop) {
  int asked = 0;
  Cancellation c([&] { return ++asked >= 2; }, 0ns);
  Checkpoint checkpoint(c, 100);
  uint64_t steps = 0;
  while (!checkpoint.cancelled()) ++steps;
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(steps, 199u);  // the 100th and 200th calls polled
}

TEST(wait_polling_returns_when_done_or_cancelled_and_wakes_waiting_workers) {
  // Done before any stop: true.
  {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    Cancellation c([] { return false; }, 1ms);
    std::thread worker([&] {
      std::this_thread::sleep_for(5ms);
      std::lock_guard<std::mutex> lock(m);
      finished = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT(c.wait_polling(cv, lock, [&] { return finished; }));
    lock.unlock();
    worker.join();
    EXPECT(!c.stop_requested());
  }
  // A stop from the callback: false within about one interval, the flag is
  // set, and workers blocked on the same condition variable wake up.
  {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> want_stop{false};
    Cancellation c([&] { return want_stop.load(); }, 2ms);
    std::vector<std::thread> workers;
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return c.stop_requested(); });  // untimed: only the notification wakes it
        ++woken;
      });
    }
    std::thread stopper([&] {
      std::this_thread::sleep_for(10ms);
      want_stop = true;
    });
    std::unique_lock<std::mutex> lock(m);
    const auto start = Cancellation::Clock::now();
    EXPECT(!c.wait_polling(cv, lock, [] { return false; }));
    const auto waited = Cancellation::Clock::now() - start;
    lock.unlock();
    for (std::thread& t : workers) t.join();
    stopper.join();
    EXPECT(c.stop_requested());
    EXPECT_EQ(woken.load(), 4);
    EXPECT(waited < 2s);  // generous: the machine is shared; the bound that matters is "not forever"
  }
}

TEST(wait_polling_does_not_hold_the_lock_while_the_callback_runs) {
  std::mutex m;
  std::condition_variable cv;
  bool lock_was_free = false;
  std::unique_lock<std::mutex> lock(m, std::defer_lock);
  Cancellation c(
      [&] {
        lock_was_free = !lock.owns_lock();
        return true;
      },
      0ns);
  lock.lock();
  EXPECT(!c.wait_polling(cv, lock, [] { return false; }));
  EXPECT(lock.owns_lock());
  EXPECT(lock_was_free);
}

TEST(wait_polling_notices_a_stop_across_many_short_waits) {
  // Work that is always done by the time the wait begins, as for one quick
  // pass after another: the waits must still poll, or Ctrl-C goes unheard.
  std::mutex m;
  std::condition_variable cv;
  int asked = 0;
  Cancellation c([&] { return ++asked >= 1; }, 1ms);
  const auto until = Cancellation::Clock::now() + 2s;
  bool stopped = false;
  while (!stopped && Cancellation::Clock::now() < until) {
    std::unique_lock<std::mutex> lock(m);
    stopped = !c.wait_polling(cv, lock, [] { return true; });
  }
  EXPECT(stopped);
  EXPECT_EQ(asked, 1);
}
