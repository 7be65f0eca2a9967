#pragma once
/// A directed graph with stable node indices: removing a node leaves every other
/// index valid. Edges live in a pool and are threaded through doubly linked
/// per-node lists, so adding and removing edges allocates nothing once the pools
/// have grown, and removing a node costs only its own edges.

#include <cstdint>
#include <vector>

#include "common/huge_pages.h"
#include "common/precondition.h"

namespace velkor {

/// Index of a node; stays valid while other nodes are removed.
using NodeIndex = uint32_t;

/// Marks "no node" / "no edge".
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

/// A directed graph of `Weight`s with stable node indices. Node slots are never
/// reused, so a node's index also tells its age: a newer node has a larger index.
template <class Weight>
class StableGraph {
 public:
  /// Adds a node and returns its index.
  NodeIndex add_node(const Weight& weight) {
    require(nodes_.size() < kNone, "graph node count exceeds 32-bit indices");
    nodes_.push_back(Node{kNone, kNone, true});
    weights_.push_back(weight);
    ++node_count_;
    return static_cast<NodeIndex>(nodes_.size() - 1);
  }

  /// Room for `nodes` nodes and `edges` edges in all, so that growing to
  /// that size moves nothing. The node and edge tables sit on huge pages
  /// once large; the weights do too while a reservation stays untouched.
  void reserve(size_t nodes, size_t edges) {
    nodes_.reserve(nodes);
    if (nodes > weights_.capacity()) {
      weights_.reserve(nodes);
      advise_huge_pages(weights_.data(), weights_.capacity() * sizeof(Weight));
    }
    edges_.reserve(edges);
  }

  /// Adds the edge `from` -> `to`; both nodes must be present.
  void add_edge(NodeIndex from, NodeIndex to) {
    require(contains(from) && contains(to), "edge between absent nodes");
    uint32_t e;
    if (free_edge_ != kNone) {
      e = free_edge_;
      free_edge_ = edges_[e].next_out;
    } else {
      require(edges_.size() < kNone, "graph edge count exceeds 32-bit indices");
      e = static_cast<uint32_t>(edges_.size());
      edges_.push_back({});
    }
    Edge& edge = edges_[e];
    edge.from = from;
    edge.to = to;
    // New edges go to the head of both lists.
    edge.prev_out = kNone;
    edge.next_out = nodes_[from].first_out;
    if (edge.next_out != kNone) edges_[edge.next_out].prev_out = e;
    nodes_[from].first_out = e;
    edge.prev_in = kNone;
    edge.next_in = nodes_[to].first_in;
    if (edge.next_in != kNone) edges_[edge.next_in].prev_in = e;
    nodes_[to].first_in = e;
  }

  /// True when `from` -> `to` exists (walks the incoming list of `to`).
  bool has_edge(NodeIndex from, NodeIndex to) const {
    for (uint32_t e = nodes_[to].first_in; e != kNone; e = edges_[e].next_in) {
      if (edges_[e].from == from) return true;
    }
    return false;
  }

  /// Removes a present node and all its edges.
  void remove_node(NodeIndex node) {
    require(contains(node), "removal of a node that is not present");
    while (nodes_[node].first_out != kNone) remove_edge(nodes_[node].first_out);
    while (nodes_[node].first_in != kNone) remove_edge(nodes_[node].first_in);
    nodes_[node].present = false;
    --node_count_;
  }

  /// The present nodes' weights in index order, moved out without a copy; the
  /// graph is left empty. Edge and node tables are released first.
  std::vector<Weight> take_weights_in_order() {
    decltype(edges_)().swap(edges_);
    free_edge_ = kNone;
    size_t kept = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].present) weights_[kept++] = std::move(weights_[i]);
    }
    decltype(nodes_)().swap(nodes_);
    weights_.resize(kept);
    node_count_ = 0;
    return std::move(weights_);
  }

  bool contains(NodeIndex node) const { return node < nodes_.size() && nodes_[node].present; }
  size_t node_count() const { return node_count_; }
  /// One past the largest index ever handed out.
  size_t node_bound() const { return nodes_.size(); }
  const Weight& weight(NodeIndex node) const { return weights_[node]; }

  /// Calls `f(successor)` for every outgoing edge of `node`, newest edge first.
  template <class F>
  void for_each_successor(NodeIndex node, F&& f) const {
    for (uint32_t e = nodes_[node].first_out; e != kNone; e = edges_[e].next_out) f(edges_[e].to);
  }
  /// Calls `f(predecessor)` for every incoming edge of `node`, newest edge first.
  template <class F>
  void for_each_predecessor(NodeIndex node, F&& f) const {
    for (uint32_t e = nodes_[node].first_in; e != kNone; e = edges_[e].next_in) f(edges_[e].from);
  }
  bool has_predecessor(NodeIndex node) const { return nodes_[node].first_in != kNone; }
  size_t in_degree(NodeIndex node) const {
    size_t count = 0;
    for (uint32_t e = nodes_[node].first_in; e != kNone; e = edges_[e].next_in) ++count;
    return count;
  }

 private:
  struct Node {
    uint32_t first_out;
    uint32_t first_in;
    bool present;
  };
  struct Edge {
    NodeIndex from = kNone, to = kNone;
    uint32_t prev_out = kNone, next_out = kNone;  // a free edge chains through next_out
    uint32_t prev_in = kNone, next_in = kNone;
  };

  void remove_edge(uint32_t e) {
    Edge& edge = edges_[e];
    if (edge.prev_out != kNone) edges_[edge.prev_out].next_out = edge.next_out;
    else nodes_[edge.from].first_out = edge.next_out;
    if (edge.next_out != kNone) edges_[edge.next_out].prev_out = edge.prev_out;
    if (edge.prev_in != kNone) edges_[edge.prev_in].next_in = edge.next_in;
    else nodes_[edge.to].first_in = edge.next_in;
    if (edge.next_in != kNone) edges_[edge.next_in].prev_in = edge.prev_in;
    edge.next_out = free_edge_;
    free_edge_ = e;
  }

  std::vector<Node, HugePageAllocator<Node>> nodes_;
  std::vector<Weight> weights_;  // moved out whole by take_weights_in_order
  std::vector<Edge, HugePageAllocator<Edge>> edges_;
  uint32_t free_edge_ = kNone;
  size_t node_count_ = 0;
};

}  // namespace velkor
