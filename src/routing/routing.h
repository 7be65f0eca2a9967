#pragma once
/// The routing search and its drivers: one randomized run (`Routing::_route`),
/// parallel runs with best-of selection (`Routing::_route_loop`), and the two
/// entry points of `CircuitRouting`: `route`, and `transpile`, which also
/// searches initial layouts with forward and backward passes under a time budget.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "common/permutations.h"
#include "common/result.h"
#include "common/rng.h"
#include "routing/dag.h"
#include "routing/distances.h"
#include "routing/metrics.h"
#include "routing/ops.h"
#include "routing/swap_policy.h"

namespace velkor {

/// The read-only inputs every run of one call shares.
struct RoutingInputs {
  std::vector<CouplingEdge> coupling_map;  // edge k is the k-th pair
  DistanceMatrix dists;                    // at least num_qubits × num_qubits
  ErrorMap err_map;
  std::vector<std::string> metrics_names;
  uint64_t num_qubits = 0;
};

/// What a routing run returns: the emitted operations on physical qubits, the
/// layout, and the metric values that rank it (smaller is better). A run that
/// stopped early (step limit or cancellation) is not `finished` and has no
/// operations; a finished run may have none too (an empty circuit, or one
/// whose gates cancel).
struct RoutedResult {
  std::vector<Operation> ops;
  Layout layout;
  std::vector<uint64_t> values;
  bool finished = false;

  /// The value a search starts from: no operations, identity layout, [2^64-1].
  static RoutedResult start_value(uint64_t n);
};

/// Steps after which a run gives up and returns no operations.
inline constexpr uint64_t kMaxRoutingSteps = 200'000'000;

/// The routing search.
struct Routing {
  /// One complete randomized routing run from the identity placement. `absorb`
  /// lets the output DAG turn leading swaps into a change of the initial layout.
  /// Broken preconditions (qubits, coupling-map ends or `dists` too small for
  /// `num_qubits`, unknown metric names) throw `PreconditionViolation`.
  static RoutedResult _route(bool absorb, std::span<const Operation> ops, const RoutingInputs& inputs,
                             const SwapPolicy& policy, Rng& rng, uint64_t max_steps = kMaxRoutingSteps);

  /// `runs` runs on worker threads, as many at once as there are processors;
  /// among the finished runs the smallest metric values win, the earliest
  /// started among equals. `runs` = 0 gives the start value. Errors: the call
  /// was cancelled (`cancelled_error()`; the workers stop within one step), or
  /// no run finished within `max_steps`. A failed run throws
  /// `PreconditionViolation` "Thread panicked: …" once the runs in progress
  /// have ended (no new run starts after a failure); a refused thread throws
  /// "failed to spawn thread". The calling thread polls `cancel` while it waits.
  static Result<RoutedResult> _route_loop(bool absorb, std::span<const Operation> ops, uint64_t runs,
                                          const RoutingInputs& inputs, const SwapPolicy& policy, Cancellation& cancel,
                                          uint64_t max_steps = kMaxRoutingSteps);
};

/// True when `a` ranks strictly before `b`: lexicographic order, a proper prefix first.
bool metric_less(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

/// True when a run with `values` that started `index`-th ranks before the best
/// so far: smaller values, or the same values and an earlier start.
bool ranks_before(const std::vector<uint64_t>& values, uint64_t index, const std::vector<uint64_t>& best_values,
                  uint64_t best_index);

/// [T[I[0]], T[I[1]], ...]; every index must be inside T.
std::vector<uint64_t> gather(std::span<const uint64_t> indices, std::span<const uint64_t> table);


/// The router behind the Python class of the same name: two fixed flags.
struct CircuitRouting {
  bool route_absorbs_initial_swaps = false;
  bool transpile_absorbs_initial_swaps = true;

  /// The largest value a distance entry can hold.
  static int64_t get_dists_max_value() { return 2147483647; }

  /// Best of `runs` parallel runs; leading swaps stay gates. Every operation
  /// runs once its two qubit fields sit on the same or adjacent qubits, so a
  /// one-qubit operation (or barrier) whose second field names another qubit
  /// is routed towards that qubit like a two-qubit gate. Inputs that can
  /// never be routed are refused first (`check_routing_inputs`,
  /// `check_operations`): broken preconditions throw, gates across components
  /// of the coupling map are an error. A non-empty circuit without a finished
  /// run is an error too, never an empty result; so is a cancelled call.
  Result<RoutedResult> route(std::span<const Operation> ops, uint64_t runs, const RoutingInputs& inputs,
                             const SwapPolicy& policy, Cancellation& cancel) const;
  Result<RoutedResult> route(std::span<const Operation> ops, uint64_t runs, const RoutingInputs& inputs,
                             Cancellation& cancel = never_cancelled()) const {
    return route(ops, runs, inputs, embedded_swap_policy(), cancel);
  }

  /// For each of the first `shots` layouts: `its` iterations of `inner_its`
  /// alternating forward and backward passes, each pass starting where the
  /// previous one ended. Stops once more than `max_seconds` have elapsed, or
  /// after a pass in which no run finished (there is no end placement to go
  /// on from). The result's `initial` maps physical qubits to circuit qubits at
  /// the start and `log_to_phys` circuit qubits to physical qubits at the end.
  /// Inputs are checked as for `route`, each shot's placed circuit when the
  /// shot is reached. Errors: cancelled, or passes ran but none finished.
  Result<RoutedResult> transpile(std::span<const Operation> ops, uint64_t runs, uint64_t inner_its, uint64_t its,
                                 uint64_t shots, const std::vector<std::vector<uint64_t>>& layout,
                                 const RoutingInputs& inputs, uint64_t max_seconds, const SwapPolicy& policy,
                                 Cancellation& cancel) const;
  Result<RoutedResult> transpile(std::span<const Operation> ops, uint64_t runs, uint64_t inner_its, uint64_t its,
                                 uint64_t shots, const std::vector<std::vector<uint64_t>>& layout,
                                 const RoutingInputs& inputs, uint64_t max_seconds,
                                 Cancellation& cancel = never_cancelled()) const {
    return transpile(ops, runs, inner_its, its, shots, layout, inputs, max_seconds, embedded_swap_policy(), cancel);
  }
};

}  // namespace velkor
