#pragma once
/// The state of one routing run: the input DAG of operations still to place, the
/// output DAG of emitted operations, and the placement of labels on physical
/// qubits. It performs the two mechanical moves of routing: emitting every
/// operation that can run, and carrying out a chosen swap.

#include <cstdint>
#include <span>
#include <vector>

#include "routing/dag.h"
#include "routing/distances.h"
#include "routing/ops.h"

namespace velkor {

/// One routing run's environment over `n` physical qubits.
class Env {
 public:
  /// Fresh DAGs over the coupling map, identity placement. `absorb` becomes the
  /// output DAG's `absorb_leading_swaps`.
  Env(std::span<const CouplingEdge> coupling_map, uint64_t n, bool absorb);

  /// Pushes the input operations into the input DAG in order, then builds its ready set.
  void load(std::span<const Operation> ops);

  /// Emits, breadth first, every input operation whose physical qubits are at
  /// distance at most 1, including those that become ready along the way.
  void execute_operations(const DistanceMatrix& dists);

  /// `execute_operations` right after `apply_swap(a, b)`, when nothing could
  /// run before the swap: only waiting operations on the two moved labels can
  /// have become runnable, so only they are tried (in the same order).
  void execute_after_swap(const DistanceMatrix& dists, uint64_t a, uint64_t b);

  /// `execute_operations` when nothing could run except possibly the ready
  /// operations `nodes` (in front order), such as those on two labels just
  /// swapped: only they are tried, and what becomes ready after them.
  void execute_from(const DistanceMatrix& dists, std::span<const NodeIndex> nodes);

  /// Emits a swap on the physical pair (a, b) and exchanges the labels there.
  void apply_swap(uint64_t a, uint64_t b);

  /// The emitted operations in a topological order.
  std::vector<Operation> routed_circuit() const { return routed.operations_in_order(); }

  /// The same operations, moved out of the output DAG, which is left empty.
  std::vector<Operation> take_routed_circuit() { return routed.take_operations_in_order(); }

  TwoQubitDAG dag;
  TwoQubitDAG routed;
  std::vector<uint32_t> candidates;  // coupling-map edge indices of the latest step
  std::vector<uint64_t> phys_to_log;
  std::vector<uint64_t> log_to_phys;

 private:
  /// Emits the queued operations that can run, breadth first, queueing those
  /// that become ready along the way.
  void drain_queue(const DistanceMatrix& dists);

  std::vector<NodeIndex> queue_;       // scratch for execute_operations
  std::vector<NodeIndex> successors_;  // scratch for execute_operations
};

}  // namespace velkor
