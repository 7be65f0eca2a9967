/*
 * Tracks which rotations are free to leave by counting, for each one, the blockers still pending.
 * Edges are first collected in a list, then `seal` regroups them by blocker so that `remove_at`
 * can reach a rotation's waiters directly and lower their counts. `reset` restores the counts and
 * the node list but leaves the edge table alone.
 */
#include "pauli/rotation_dag.h"

#include <algorithm>

#include "common/precondition.h"

namespace velkor {

RotationDag::RotationDag(uint64_t rotations)
    : rotations_(rotations), initial_waiting_for_(rotations, 0), nodes_(rotations), position_(rotations),
      waiting_for_(rotations, 0) {
  for (uint64_t j = 0; j < rotations; ++j) nodes_[j] = position_[j] = j;
}

void RotationDag::add_edge(uint64_t waiter, uint64_t blocker) {
  require(!sealed_, "edge added to a sealed rotation graph");
  // Edges pointing only backwards rule out cycles, so while any node is pending, the lowest one is
  // free.
  require(blocker < waiter && waiter < rotations_, "edge that does not point to an earlier rotation");
  edge_waiters_.push_back(waiter);
  edge_blockers_.push_back(blocker);
  ++initial_waiting_for_[waiter];
  ++waiting_for_[waiter];
  ++edges_;
}

void RotationDag::seal() {
  require(!sealed_, "rotation graph sealed twice");
  sealed_ = true;
  // Counting sort by blocker; within a blocker the waiters keep the order added.
  waiter_start_.assign(rotations_ + 1, 0);
  // Counts go one slot up so that the running sum yields start offsets. Edges 2→0, 2→1 and 3→2 on
  // four rotations give starts 0, 1, 2, 3, 3 and waiters 2, 2, 3.
  for (uint64_t b : edge_blockers_) ++waiter_start_[b + 1];
  for (uint64_t b = 0; b < rotations_; ++b) waiter_start_[b + 1] += waiter_start_[b];
  waiters_.resize(edges_);
  std::vector<uint64_t> next(waiter_start_.begin(), waiter_start_.end() - 1);
  for (size_t e = 0; e < edges_; ++e) waiters_[next[edge_blockers_[e]]++] = edge_waiters_[e];
  edge_waiters_ = {};
  edge_blockers_ = {};
}

void RotationDag::reset() {
  if (!sealed_) seal();
  nodes_.resize(rotations_);
  for (uint64_t j = 0; j < rotations_; ++j) nodes_[j] = position_[j] = j;
  std::copy(initial_waiting_for_.begin(), initial_waiting_for_.end(), waiting_for_.begin());
}

void RotationDag::remove_at(uint64_t position) {
  require(position < nodes_.size(), "rotation graph position beyond the node list");
  if (!sealed_) seal();
  const uint64_t rotation = nodes_[position];
  // Its own outgoing edges vanish with it; only the pending rotations that wait
  // for it lose an edge.
  for (uint64_t e = waiter_start_[rotation]; e < waiter_start_[rotation + 1]; ++e) {
    const uint64_t waiter = waiters_[e];
    // A waiter removed earlier keeps its old count; `is_front` tests the position too, and `reset`
    // rewrites the count.
    if (position_[waiter] != kRemoved) --waiting_for_[waiter];
  }
  position_[rotation] = kRemoved;
  const uint64_t last = nodes_.back();
  nodes_.pop_back();
  // When the removed node was itself last, its slot is already popped and its position must remain
  // `kRemoved`.
  if (last != rotation) {
    nodes_[position] = last;
    position_[last] = position;
  }
}

bool RotationDag::has_edge(uint64_t waiter, uint64_t blocker) const {
  if (!sealed_) {
    for (size_t e = 0; e < edges_; ++e) {
      if (edge_waiters_[e] == waiter && edge_blockers_[e] == blocker) return true;
    }
    return false;
  }
  // The table has no range for such an index, so the scan below would read past its end.
  if (blocker >= rotations_) return false;
  for (uint64_t e = waiter_start_[blocker]; e < waiter_start_[blocker + 1]; ++e) {
    if (waiters_[e] == waiter) return true;
  }
  return false;
}

}  // namespace velkor
