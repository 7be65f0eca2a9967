#include "clifford/circuit.h"

#include "common/rng.h"
#include "testing/test.h"

using namespace velkor;

TEST(metrics_of_worked_circuits) {
  const GateTuple h0{"h", {0, 0}, {0, 0}};
  // Expected scores list cx_depth, cx_count, depth and gate_count. In the last case s puts qubit 1
  // on layer 0, rz is skipped, cx takes layer 1 and h layer 2, giving depth 3 over 3 gates.
  const std::pair<std::pair<GateList, uint64_t>, GateMetrics> cases[] = {
      {{{}, 1}, {0, 0, 0, 0}},
      {{{h0, h0}, 1}, {0, 0, 2, 2}},
      {{{{"cx", {0, 1}, {0, 0}}, {"cx", {2, 3}, {0, 0}}, {"cx", {1, 2}, {0, 0}}}, 4}, {2, 3, 2, 3}},
      {{{h0, {"cx", {0, 1}, {0, 0}}}, 2}, {1, 1, 2, 2}},
      {{{{"sx", {0, 0}, {0, 0}}, {"x", {5, 0}, {0, 0}}}, 1}, {0, 0, 0, 0}},  // ignored names, even out of range
      {{{{"s", {1, 0}, {0, 0}}, {"rz", {0, 0}, {3, -1}}, {"cx", {1, 0}, {0, 0}}, h0}, 2}, {1, 1, 3, 3}},
  };
  for (const auto& [input, expected] : cases) EXPECT(metrics_from_circuit(input.first, input.second) == expected);
  // Only the second qubit, 2, is out of range here, so cx must check both ends.
  EXPECT_PRECONDITION(metrics_from_circuit({{"cx", {0, 2}, {0, 0}}}, 2));
  EXPECT_PRECONDITION(metrics_from_circuit({{"h", {1, 0}, {0, 0}}}, 1));
}

TEST(ops_become_gate_tuples) {
  EXPECT(from_op_to_gate(CliffordOp::cx(3, 1)) == (GateTuple{"cx", {3, 1}, {0, 0}}));
  EXPECT(from_op_to_gate(CliffordOp::s(2)) == (GateTuple{"s", {2, 0}, {0, 0}}));
  EXPECT(from_op_to_gate(CliffordOp::h(4)) == (GateTuple{"h", {4, 0}, {0, 0}}));
  EXPECT(from_op_to_gate(CliffordOp::sx(0)) == (GateTuple{"sx", {0, 0}, {0, 0}}));
}

TEST(metrics_order_is_cx_depth_then_count_then_depth_then_gates) {
  EXPECT((GateMetrics{1, 9, 9, 9}) < (GateMetrics{2, 0, 0, 0}));
  EXPECT((GateMetrics{1, 2, 9, 9}) < (GateMetrics{1, 3, 0, 0}));
  EXPECT((GateMetrics{1, 2, 3, 9}) < (GateMetrics{1, 2, 4, 0}));
  EXPECT(!((GateMetrics{1, 2, 3, 4}) < (GateMetrics{1, 2, 3, 4})));
}

TEST(cx_bound_of_a_circuit_built_from_both_ends) {
  using Side = CxMetricsBound::Side;
  auto circuit_of = [](const std::vector<std::pair<CliffordOp, Side>>& added, const GateList& between) {
    GateList front, back;
    for (const auto& [op, side] : added) (side == Side::Front ? front : back).push_back(from_op_to_gate(op));
    front.insert(front.end(), between.begin(), between.end());
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
  };
  // Worked: back gates close the circuit in reverse order; cx(0, 1) in front
  // and cx(2, 3) at the back share no qubit (one layer); cx(1, 2), added to
  // the back later, comes between them (three layers). h gates do not count.
  CxMetricsBound bound;
  bound.reset(4);
  bound.add(CliffordOp::cx(0, 1), Side::Front);
  bound.add(CliffordOp::h(1), Side::Back);
  bound.add(CliffordOp::cx(2, 3), Side::Back);
  EXPECT(bound.cx_depth() == 1 && bound.cx_count() == 2);
  bound.add(CliffordOp::cx(1, 2), Side::Back);
  EXPECT(bound.cx_depth() == 3 && bound.cx_count() == 3);

  // Random circuits on 5 qubits: exact for front + back, a lower bound whatever goes between.
  Rng rng(8);
  for (int trial = 0; trial < 200; ++trial) {
    bound.reset(5);
    std::vector<std::pair<CliffordOp, Side>> added;
    GateList between;
    const uint64_t size = 1 + rng.uniform_index(30);
    for (uint64_t k = 0; k < size; ++k) {
      const uint64_t a = rng.uniform_index(5), b = (a + 1 + rng.uniform_index(4)) % 5;
      const CliffordOp op = rng.uniform_index(3) == 0 ? CliffordOp::h(a) : CliffordOp::cx(a, b);
      const Side side = rng.uniform_index(2) ? Side::Back : Side::Front;
      added.emplace_back(op, side);
      bound.add(op, side);
      const GateMetrics exact = metrics_from_circuit(circuit_of(added, {}), 5);
      EXPECT(bound.cx_depth() == exact.cx_depth && bound.cx_count() == exact.cx_count);
      between.push_back(from_op_to_gate(CliffordOp::cx(b, a)));
      const GateMetrics later = metrics_from_circuit(circuit_of(added, between), 5);
      EXPECT(bound.cx_depth() <= later.cx_depth && bound.cx_count() <= later.cx_count);
    }
  }
  EXPECT_PRECONDITION(bound.add(CliffordOp::cx(0, 5), Side::Front));
}

TEST(cx_bound_may_beat_until_its_depth_and_count_exceed) {
  CxMetricsBound bound;
  bound.reset(2);
  bound.add(CliffordOp::cx(0, 1), CxMetricsBound::Side::Front);
  bound.add(CliffordOp::cx(1, 0), CxMetricsBound::Side::Back);  // cx depth 2, count 2
  const std::pair<GateMetrics, bool> cases[] = {
      {{3, 0, 0, 0}, true},    // a shallower circuit could still follow
      {{2, 2, 0, 0}, true},    // equal so far: depth or gate count may decide
      {{2, 1, 99, 99}, false},  // as deep, already more cx
      {{1, 99, 99, 99}, false},
  };
  for (const auto& [beat, may] : cases) EXPECT(bound.may_beat(beat) == may);
}
