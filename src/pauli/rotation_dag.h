#pragma once
/// The order in which rotations may leave a Pauli network: rotation i waits for
/// every earlier rotation j < i whose Pauli anticommutes with its own, as long
/// as j is still pending. The edges never change; a synthesis attempt only
/// removes nodes, so the edges are built once per call and every attempt starts
/// again from `reset` without allocating.

#include <cstdint>
#include <span>
#include <vector>

namespace velkor {

/// Nodes (one per pending rotation, in node-list order) and the edges "i waits
/// for j" between them.
class RotationDag {
 public:
  /// No position: the rotation was removed.
  static constexpr uint64_t kRemoved = ~uint64_t{0};

  /// A graph of `rotations` nodes (node-list position j holds rotation j) and
  /// no edges.
  explicit RotationDag(uint64_t rotations = 0);

  /// Adds the edge "`waiter` waits for `blocker`". Every edge must be added
  /// before the first `reset`, removal or `seal`, with `blocker` < `waiter` < size
  /// and no pair twice.
  void add_edge(uint64_t waiter, uint64_t blocker);

  /// Ends the building: the edges become a fixed table. Called once.
  void seal();

  /// Puts every node back in its starting position with all its edges.
  void reset();

  /// The node list: rotation indices in node-list order.
  std::span<const uint64_t> nodes() const { return nodes_; }
  bool empty() const { return nodes_.empty(); }

  /// True when `rotation` has a node and waits for no pending rotation.
  bool is_front(uint64_t rotation) const { return position_[rotation] != kRemoved && waiting_for_[rotation] == 0; }

  /// The node-list position of `rotation`, or `kRemoved`.
  uint64_t position(uint64_t rotation) const { return position_[rotation]; }

  /// Removes the node at node-list `position` with all its edges; the node that
  /// is last in the list moves into the freed position.
  void remove_at(uint64_t position);

  /// Number of edges of the built graph (removals do not change it).
  size_t edge_count() const { return edges_; }

  /// True when `waiter` waits for `blocker` in the built graph (a scan; for tests).
  bool has_edge(uint64_t waiter, uint64_t blocker) const;

 private:
  uint64_t rotations_ = 0;
  // The fixed edges, grouped by blocker: the rotations waiting for blocker b are
  // waiters_[waiter_start_[b] .. waiter_start_[b + 1]).
  std::vector<uint64_t> waiter_start_, waiters_;
  std::vector<uint64_t> edge_waiters_, edge_blockers_;  // the edges as added, until `seal`
  std::vector<uint64_t> initial_waiting_for_;
  size_t edges_ = 0;
  bool sealed_ = false;
  // The state that removals change.
  std::vector<uint64_t> nodes_;
  std::vector<uint64_t> position_;      // rotation → node-list position
  std::vector<uint64_t> waiting_for_;   // rotation → number of pending rotations it waits for
};

}  // namespace velkor
