#pragma once
/// One randomized routing run: the step loop that looks ahead, collects
/// candidate swaps, scores them, lets the swap policy choose and emits what
/// can run, from a start environment that the runs of one call share.

#include <cstdint>
#include <optional>
#include <span>

#include "common/cancellation.h"
#include "common/rng.h"
#include "routing/env.h"
#include "routing/routing.h"
#include "routing/swap_policy.h"

namespace velkor::search {

/// The environment a run starts from: the input DAG loaded and every
/// operation that can already run emitted. No random draw is involved, so
/// the runs of one call can share it. Loading polls `cancel` (a circuit of
/// millions of gates takes a while); nothing when it asks to stop.
std::optional<Env> start_environment(bool absorb, std::span<const Operation> ops, const RoutingInputs& inputs,
                                     Cancellation& cancel = never_cancelled());

/// The search of one run from its start environment (which it consumes), and
/// the result it scores; after `max_steps` steps, or at the first step after a
/// stop was requested on `stop` (read only, so any thread may run this), the
/// run gives up and returns no operations, not `finished`.
RoutedResult route_from(Env& env, const RoutingInputs& inputs, const SwapPolicy& policy, Rng& rng,
                        uint64_t max_steps, const Cancellation& stop = never_cancelled());

}  // namespace velkor::search
