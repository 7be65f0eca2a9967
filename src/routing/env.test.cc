#include "routing/env.h"

#include <cstdlib>

#include "common/rng.h"
#include "testing/test.h"

using namespace velkor;

namespace {

/// Distances on the line 0-1-2-3.
DistanceMatrix line4_dists() {
  std::vector<int32_t> values(16);
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) values[p * 4 + q] = p > q ? p - q : q - p;
  return DistanceMatrix(4, values);
}

const std::vector<CouplingEdge> kLine4 = {{0, 1}, {1, 2}, {2, 3}};

}  // namespace

TEST(routing_env_executes_breadth_first) {
  Env env(kLine4, 4, false);
  // C01 runs, then C12 becomes ready and runs in the same call; C03 is blocked,
  // and so is C01 after it.
  std::vector<Operation> ops = {make_op(OpKind::Cnot, 0, 1), make_op(OpKind::Cnot, 1, 2),
                                make_op(OpKind::Cnot, 0, 3), make_op(OpKind::Cnot, 0, 1),
                                make_op(OpKind::OrderedOneQubit, 2, 2)};
  env.load(ops);
  env.execute_operations(line4_dists());
  std::vector<Operation> out = env.routed_circuit();
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(env.dag.graph.node_count(), 2u);
  EXPECT_EQ(env.dag.generations.front.size(), 1u);
  // Blocked front: nothing moves.
  env.execute_operations(line4_dists());
  EXPECT_EQ(env.routed_circuit().size(), 3u);
  EXPECT_EQ(env.dag.generations.front.size(), 1u);
  // A swap brings labels 0 and 3 together: physical 2 and 3 exchange labels.
  env.apply_swap(2, 3);
  EXPECT(env.phys_to_log == (std::vector<uint64_t>{0, 1, 3, 2}));
  EXPECT(env.log_to_phys == (std::vector<uint64_t>{0, 1, 3, 2}));
  env.apply_swap(1, 2);
  EXPECT(env.phys_to_log == (std::vector<uint64_t>{0, 3, 1, 2}));
  EXPECT(env.log_to_phys == (std::vector<uint64_t>{0, 2, 3, 1}));
  env.execute_operations(line4_dists());
  // C03 runs on physical (0, 1); the last C01 now spans physical 0 and 2.
  EXPECT_EQ(env.dag.graph.node_count(), 1u);
  std::vector<Operation> routed = env.routed_circuit();
  // The emitted CNOTs name physical qubits: label 3 now sits on qubit 1.
  const Operation& last = routed.back();
  EXPECT(last.kind == OpKind::Cnot && last.q0 == 0 && last.q1 == 1);
}

TEST(routing_env_distance_rule) {
  // Distance 0 (one-qubit operations) and 1 run; 2 does not.
  Env env(kLine4, 4, false);
  env.load(std::vector<Operation>{make_op(OpKind::OrderedOneQubit, 3, 3), make_op(OpKind::Cnot, 2, 0)});
  env.execute_operations(line4_dists());
  EXPECT_EQ(env.routed_circuit().size(), 1u);
  EXPECT_EQ(env.dag.graph.node_count(), 1u);
  // A distance matrix that does not cover the device is refused.
  Env small(kLine4, 4, false);
  small.load(std::vector<Operation>{make_op(OpKind::Cnot, 3, 2)});
  EXPECT_PRECONDITION(small.execute_operations(DistanceMatrix(2, {0, 1, 1, 0})));
}

TEST(routing_env_take_routed_circuit_matches_the_copy) {
  Env env(kLine4, 4, false);
  env.load(std::vector<Operation>{make_op(OpKind::Cnot, 0, 1), make_op(OpKind::Cnot, 2, 3),
                                  make_op(OpKind::Cnot, 0, 1), make_op(OpKind::SymmetricGate, 1, 2)});
  env.execute_operations(line4_dists());
  std::vector<Operation> copy = env.routed_circuit();
  std::vector<Operation> taken = env.take_routed_circuit();
  EXPECT_EQ(copy.size(), 2u);  // the two C01 cancelled
  EXPECT_EQ(taken.size(), copy.size());
  for (size_t i = 0; i < copy.size() && i < taken.size(); ++i) {
    EXPECT(taken[i].kind == copy[i].kind && taken[i].q0 == copy[i].q0 && taken[i].q1 == copy[i].q1);
  }
  EXPECT(env.routed.empty());
}

TEST(routing_env_execute_after_swap_emits_what_a_full_pass_emits) {
  // Two environments take the same random swaps on a 3x3 grid; one retries the
  // whole ready set after each swap, the other only the two moved labels.
  const std::vector<CouplingEdge> grid = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8},
                                          {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}};
  std::vector<int32_t> values(81);
  for (int p = 0; p < 9; ++p)
    for (int q = 0; q < 9; ++q) values[p * 9 + q] = std::abs(p / 3 - q / 3) + std::abs(p % 3 - q % 3);
  const DistanceMatrix dists(9, values);
  Rng rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Operation> ops;
    for (int k = 0; k < 60; ++k) {
      const uint64_t a = rng.uniform_index(9), b = (a + 1 + rng.uniform_index(8)) % 9;
      const OpKind kinds[] = {OpKind::Cnot, OpKind::SymmetricGate, OpKind::OrderedOneQubit};
      const OpKind kind = kinds[rng.uniform_index(3)];
      ops.push_back(make_op(kind, a, kind == OpKind::OrderedOneQubit ? a : b));
    }
    Env full(grid, 9, false), quick(grid, 9, false);
    full.load(ops);
    quick.load(ops);
    full.execute_operations(dists);
    quick.execute_operations(dists);
    for (int step = 0; step < 200 && !full.dag.empty(); ++step) {
      const CouplingEdge& e = grid[rng.uniform_index(grid.size())];
      full.apply_swap(e.first, e.second);
      quick.apply_swap(e.first, e.second);
      full.execute_operations(dists);
      quick.execute_after_swap(dists, e.first, e.second);
      EXPECT_EQ(quick.dag.graph.node_count(), full.dag.graph.node_count());
      EXPECT(quick.dag.generations.front == full.dag.generations.front);
    }
    const std::vector<Operation> a = full.routed_circuit(), b = quick.routed_circuit();
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      EXPECT(a[i].kind == b[i].kind && a[i].q0 == b[i].q0 && a[i].q1 == b[i].q1 && a[i].id == b[i].id);
    }
  }
}
