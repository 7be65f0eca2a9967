/*
 * Appends operations to a dependency graph, simplifying on the way if asked, and maintains a ready
 * set as nodes are removed. For a two-qubit operation, push_one looks up the latest node on both
 * qubits; when they are one node and merging is on, merge_action picks a rewrite, whose
 * replacements go back through the pending_ stack. With track_front the edges live in the graph
 * and remove_node updates the front; otherwise predecessors form a flat list filled node by node.
 * The ready set is a snapshot, so from_graph must run after the last push.
 */
#include "routing/dag.h"

#include <algorithm>

#include "common/precondition.h"

namespace velkor {
namespace {

/// What `push` does with an operation whose qubits' latest node is one node P.
enum class MergeAction : uint8_t { Plain, Cancel, Absorb, Commute, Fuse };

MergeAction merge_action(const Operation& op, const Operation& prev) {
  using K = OpKind;
  const K p = prev.kind;
  if (p == K::TwoQubitBlock) {
    // A swap is not swallowed by the block: B01 then S01 is replayed as S01 then B10, and that B10
    // fuses with the swap unless the swap was absorbed or cancelled first.
    return op.kind == K::Swap ? MergeAction::Commute : MergeAction::Absorb;
  }
  const bool one_qubit_prev = p == K::OrderedOneQubit || p == K::Barrier;
  switch (op.kind) {
    case K::Cnot:
      // Orientation matters here: C01 after C01 cancels, while C10 after C01 stays as a second
      // node.
      if (p == K::Cnot) return (op.q0 == prev.q0 && op.q1 == prev.q1) ? MergeAction::Cancel : MergeAction::Plain;
      if (p == K::Swap || p == K::TwoCnotBlock) return MergeAction::Fuse;
      return MergeAction::Plain;
    case K::Swap:
      if (p == K::Swap) return MergeAction::Cancel;
      if (p == K::TwoCnotBlock) return MergeAction::Fuse;
      return one_qubit_prev ? MergeAction::Plain : MergeAction::Commute;
    case K::SymmetricGate:
      if (p == K::SymmetricGate) return MergeAction::Cancel;
      return p == K::TwoCnotBlock ? MergeAction::Fuse : MergeAction::Plain;
    case K::TwoQubitBlock:
    case K::TwoCnotBlock:
      return MergeAction::Fuse;
    case K::Opaque:
      return p == K::TwoCnotBlock ? MergeAction::Fuse : MergeAction::Plain;
    case K::OrderedOneQubit:
    case K::Barrier:
      break;
  }
  throw PreconditionViolation("merge table asked about a one-qubit operation");
}

}  // namespace

TopologicalGenerations TopologicalGenerations::from_graph(const StableGraph<Operation>& graph) {
  TopologicalGenerations generations;
  generations.in_degree.assign(graph.node_bound(), 0);
  for (NodeIndex node = 0; node < graph.node_bound(); ++node) {
    if (!graph.contains(node)) continue;
    size_t degree = graph.in_degree(node);
    if (degree == 0) {
      generations.front.push_back(node);
    } else {
      generations.in_degree[node] = static_cast<uint32_t>(degree);
    }
  }
  return generations;
}

TwoQubitDAG::TwoQubitDAG(bool merge_gates_, bool absorb_leading_swaps_, std::span<const CouplingEdge> coupling_map,
                         uint64_t n, bool track_front_)
    : merge_gates(merge_gates_), absorb_leading_swaps(absorb_leading_swaps_), track_front(track_front_), n_(n) {
  initial_perm.resize(n);
  for (uint64_t i = 0; i < n; ++i) initial_perm[i] = i;
  last_on_qubit_.assign(n, kNone);
  // qubit_edges as a flat array: count, prefix-sum, then fill in map order.
  edge_offsets_.assign(n + 1, 0);
  for (const auto& [a, b] : coupling_map) {
    require(a < n && b < n, "coupling-map edge names a qubit outside the device");
    ++edge_offsets_[a + 1];
    ++edge_offsets_[b + 1];
  }
  // For edges (0,1), (1,2), (2,3) on four qubits, the stored counts 0, 1, 2, 2, 1 become offsets
  // 0, 1, 3, 5, 6, so qubit 1 owns slots 1 and 2.
  for (uint64_t p = 0; p < n; ++p) edge_offsets_[p + 1] += edge_offsets_[p];
  edge_list_.resize(edge_offsets_[n]);
  // These are moving write positions, copied because edge_offsets_ must keep the run starts that
  // qubit_edges reads.
  std::vector<uint32_t> fill(edge_offsets_.begin(), edge_offsets_.end() - 1);
  for (size_t k = 0; k < coupling_map.size(); ++k) {
    edge_list_[fill[coupling_map[k].first]++] = static_cast<uint32_t>(k);
    edge_list_[fill[coupling_map[k].second]++] = static_cast<uint32_t>(k);
  }
}

void TwoQubitDAG::require_qubit(uint64_t q) const {
  require(q < n_, "operation names a qubit outside the device");
}

void TwoQubitDAG::push(Operation op) {
  // Merges push further operations; a stack instead of recursion keeps long
  // chains of commuting swaps from exhausting a worker thread's stack.
  pending_.clear();
  push_one(op);
  while (!pending_.empty()) {
    // Taken by value and popped first, because push_one may itself push onto pending_ and
    // reallocate it.
    Operation next = pending_.back();
    pending_.pop_back();
    push_one(next);
  }
}

void TwoQubitDAG::reserve(size_t nodes, size_t edges) {
  if (track_front) {
    graph.reserve(nodes, edges);
    return;
  }
  graph.reserve(nodes, 0);
  predecessor_begin_.reserve(nodes);
  predecessors_.reserve(edges);
}

NodeIndex TwoQubitDAG::add_node(const Operation& op) {
  const NodeIndex node = graph.add_node(op);
  if (!track_front) predecessor_begin_.push_back(static_cast<uint32_t>(predecessors_.size()));
  return node;
}

void TwoQubitDAG::add_edge(NodeIndex from, NodeIndex to) {
  if (track_front) {
    graph.add_edge(from, to);
    return;
  }
  // Only the newest node's run is still open at the end of the list; an edge to an older node
  // would be read as belonging to the newest one.
  require(graph.contains(from) && to + 1 == graph.node_bound(), "edge between absent nodes");
  require(predecessors_.size() < kNone, "graph edge count exceeds 32-bit indices");
  predecessors_.push_back(from);
}

template <class F>
void TwoQubitDAG::for_each_predecessor(NodeIndex node, F&& f) const {
  if (track_front) {
    graph.for_each_predecessor(node, f);
    return;
  }
  const size_t end = node + 1 < predecessor_begin_.size() ? predecessor_begin_[node + 1] : predecessors_.size();
  for (size_t k = predecessor_begin_[node]; k < end; ++k) {
    if (graph.contains(predecessors_[k])) f(predecessors_[k]);
  }
}

NodeIndex TwoQubitDAG::add_with_edges(const Operation& op, NodeIndex from0, NodeIndex from1) {
  NodeIndex node = add_node(op);
  if (from0 != kNone) add_edge(from0, node);
  // A node that is the latest on both qubits gets one edge, not two.
  if (from1 != kNone && from1 != from0) add_edge(from1, node);
  last_on_qubit_[op.q0] = node;
  last_on_qubit_[op.q1] = node;
  return node;
}

void TwoQubitDAG::push_one(Operation op) {
  // Operations replayed from pending_ take fresh ids as well, so a higher id always means a later
  // append, which is what remove relies on.
  op.id = next_id_++;
  require_qubit(op.q0);

  if (op.kind == OpKind::OrderedOneQubit) {
    NodeIndex last = last_on_qubit_[op.q0];
    NodeIndex node = add_node(op);
    if (last != kNone) add_edge(last, node);
    // A tail that a merge removed no longer orders anything.
    if (sequence_tail_ != kNone && sequence_tail_ != last && graph.contains(sequence_tail_)) {
      add_edge(sequence_tail_, node);
    }
    last_on_qubit_[op.q0] = node;
    sequence_tail_ = node;
    return;
  }
  if (op.kind == OpKind::Barrier) {
    NodeIndex node = add_node(op);
    const uint64_t stamp = ++barrier_stamp_;
    for (NodeIndex last : last_on_qubit_) {
      if (last == kNone) continue;
      if (barrier_mark_.size() <= last) barrier_mark_.resize(static_cast<size_t>(last) + 1, 0);
      if (barrier_mark_[last] == stamp) continue;  // several qubits share this predecessor
      barrier_mark_[last] = stamp;
      add_edge(last, node);
    }
    // Only q0 now points at the barrier, although it waits for the latest node of every qubit.
    // After C01 and R33, another C01 depends on the first C01 and not on the barrier.
    last_on_qubit_[op.q0] = node;
    return;
  }

  require_qubit(op.q1);
  const NodeIndex l0 = last_on_qubit_[op.q0];
  const NodeIndex l1 = last_on_qubit_[op.q1];
  if (l0 == kNone && l1 == kNone) {
    // With no earlier node on either qubit, the swap only relabels the start: S01 turns the
    // identity 0, 1, 2, 3 into 1, 0, 2, 3.
    if (op.kind == OpKind::Swap && absorb_leading_swaps) {
      std::swap(initial_perm[op.q0], initial_perm[op.q1]);
      return;
    }
    add_with_edges(op, kNone, kNone);
    return;
  }
  // A rewrite needs one node that is the latest on both qubits; if they differ, or just one is
  // kNone, another operation may lie between and the new one is simply linked.
  if (l0 != l1 || !merge_gates) {
    add_with_edges(op, l0, l1);
    return;
  }

  const NodeIndex prev_node = l0;
  // A copy, since the rewrites below still need prev after its node has been removed.
  const Operation prev = graph.weight(prev_node);
  switch (merge_action(op, prev)) {
    case MergeAction::Plain:
      add_with_edges(op, prev_node, kNone);
      return;
    case MergeAction::Cancel:
      remove(prev_node);
      return;
    case MergeAction::Absorb:
      return;
    case MergeAction::Commute:
      // prev then swap == swap then prev on exchanged qubits; the swap goes first.
      remove(prev_node);
      // The swap is stacked last so that it pops first. With leading swaps absorbed, C01 then S01
      // stacks C10 and S01; S01 finds both qubits empty and updates initial_perm, then C10 becomes
      // the only node.
      pending_.push_back(prev.flipped());
      pending_.push_back(op);
      return;
    case MergeAction::Fuse: {
      MergeResult fused = merge_ops(op, prev);
      remove(prev_node);
      // Stacked in reverse so that ops[0] is pushed first; each result may merge again with
      // whatever preceded prev.
      for (int k = fused.count - 1; k >= 0; --k) pending_.push_back(fused.ops[k]);
      return;
    }
  }
}

void TwoQubitDAG::remove(NodeIndex node) {
  require(graph.contains(node), "removal of a node that is not present");
  const Operation& op = graph.weight(node);
  // Meant for the latest node on its qubits, because their entries are overwritten whatever they
  // held. This must precede remove_node, which takes away the node whose operation and
  // predecessors are read here.
  for (uint64_t q : {op.q0, op.q1}) {
    NodeIndex newest = kNone;
    uint64_t newest_id = 0;
    for_each_predecessor(node, [&](NodeIndex pred) {
      const Operation& p = graph.weight(pred);
      // The kNone test lets the operation with id 0 be chosen, as 0 > 0 would reject it. After
      // C01, C23, C12, C10, removing C10 compares ids 0 and 2 for qubit 1 and picks C12.
      if ((p.q0 == q || p.q1 == q) && (newest == kNone || p.id > newest_id)) {
        newest = pred;
        newest_id = p.id;
      }
    });
    // The q1 of a one-qubit operation is not range-checked on push, so it may not be a valid
    // index.
    if (q < n_) last_on_qubit_[q] = newest;
  }
  remove_node(node);
}

void TwoQubitDAG::remove_node(NodeIndex node) {
  require(graph.contains(node), "removal of a node that is not present");
  if (track_front) {
    auto& front = generations.front;
    auto it = std::find(front.begin(), front.end(), node);
    if (it != front.end()) front.erase(it);
    // Runs while the outgoing edges still exist. Before the ready set is built in_degree is empty,
    // so no successor is touched.
    graph.for_each_successor(node, [&](NodeIndex s) {
      if (generations.has_in_degree(s)) {
        if (--generations.in_degree[s] == 0) front.push_back(s);
      }
    });
  }
  graph.remove_node(node);
}

std::vector<Operation> TwoQubitDAG::operations_in_order() const {
  std::vector<Operation> ops;
  ops.reserve(graph.node_count());
  for (NodeIndex node = 0; node < graph.node_bound(); ++node) {
    if (graph.contains(node)) ops.push_back(graph.weight(node));
  }
  return ops;
}

std::vector<Operation> TwoQubitDAG::take_operations_in_order() {
  // Swapping with an empty temporary frees the memory, which clear() would keep.
  decltype(predecessors_)().swap(predecessors_);
  decltype(predecessor_begin_)().swap(predecessor_begin_);
  return graph.take_weights_in_order();
}

}  // namespace velkor
