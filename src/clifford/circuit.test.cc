/*
 * Pins down gate conversion, circuit scoring and score ordering with small hand-worked inputs. No
 * case needs a network or a shared fixture, so each can be read alone.
 */
#include "clifford/circuit.h"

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
