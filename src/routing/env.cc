/*
 * Moves operations from an input DAG to an output DAG under a changing placement of labels on
 * physical qubits. load fills the input and must come first; the execute methods then differ only
 * in which ready nodes they queue before drain_queue emits what is close enough. apply_swap
 * changes the placement between those calls, and phys_to_log and log_to_phys stay inverse to each
 * other.
 */
#include "routing/env.h"

#include "common/precondition.h"

namespace velkor {

Env::Env(std::span<const CouplingEdge> coupling_map, uint64_t n, bool absorb)
    : dag(false, false, coupling_map, n, true), routed(true, true, coupling_map, n, false) {
  routed.absorb_leading_swaps = absorb;
  phys_to_log.resize(n);
  for (uint64_t i = 0; i < n; ++i) phys_to_log[i] = i;
  log_to_phys = phys_to_log;
  candidates.reserve(16);
}

void Env::load(std::span<const Operation> ops) {
  for (const Operation& op : ops) dag.push(op);
  dag.init_generations();
}

void Env::execute_operations(const DistanceMatrix& dists) {
  // A copy, because remove_node edits the front while the queue is drained.
  queue_.assign(dag.generations.front.begin(), dag.generations.front.end());
  drain_queue(dists);
}

void Env::execute_after_swap(const DistanceMatrix& dists, uint64_t a, uint64_t b) {
  const uint64_t label_a = phys_to_log[a], label_b = phys_to_log[b];
  queue_.clear();
  for (NodeIndex x : dag.generations.front) {
    const Operation& op = dag.graph.weight(x);
    if (op.q0 == label_a || op.q0 == label_b || op.q1 == label_a || op.q1 == label_b) queue_.push_back(x);
  }
  drain_queue(dists);
}

void Env::execute_from(const DistanceMatrix& dists, std::span<const NodeIndex> nodes) {
  queue_.assign(nodes.begin(), nodes.end());
  drain_queue(dists);
}

void Env::drain_queue(const DistanceMatrix& dists) {
  const uint64_t n = log_to_phys.size();
  for (size_t head = 0; head < queue_.size(); ++head) {
    const NodeIndex x = queue_[head];
    const Operation op = dag.graph.weight(x);
    require(op.q0 < n && op.q1 < n, "operation names a qubit outside the device");
    const uint64_t p0 = log_to_phys[op.q0];
    const uint64_t p1 = log_to_phys[op.q1];
    require(p0 < dists.size() && p1 < dists.size(), "distance matrix smaller than the device");
    // A blocked operation stays in the front; the placement is fixed during a drain, so retrying
    // it here would be pointless.
    if (dists.at(p0, p1) > 1) continue;
    routed.push(op.on(p0, p1));
    successors_.clear();
    // Collected first, since removing x also removes its outgoing edges.
    dag.graph.for_each_successor(x, [&](NodeIndex s) { successors_.push_back(s); });
    dag.remove_node(x);
    for (NodeIndex s : successors_) {
      if (!dag.graph.has_predecessor(s)) queue_.push_back(s);
    }
  }
}

void Env::apply_swap(uint64_t a, uint64_t b) {
  routed.push(make_op(OpKind::Swap, a, b));
  std::swap(phys_to_log[a], phys_to_log[b]);
  // Relies on phys_to_log being exchanged already: from the identity, swapping 1 and 2 sets
  // log_to_phys[2] = 1 and log_to_phys[1] = 2.
  log_to_phys[phys_to_log[a]] = a;
  log_to_phys[phys_to_log[b]] = b;
}

}  // namespace velkor
