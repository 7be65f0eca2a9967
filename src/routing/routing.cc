#include "routing/routing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/precondition.h"
#include "routing/env.h"
#include "routing/search.h"

namespace velkor {

RoutedResult RoutedResult::start_value(uint64_t n) {
  return RoutedResult{{}, Layout::identity(n), {UINT64_MAX}};
}

bool metric_less(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool ranks_before(const std::vector<uint64_t>& values, uint64_t index, const std::vector<uint64_t>& best_values,
                  uint64_t best_index) {
  if (metric_less(values, best_values)) return true;
  return !metric_less(best_values, values) && index < best_index;
}

RoutedResult Routing::_route(bool absorb, std::span<const Operation> ops, const RoutingInputs& inputs,
                             const SwapPolicy& policy, Rng& rng, uint64_t max_steps) {
  Env env = search::start_environment(absorb, ops, inputs);
  return search::route_from(env, inputs, policy, rng, max_steps);
}

RoutedResult Routing::_route_loop(bool absorb, std::span<const Operation> ops, uint64_t runs,
                                  const RoutingInputs& inputs, const SwapPolicy& policy) {
  // Every run has its own thread, but only as many search at once as there
  // are processors: more would only share the cores while each holds a growing
  // output circuit. A finished run is compared at once and the loser freed,
  // so memory holds the best result plus the runs in progress. The best is the
  // smallest (values, start index) among runs with operations, which is what
  // a scan in start order keeping the first strictly smaller run picks.
  struct Shared {
    std::mutex mutex;
    std::condition_variable turn;
    uint64_t free_slots;
    std::optional<RoutedResult> best;
    uint64_t best_index = 0;
    std::vector<std::optional<std::string>> failures;  // per run: its failure, if any
    uint64_t starts_left = 0;  // runs that have not taken their start environment yet
  };
  if (runs == 0) return RoutedResult::start_value(inputs.num_qubits);
  Shared shared;
  shared.free_slots = std::max<uint64_t>(1, std::thread::hardware_concurrency());
  // Every run starts from the same environment: build it once and copy it.
  // Building it fails exactly when every run would fail the same way.
  std::optional<Env> start;
  shared.starts_left = runs;
  try {
    start.emplace(search::start_environment(absorb, ops, inputs));
  } catch (const std::exception& e) {
    throw PreconditionViolation(std::string("Thread panicked: ") + e.what());
  }
  std::vector<std::thread> threads;
  bool spawn_failed = false;
  try {
    shared.failures.resize(runs);
  } catch (const std::exception&) {
    throw PreconditionViolation("failed to spawn thread");
  }
  for (uint64_t i = 0; i < runs; ++i) {
    try {
      threads.emplace_back([&shared, &start, i, &inputs, &policy] {
        {
          std::unique_lock<std::mutex> lock(shared.mutex);
          shared.turn.wait(lock, [&] { return shared.free_slots > 0; });
          --shared.free_slots;
        }
        std::optional<RoutedResult> result;
        std::optional<std::string> failure;
        try {
          // The last run to start takes the shared environment itself.
          Env env = [&] {
            std::lock_guard<std::mutex> lock(shared.mutex);
            return --shared.starts_left == 0 ? std::move(*start) : Env(*start);
          }();
          result = search::route_from(env, inputs, policy, thread_rng(), kMaxRoutingSteps);
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown failure";
        }
        std::optional<RoutedResult> loser;  // freed outside the lock
        {
          std::lock_guard<std::mutex> lock(shared.mutex);
          ++shared.free_slots;
          if (failure) {
            shared.failures[i] = std::move(failure);
          } else if (!result->ops.empty() &&
                     (!shared.best || ranks_before(result->values, i, shared.best->values, shared.best_index))) {
            loser = std::move(shared.best);
            shared.best = std::move(result);
            shared.best_index = i;
          } else {
            loser = std::move(result);
          }
        }
        shared.turn.notify_one();
      });
    } catch (const std::exception&) {
      spawn_failed = true;
      break;
    }
  }
  // Join everything before reporting anything, in start order.
  for (std::thread& t : threads) t.join();
  if (spawn_failed) throw PreconditionViolation("failed to spawn thread");
  for (size_t i = 0; i < threads.size(); ++i) {
    if (shared.failures[i]) throw PreconditionViolation("Thread panicked: " + *shared.failures[i]);
  }
  RoutedResult best = RoutedResult::start_value(inputs.num_qubits);
  if (shared.best && metric_less(shared.best->values, best.values)) best = std::move(*shared.best);
  return best;
}

RoutedResult CircuitRouting::route(std::span<const Operation> ops, uint64_t runs, const RoutingInputs& inputs,
                                   const SwapPolicy& policy) const {
  return Routing::_route_loop(route_absorbs_initial_swaps, ops, runs, inputs, policy);
}

std::vector<uint64_t> gather(std::span<const uint64_t> indices, std::span<const uint64_t> table) {
  std::vector<uint64_t> out(indices.size());
  for (size_t k = 0; k < indices.size(); ++k) {
    require(indices[k] < table.size(), "layout index outside its table");
    out[k] = table[indices[k]];
  }
  return out;
}

std::vector<uint64_t> inverse(std::span<const uint64_t> v) {
  std::vector<uint64_t> positions(v.size());
  for (size_t k = 0; k < v.size(); ++k) positions[k] = k;
  std::stable_sort(positions.begin(), positions.end(), [&](uint64_t x, uint64_t y) { return v[x] < v[y]; });
  return positions;
}

namespace {

/// Every qubit of `ops` replaced by `map` at that index.
void relabel(std::vector<Operation>& ops, std::span<const uint64_t> map) {
  for (Operation& op : ops) {
    require(op.q0 < map.size() && op.q1 < map.size(), "circuit qubit not covered by the layout");
    require(map[op.q0] <= UINT32_MAX && map[op.q1] <= UINT32_MAX, "operation names a qubit outside the device");
    op.q0 = static_cast<uint32_t>(map[op.q0]);
    op.q1 = static_cast<uint32_t>(map[op.q1]);
  }
}

}  // namespace

RoutedResult CircuitRouting::transpile(std::span<const Operation> ops, uint64_t runs, uint64_t inner_its,
                                       uint64_t its, uint64_t shots, const std::vector<std::vector<uint64_t>>& layout,
                                       const RoutingInputs& inputs, uint64_t max_seconds,
                                       const SwapPolicy& policy) const {
  using Clock = std::chrono::steady_clock;
  const uint64_t n = inputs.num_qubits;
  RoutedResult best = RoutedResult::start_value(n);
  const Clock::time_point start = Clock::now();
  auto out_of_time = [&] {
    const auto now = Clock::now();
    if (now <= start) return false;  // a clock running backwards counts as no time
    const uint64_t elapsed_ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
    const uint64_t whole_seconds = elapsed_ns / 1'000'000'000ULL;
    return whole_seconds > max_seconds || (whole_seconds == max_seconds && elapsed_ns % 1'000'000'000ULL != 0);
  };

  for (uint64_t shot = 0; shot < shots; ++shot) {
    require(shot < layout.size(), "fewer layouts than shots");
    const std::vector<uint64_t>& entry = layout[shot];
    require(entry.size() >= n, "layout entry shorter than num_qubits");
    std::vector<Operation> cur_ops(ops.begin(), ops.end());
    relabel(cur_ops, entry);
    std::vector<uint64_t> cur_perm(entry.begin(), entry.begin() + static_cast<ptrdiff_t>(n));

    for (uint64_t it = 0; it < its && inner_its > 0; ++it) {
      std::vector<Operation> ops_it = cur_ops;
      std::vector<uint64_t> perm_it = cur_perm;
      for (uint64_t pass = 0; pass < inner_its; ++pass) {
        RoutedResult res;
        const bool backward = pass % 2 == 1;
        if (!backward) {
          res = Routing::_route_loop(transpile_absorbs_initial_swaps, ops_it, runs, inputs, policy);
        } else {
          // Route the reversed circuit, then read the result backwards: it runs
          // from where the backward run ended to where it started.
          std::reverse(ops_it.begin(), ops_it.end());
          res = Routing::_route_loop(transpile_absorbs_initial_swaps, ops_it, runs, inputs, policy);
          std::reverse(res.ops.begin(), res.ops.end());
          std::reverse(ops_it.begin(), ops_it.end());
          std::vector<uint64_t> old_initial = std::move(res.layout.initial);
          res.layout.initial = res.layout.log_to_phys;
          res.layout.log_to_phys = inverse(old_initial);
        }
        // M: label -> physical qubit where this pass ended.
        std::vector<uint64_t> moved = inverse(res.layout.phys_to_log);

        if (metric_less(res.values, best.values)) {
          best = std::move(res);
          // A forward pass reports physical -> label; express it as label ->
          // physical like a backward pass, then as physical -> circuit qubit.
          if (!backward) best.layout.initial = inverse(best.layout.initial);
          best.layout.initial = inverse(gather(perm_it, best.layout.initial));
          best.layout.log_to_phys = gather(perm_it, best.layout.log_to_phys);
          cur_ops = ops_it;
          cur_perm = perm_it;
        }
        relabel(ops_it, moved);
        perm_it = gather(perm_it, moved);
        if (out_of_time()) return best;
      }
    }
  }
  return best;
}

}  // namespace velkor
