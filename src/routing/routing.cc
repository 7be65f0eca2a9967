#include "routing/routing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/precondition.h"
#include "routing/env.h"
#include "routing/input_checks.h"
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
  std::optional<Env> env = search::start_environment(absorb, ops, inputs);
  return search::route_from(*env, inputs, policy, rng, max_steps);
}

Result<RoutedResult> Routing::_route_loop(bool absorb, std::span<const Operation> ops, uint64_t runs,
                                          const RoutingInputs& inputs, const SwapPolicy& policy,
                                          Cancellation& cancel, uint64_t max_steps) {
  // Only as many runs search at once as there are processors: more would only
  // share the cores while each holds a growing output circuit. So that many
  // workers take run indices in start order until none is left. A finished
  // run is compared at once and the loser freed, so memory holds the best
  // result plus the runs in progress. The best is the smallest (values, start
  // index) among finished runs, which is what a scan in start order keeping
  // the first strictly smaller run picks.
  //
  // The calling thread only waits, polling `cancel`; on a stop the workers
  // end their runs at the next step and take no new ones.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;  // a worker ended, or a stop was found
    uint64_t next_run = 0;            // the next start index to hand out
    uint64_t workers_left = 0;        // workers that have not ended
    std::optional<RoutedResult> best;
    uint64_t best_index = 0;
    std::optional<std::pair<uint64_t, std::string>> failure;  // the earliest failed run and its failure
  };
  if (runs == 0) return RoutedResult::start_value(inputs.num_qubits);
  // Every run starts from the same environment: build it once and copy it.
  // Building it fails exactly when every run would fail the same way.
  std::optional<Env> start;
  try {
    start = search::start_environment(absorb, ops, inputs, cancel);
  } catch (const std::exception& e) {
    throw PreconditionViolation(std::string("Thread panicked: ") + e.what());
  }
  if (!start) return cancelled_error();
  // Nothing left to route after set-up (an empty circuit, or every gate
  // already adjacent): no run would draw a random number, so all would give
  // the same result and the first wins. One is enough, however many were asked.
  if (start->dag.empty()) {
    try {
      return search::route_from(*start, inputs, policy, thread_rng(), max_steps, cancel);
    } catch (const std::exception& e) {
      throw PreconditionViolation(std::string("Thread panicked: ") + e.what());
    }
  }

  Shared shared;
  auto work = [&shared, &start, runs, &inputs, &policy, &cancel, max_steps] {
    while (true) {
      uint64_t i = 0;
      std::optional<RoutedResult> result;
      std::optional<std::string> failure;
      try {
        std::optional<Env> env;
        {
          std::lock_guard<std::mutex> lock(shared.mutex);
          if (shared.next_run == runs || shared.failure || cancel.stop_requested()) break;
          i = shared.next_run++;
          // Copies are made under the lock, so the last run may take the shared one.
          env.emplace(i + 1 == runs ? std::move(*start) : Env(*start));
        }
        result = search::route_from(*env, inputs, policy, thread_rng(), max_steps, cancel);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      std::optional<RoutedResult> loser;  // freed outside the lock
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (failure) {
        if (!shared.failure || i < shared.failure->first) shared.failure.emplace(i, std::move(*failure));
      } else if (result->finished &&
                 (!shared.best || ranks_before(result->values, i, shared.best->values, shared.best_index))) {
        loser = std::move(shared.best);
        shared.best = std::move(result);
        shared.best_index = i;
      } else {
        loser = std::move(result);
      }
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.workers_left;
    shared.changed.notify_all();
  };

  const uint64_t workers = std::min<uint64_t>(runs, std::max<uint64_t>(1, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  bool spawn_failed = false;
  try {
    threads.reserve(workers);
  } catch (const std::exception&) {
    spawn_failed = true;
  }
  for (uint64_t w = 0; w < workers && !spawn_failed; ++w) {
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      ++shared.workers_left;
    }
    try {
      threads.emplace_back(work);
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      --shared.workers_left;
      spawn_failed = true;
    }
  }
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (spawn_failed) shared.next_run = runs;  // let the started workers end
    const auto all_ended = [&] { return shared.workers_left == 0; };
    if (!cancel.wait_polling(shared.changed, lock, all_ended)) shared.changed.wait(lock, all_ended);
  }
  for (std::thread& t : threads) t.join();
  if (spawn_failed) throw PreconditionViolation("failed to spawn thread");
  if (cancel.stop_requested()) return cancelled_error();
  if (shared.failure) throw PreconditionViolation("Thread panicked: " + shared.failure->second);
  if (!shared.best) {
    return Error{"No routing run finished: all " + std::to_string(runs) + " runs stopped at the step limit of " +
                 std::to_string(max_steps) + " steps"};
  }
  return std::move(*shared.best);
}

namespace {

/// The error of a call that made no routing run for a non-empty circuit.
Error nothing_routed(size_t operations, const char* why) {
  return Error{"No routing run was made for a circuit of " + std::to_string(operations) + " operations: " + why};
}

}  // namespace

Result<RoutedResult> CircuitRouting::route(std::span<const Operation> ops, uint64_t runs,
                                           const RoutingInputs& inputs, const SwapPolicy& policy,
                                           Cancellation& cancel) const {
  check_routing_inputs(inputs, runs > 0);
  if (Status placed = check_operations(ops, inputs, coupling_components(inputs)); !placed) return placed.error();
  // Zero runs route nothing: an empty result would silently drop the caller's circuit.
  if (runs == 0 && !ops.empty()) return nothing_routed(ops.size(), "runs is 0");
  return Routing::_route_loop(route_absorbs_initial_swaps, ops, runs, inputs, policy, cancel);
}

std::vector<uint64_t> gather(std::span<const uint64_t> indices, std::span<const uint64_t> table) {
  std::vector<uint64_t> out(indices.size());
  for (size_t k = 0; k < indices.size(); ++k) {
    require(indices[k] < table.size(), "layout index outside its table");
    out[k] = table[indices[k]];
  }
  return out;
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

Result<RoutedResult> CircuitRouting::transpile(std::span<const Operation> ops, uint64_t runs, uint64_t inner_its,
                                               uint64_t its, uint64_t shots,
                                               const std::vector<std::vector<uint64_t>>& layout,
                                               const RoutingInputs& inputs, uint64_t max_seconds,
                                               const SwapPolicy& policy, Cancellation& cancel) const {
  using Clock = std::chrono::steady_clock;
  const uint64_t n = inputs.num_qubits;
  check_routing_inputs(inputs, runs > 0 && shots > 0 && its > 0 && inner_its > 0);
  const std::vector<uint32_t> component = coupling_components(inputs);
  for (const Operation& op : ops) {
    require_with(op.q0 < n && op.q1 < n, [&] {
      return "circuit qubit " + std::to_string(std::max(op.q0, op.q1)) + " outside a device of " + std::to_string(n) +
             " qubits";
    });
  }
  RoutedResult best = RoutedResult::start_value(n);
  bool found = false;  // best holds a finished pass
  // Without a finished pass (runs, shots, its or inner_its 0, or no time for
  // one) the start value would silently drop the caller's circuit.
  const auto finished = [&](RoutedResult result) -> Result<RoutedResult> {
    if (!found && !ops.empty()) return nothing_routed(ops.size(), "no pass finished");
    return result;
  };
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
    // Two circuit qubits placed on one label would route a different circuit.
    std::vector<bool> placed(n, false);
    for (uint64_t q = 0; q < n; ++q) {
      require(entry[q] < n && !placed[entry[q]], "layout entry is not a permutation of 0 .. num_qubits-1");
      placed[entry[q]] = true;
    }
    std::vector<Operation> cur_ops(ops.begin(), ops.end());
    relabel(cur_ops, entry);
    std::vector<uint64_t> cur_perm(entry.begin(), entry.begin() + static_cast<ptrdiff_t>(n));
    if (Status routable = check_operations(cur_ops, inputs, component); !routable) return routable.error();

    for (uint64_t it = 0; it < its && inner_its > 0; ++it) {
      std::vector<Operation> ops_it = cur_ops;
      std::vector<uint64_t> perm_it = cur_perm;
      for (uint64_t pass = 0; pass < inner_its; ++pass) {
        const bool backward = pass % 2 == 1;
        if (backward) std::reverse(ops_it.begin(), ops_it.end());
        Result<RoutedResult> routed =
            Routing::_route_loop(transpile_absorbs_initial_swaps, ops_it, runs, inputs, policy, cancel);
        if (backward) std::reverse(ops_it.begin(), ops_it.end());
        if (!routed) {
          // Without a finished run there is no placement to go on from; an
          // earlier pass's result still stands.
          if (cancel.stop_requested() || !found) return routed.error();
          return best;
        }
        RoutedResult res = std::move(routed).value();
        if (backward) {
          // The reversed circuit's routing read backwards runs from where the
          // backward run ended to where it started.
          std::reverse(res.ops.begin(), res.ops.end());
          std::vector<uint64_t> old_initial = std::move(res.layout.initial);
          res.layout.initial = res.layout.log_to_phys;
          res.layout.log_to_phys = stable_inverse(old_initial);
        }
        // M: label -> physical qubit where this pass ended.
        std::vector<uint64_t> moved = stable_inverse(res.layout.phys_to_log);

        // Any finished pass beats none, whatever its values (a saturated
        // noise value equals the start value's 2^64-1). Only `runs` = 0 gives
        // an unfinished result here, the start value, which changes nothing.
        if (res.finished && (!found || metric_less(res.values, best.values))) {
          found = true;
          best = std::move(res);
          // A forward pass reports physical -> label; express it as label ->
          // physical like a backward pass, then as physical -> circuit qubit.
          if (!backward) best.layout.initial = stable_inverse(best.layout.initial);
          best.layout.initial = stable_inverse(gather(perm_it, best.layout.initial));
          best.layout.log_to_phys = gather(perm_it, best.layout.log_to_phys);
          cur_ops = ops_it;
          cur_perm = perm_it;
        }
        relabel(ops_it, moved);
        perm_it = gather(perm_it, moved);
        if (out_of_time()) return finished(std::move(best));
        if (cancel.poll()) return cancelled_error();
      }
    }
  }
  return finished(std::move(best));
}

}  // namespace velkor
