#include "pauli/rotation_dag.h"

#include <vector>

#include "testing/test.h"

using namespace velkor;

namespace {

std::vector<uint64_t> nodes_of(const RotationDag& dag) { return {dag.nodes().begin(), dag.nodes().end()}; }

}  // namespace

TEST(rotation_dag_removal_moves_the_last_node_into_the_gap) {
  RotationDag dag(5);
  dag.seal();
  dag.remove_at(3);  // 4 moves into position 3
  EXPECT(nodes_of(dag) == (std::vector<uint64_t>{0, 1, 2, 4}));
  dag.remove_at(1);  // 4, now last, moves into position 1
  EXPECT(nodes_of(dag) == (std::vector<uint64_t>{0, 4, 2}));
  EXPECT_EQ(dag.position(4), 1u);
  EXPECT_EQ(dag.position(3), RotationDag::kRemoved);
  dag.remove_at(2);  // the last node itself: nothing moves
  EXPECT(nodes_of(dag) == (std::vector<uint64_t>{0, 4}));
  dag.reset();
  EXPECT(nodes_of(dag) == (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_PRECONDITION(dag.remove_at(5));
}

TEST(rotation_dag_front_follows_the_pending_blockers) {
  // 2 waits for 0 and 1; 3 waits for 2.
  RotationDag dag(4);
  dag.add_edge(2, 0);
  dag.add_edge(2, 1);
  dag.add_edge(3, 2);
  dag.seal();
  auto front = [&] {
    std::vector<uint64_t> f;
    for (uint64_t r : dag.nodes()) if (dag.is_front(r)) f.push_back(r);
    return f;
  };
  EXPECT(front() == (std::vector<uint64_t>{0, 1}));
  EXPECT(dag.has_edge(2, 1) && !dag.has_edge(1, 2) && dag.edge_count() == 3);
  dag.remove_at(dag.position(0));
  EXPECT(front() == (std::vector<uint64_t>{1}));
  dag.remove_at(dag.position(1));
  EXPECT(front() == (std::vector<uint64_t>{2}));
  // Removing a node that still waits drops its own edges: nothing else changes.
  dag.reset();
  dag.remove_at(dag.position(3));
  EXPECT(front() == (std::vector<uint64_t>{0, 1}));
  dag.remove_at(dag.position(2));
  EXPECT(front() == (std::vector<uint64_t>{0, 1}));
  dag.reset();
  EXPECT(front() == (std::vector<uint64_t>{0, 1}));
  EXPECT_PRECONDITION(RotationDag(3).add_edge(1, 2));  // edges point to earlier rotations
  EXPECT_PRECONDITION(RotationDag(3).add_edge(3, 0));
}
