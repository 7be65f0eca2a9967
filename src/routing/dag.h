#pragma once
/// The two-qubit dependency DAG that holds a routing run's operations: the input
/// DAG of operations still to route (with its ready set kept current) and the
/// output DAG of emitted operations (which cancels, absorbs, commutes and fuses
/// an operation with the previous one on the same pair as it is appended).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "routing/graph.h"
#include "routing/ops.h"

namespace velkor {

/// One coupling-map edge: a pair of physical qubits.
using CouplingEdge = std::pair<uint64_t, uint64_t>;

/// The ready set of a DAG: nodes without unfinished predecessors, in the order
/// they became ready, and the remaining incoming-edge count of every other node.
struct TopologicalGenerations {
  std::vector<NodeIndex> front;
  /// Indexed by node; 0 means "no entry" (the node is ready, absent, or unknown).
  std::vector<uint32_t> in_degree;

  /// Visits the present nodes of `graph` in index order: nodes without incoming
  /// edges go to `front`, the others get their incoming edge count.
  static TopologicalGenerations from_graph(const StableGraph<Operation>& graph);

  /// True when `node` still waits for an unfinished predecessor.
  bool has_in_degree(NodeIndex node) const { return node < in_degree.size() && in_degree[node] != 0; }
};

/// A DAG of operations where an edge u -> v means v comes after u. Three flags
/// fixed at construction make it serve as input or output DAG of a routing run.
class TwoQubitDAG {
 public:
  /// An empty DAG over `n` physical qubits; both ends of every coupling-map
  /// edge must be below `n`.
  TwoQubitDAG(bool merge_gates, bool absorb_leading_swaps, std::span<const CouplingEdge> coupling_map,
              uint64_t n, bool track_front);

  /// Appends `op`, finding its predecessors through the latest node of each of
  /// its qubits; with `merge_gates` it may cancel, absorb, commute or fuse.
  void push(Operation op);

  /// Removes a present node and points each of its qubits back at the newest
  /// predecessor that names it.
  void remove(NodeIndex node);

  /// Removes a present node; with `track_front`, successors whose last incoming
  /// edge goes move to the back of the front.
  void remove_node(NodeIndex node);

  /// Room for `nodes` operations with `edges` dependencies in all, so that
  /// growing to that size moves nothing.
  void reserve(size_t nodes, size_t edges);

  /// Builds the ready set from the current graph (done once, after all pushes).
  void init_generations() { generations = TopologicalGenerations::from_graph(graph); }

  /// True when no operation is left.
  bool empty() const { return graph.node_count() == 0; }
  /// Number of physical qubits.
  uint64_t num_qubits() const { return n_; }

  /// The coupling-map edge indices touching physical qubit `p`, in map order.
  std::span<const uint32_t> qubit_edges(uint64_t p) const {
    return {edge_list_.data() + edge_offsets_[p], edge_list_.data() + edge_offsets_[p + 1]};
  }

  /// The present operations in index order, which is a topological order:
  /// every edge runs from an older node to a newer one and slots are never reused.
  std::vector<Operation> operations_in_order() const;
  /// The same, moved out without a copy; the DAG is left empty.
  std::vector<Operation> take_operations_in_order();

  /// The latest node acting on qubit `q`, or `kNone`.
  NodeIndex last_on_qubit(uint64_t q) const { return last_on_qubit_[q]; }
  /// The latest `OrderedOneQubit` node, or `kNone`.
  NodeIndex sequence_tail() const { return sequence_tail_; }
  /// Number of `push` calls so far (the next operation id).
  uint64_t next_id() const { return next_id_; }

  /// The operations, and with `track_front` their dependency edges. Without
  /// it nothing walks the edges forward, so they are not linked into the
  /// graph: each node's predecessors, all known when it is added, are kept as
  /// one run of a flat list instead (see `predecessors_`).
  StableGraph<Operation> graph;
  std::vector<uint64_t> initial_perm;   ///< label at each physical qubit before absorbed leading swaps
  TopologicalGenerations generations;   ///< the ready set (input DAG)
  bool merge_gates;                     ///< cancel, absorb, commute and fuse on `push`
  bool absorb_leading_swaps;            ///< leading swaps change `initial_perm` instead of becoming nodes
  bool track_front;                     ///< `remove_node` keeps `generations` current

 private:
  void push_one(Operation op);
  NodeIndex add_with_edges(const Operation& op, NodeIndex from0, NodeIndex from1);
  /// Adds a node; its edges must follow before the next node is added.
  NodeIndex add_node(const Operation& op);
  /// Adds the edge `from` -> `to`, where `to` is the newest node.
  void add_edge(NodeIndex from, NodeIndex to);
  /// Calls `f(predecessor)` for every present direct predecessor of `node`.
  template <class F>
  void for_each_predecessor(NodeIndex node, F&& f) const;
  void require_qubit(uint64_t q) const;

  uint64_t n_;
  std::vector<uint32_t> edge_offsets_;  // qubit_edges as one flat array
  std::vector<uint32_t> edge_list_;
  std::vector<NodeIndex> last_on_qubit_;  // kNone where a qubit has no entry
  NodeIndex sequence_tail_ = kNone;
  // While a barrier is pushed, barrier_mark_[n] == barrier_stamp_ once the edge
  // n → barrier exists, so predecessors shared by several qubits get one edge
  // and a barrier costs linear time in the qubit count.
  std::vector<uint64_t> barrier_mark_;
  uint64_t barrier_stamp_ = 0;
  uint64_t next_id_ = 0;
  std::vector<Operation> pending_;  // operations a merge asked to push, newest on top
  // Without `track_front`: node k's predecessors are predecessors_[begin_[k] ..
  // begin_[k + 1]) (the last node's run ends at the list's end); removed ones
  // are skipped when read, as if their edges had gone with them.
  std::vector<uint32_t> predecessor_begin_;
  std::vector<NodeIndex> predecessors_;
};

}  // namespace velkor
