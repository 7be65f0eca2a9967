#pragma once
/// One randomized routing run: the step loop that looks ahead, collects
/// candidate swaps, scores them, lets the swap policy choose and emits what
/// can run, from a start environment that the runs of one call share.

#include <cstdint>
#include <span>

#include "common/rng.h"
#include "routing/env.h"
#include "routing/routing.h"
#include "routing/swap_policy.h"

namespace velkor::search {

/// The environment a run starts from: the input DAG loaded and every
/// operation that can already run emitted. No random draw is involved, so
/// the runs of one call can share it.
Env start_environment(bool absorb, std::span<const Operation> ops, const RoutingInputs& inputs);

/// The search of one run from its start environment (which it consumes), and
/// the result it scores; after `max_steps` steps the run gives up and returns
/// no operations.
RoutedResult route_from(Env& env, const RoutingInputs& inputs, const SwapPolicy& policy, Rng& rng,
                        uint64_t max_steps);

}  // namespace velkor::search
