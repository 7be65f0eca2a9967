#pragma once
/// What a routing call checks before any run starts. A run that is handed
/// inputs it can never finish searches until the step limit (tens of seconds)
/// and returns nothing, so such inputs are refused up front with a message
/// that names the cause:
///
/// - broken preconditions (a qubit or coupling-map end outside the device, a
///   distance matrix that is not `num_qubits` × `num_qubits` or disagrees with
///   the coupling map, an error rate that is not a finite non-negative number,
///   an unknown metric name) throw `PreconditionViolation`, worded "Thread
///   panicked: …" as the same faults read when a run meets them;
/// - an operation whose two qubits lie in different components of the coupling
///   map is well-formed but can never run: it comes back as an `Error`.
///
/// Distances agree with the coupling map when an entry is at most 1 exactly for
/// a qubit and itself or two adjacent qubits, and when every qubit p not next to
/// a qubit q of its component has a neighbour strictly closer to q. The second
/// rule holds for any distance along the map's edges (the next qubit on a
/// shortest path is closer); without it a waiting operation can have no swap
/// that scores a gain, and the search never moves. Entries between components
/// are never read and may be anything above 1.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "routing/ops.h"
#include "routing/routing.h"

namespace velkor {

/// Throws unless `rows` is a `num_qubits` × `num_qubits` matrix. Checked on the
/// caller's rows before they are copied, so that a huge `num_qubits` allocates nothing.
void check_distance_shape(const std::vector<std::vector<int32_t>>& rows, uint64_t num_qubits);

/// Throws unless the coupling map, the distances, the error rates and (when
/// `scored`, that is when some run will be scored) the metric names are usable
/// for `inputs.num_qubits` qubits. Costs O(n² · degree) for the distances.
void check_routing_inputs(const RoutingInputs& inputs, bool scored);

/// The coupling map's components: component[p] is the same for two qubits
/// exactly when a path of edges joins them.
std::vector<uint32_t> coupling_components(const RoutingInputs& inputs);

/// Throws unless every qubit of `ops` is below `inputs.num_qubits`; an `Error`
/// when some operation's two qubits lie in different components.
Status check_operations(std::span<const Operation> ops, const RoutingInputs& inputs,
                        const std::vector<uint32_t>& component);

}  // namespace velkor
