#include "routing/dag.h"

#include <string>

#include "testing/test.h"

using namespace velkor;

namespace {

const std::vector<CouplingEdge> kLine4 = {{0, 1}, {1, 2}, {2, 3}};

/// "C01" = Cnot(0, 1); letters: C cnot, S swap, G symmetric, B block, T two-CNOT
/// block, O opaque (code 10), Q ordered one-qubit, R barrier.
Operation parse_op(const std::string& text) {
  static const std::string letters = "CSGBTOQR";
  static const OpKind kinds[] = {OpKind::Cnot,         OpKind::Swap,   OpKind::SymmetricGate,   OpKind::TwoQubitBlock,
                                 OpKind::TwoCnotBlock, OpKind::Opaque, OpKind::OrderedOneQubit, OpKind::Barrier};
  Operation op = make_op(kinds[letters.find(text[0])], text[1] - '0', text[2] - '0');
  if (op.kind == OpKind::Opaque) {
    op.code = 10;
    op.cnot_count = 3;
  }
  return op;
}

std::string show(const Operation& op) {
  static const char letters[] = "CSGBTOQR";
  return std::string(1, letters[static_cast<int>(op.kind)]) + char('0' + op.q0) + char('0' + op.q1);
}

std::string show_all(const TwoQubitDAG& dag) {
  std::string out;
  for (const Operation& op : dag.operations_in_order()) out += (out.empty() ? "" : " ") + show(op);
  return out;
}

TwoQubitDAG output_dag(bool absorb) { return TwoQubitDAG(true, absorb, kLine4, 4, false); }

std::string push_all(TwoQubitDAG& dag, std::initializer_list<const char*> ops) {
  for (const char* op : ops) dag.push(parse_op(op));
  return show_all(dag);
}

}  // namespace

TEST(routing_dag_merge_table) {
  // Previous operation P on (0, 1), then the new one; leading swaps stay gates.
  struct Case {
    const char* prev;
    const char* next;
    const char* expected;
  };
  const Case cases[] = {
      // new Cnot
      {"C01", "C01", ""}, {"C01", "C10", "C01 C10"}, {"S01", "C01", "C01 C10"}, {"S01", "C10", "C10 C01"},
      {"G01", "C01", "G01 C01"}, {"B01", "C01", "B01"}, {"T01", "C10", "B10"}, {"O01", "C01", "O01 C01"},
      // new Swap: commute moves the swap first (where it may merge again)
      {"C01", "S01", "C10 C01"}, {"S01", "S10", ""}, {"G01", "S01", "S01 G10"}, {"B01", "S01", "B10"},
      {"T01", "S01", "B01"}, {"O01", "S01", "S01 O10"},
      // new SymmetricGate
      {"C01", "G01", "C01 G01"}, {"S01", "G01", "S01 G01"}, {"G01", "G10", ""}, {"B01", "G01", "B01"},
      {"T01", "G01", "B01"}, {"O01", "G01", "O01 G01"},
      // new TwoQubitBlock: replaces everything but a block
      {"C01", "B10", "B10"}, {"S01", "B01", "B01"}, {"G01", "B01", "B01"}, {"B01", "B10", "B01"},
      {"T01", "B10", "B10"}, {"O01", "B01", "B01"},
      // new TwoCnotBlock
      {"C01", "T10", "B10"}, {"S01", "T01", "B01"}, {"G01", "T01", "B01"}, {"B01", "T10", "B01"},
      {"T01", "T01", "B01"}, {"O01", "T01", "B01"},
      // new Opaque
      {"C01", "O01", "C01 O01"}, {"S01", "O01", "S01 O01"}, {"G01", "O01", "G01 O01"}, {"B01", "O01", "B01"},
      {"T01", "O10", "B10"}, {"O01", "O01", "O01 O01"},
      // P a one-qubit operation (the new one on (0, 0) has it as latest node on both fields)
      {"Q00", "C00", "Q00 C00"}, {"Q00", "S00", "Q00 S00"}, {"Q00", "G00", "Q00 G00"}, {"Q00", "O00", "Q00 O00"},
      {"Q00", "B00", "B00"}, {"R00", "T00", "B00"}, {"R00", "C00", "R00 C00"},
  };
  for (const Case& c : cases) {
    TwoQubitDAG dag = output_dag(false);
    std::string got = push_all(dag, {c.prev, c.next});
    if (got != c.expected) {
      EXPECT_EQ(std::string(c.prev) + " then " + c.next + " -> " + got, std::string(c.prev) + " then " + c.next + " -> " + c.expected);
    }
  }
}

TEST(routing_dag_without_merging_every_action_is_plain) {
  TwoQubitDAG dag(false, false, kLine4, 4, true);
  EXPECT_EQ(push_all(dag, {"C01", "C01", "S01", "S01", "T01", "B01", "S01"}), std::string("C01 C01 S01 S01 T01 B01 S01"));
  // Each node depends on the one before it: a single chain.
  dag.init_generations();
  EXPECT_EQ(dag.generations.front.size(), 1u);
}

TEST(routing_dag_leading_swaps) {
  {
    TwoQubitDAG dag = output_dag(true);
    EXPECT_EQ(push_all(dag, {"C01", "S01"}), std::string("C10"));
    EXPECT(dag.initial_perm == (std::vector<uint64_t>{1, 0, 2, 3}));
  }
  {
    TwoQubitDAG dag = output_dag(false);
    EXPECT_EQ(push_all(dag, {"S12"}), std::string("S12"));
    EXPECT(dag.initial_perm == (std::vector<uint64_t>{0, 1, 2, 3}));
  }
  {
    // A swap commuting back through two gates reaches the start and is absorbed.
    TwoQubitDAG dag = output_dag(true);
    EXPECT_EQ(push_all(dag, {"S23", "G01", "O01", "S10"}), std::string("G10 O10"));
    EXPECT(dag.initial_perm == (std::vector<uint64_t>{1, 0, 3, 2}));
  }
  {
    // Only a swap with no predecessor on either qubit is absorbed.
    TwoQubitDAG dag = output_dag(true);
    EXPECT_EQ(push_all(dag, {"C12", "S01"}), std::string("C12 S01"));
    EXPECT(dag.initial_perm == (std::vector<uint64_t>{0, 1, 2, 3}));
  }
}

TEST(routing_dag_remove_repairs_latest_nodes) {
  TwoQubitDAG dag = output_dag(false);
  // The second C12 cancels the first; qubit 1 points back at C01, which the last C01 then cancels.
  EXPECT_EQ(push_all(dag, {"C01", "C12", "C12", "C01"}), std::string(""));
  EXPECT_EQ(dag.last_on_qubit(0), kNone);
  EXPECT_EQ(dag.last_on_qubit(1), kNone);
  EXPECT_EQ(dag.last_on_qubit(2), kNone);
  EXPECT_EQ(dag.next_id(), 4u);
  // Removal picks the newest predecessor that names the qubit.
  TwoQubitDAG other = output_dag(false);
  push_all(other, {"C01", "C23", "C12", "C10"});
  other.remove(other.last_on_qubit(1));  // the C10 node
  EXPECT_EQ(show(other.graph.weight(other.last_on_qubit(1))), std::string("C12"));
  EXPECT_EQ(show(other.graph.weight(other.last_on_qubit(0))), std::string("C01"));
}

TEST(routing_dag_barrier_and_ordered_dependencies) {
  TwoQubitDAG dag(false, false, kLine4, 4, true);
  dag.push(parse_op("C01"));  // node 0
  dag.push(parse_op("Q22"));  // node 1
  dag.push(parse_op("R33"));  // node 2: after both
  dag.push(parse_op("C01"));  // node 3: after node 0 only
  dag.push(parse_op("Q33"));  // node 4: after the barrier (latest on 3) and node 1 (sequence)
  auto preds = [&](NodeIndex node) {
    std::vector<NodeIndex> out;
    dag.graph.for_each_predecessor(node, [&](NodeIndex p) { out.push_back(p); });
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT(preds(2) == (std::vector<NodeIndex>{0, 1}));
  EXPECT(preds(3) == (std::vector<NodeIndex>{0}));
  EXPECT(preds(4) == (std::vector<NodeIndex>{1, 2}));
  // Ordered one-qubit operations on different qubits are chained.
  TwoQubitDAG seq(false, false, kLine4, 4, true);
  seq.push(parse_op("Q00"));
  seq.push(parse_op("Q33"));
  EXPECT(seq.graph.has_edge(0, 1));
}

TEST(routing_dag_front_after_removals) {
  TwoQubitDAG empty(false, false, kLine4, 4, true);
  empty.init_generations();
  EXPECT(empty.generations.front.empty());
  EXPECT_EQ(empty.generations.in_degree.size(), 0u);

  TwoQubitDAG dag(false, false, kLine4, 4, true);
  for (const char* op : {"C01", "C23", "C12", "C02", "C00"}) dag.push(parse_op(op));
  dag.init_generations();
  EXPECT(dag.generations.front == (std::vector<NodeIndex>{0, 1}));
  EXPECT_EQ(dag.generations.in_degree[2], 2u);
  dag.remove_node(1);  // C23 done: C12 still waits for C01
  EXPECT(dag.generations.front == (std::vector<NodeIndex>{0}));
  EXPECT_EQ(dag.generations.in_degree[2], 1u);
  dag.remove_node(0);  // C01 done: C12 ready
  EXPECT(dag.generations.front == (std::vector<NodeIndex>{2}));
  dag.remove_node(2);  // C02 waited on C01 and C12
  EXPECT(dag.generations.front == (std::vector<NodeIndex>{3}));
  dag.remove_node(3);
  EXPECT(dag.generations.front == (std::vector<NodeIndex>{4}));
  dag.remove_node(4);
  EXPECT(dag.empty() && dag.generations.front.empty());
  EXPECT_PRECONDITION(dag.remove_node(4));
}

TEST(routing_dag_preconditions) {
  EXPECT_PRECONDITION(TwoQubitDAG(true, true, std::vector<CouplingEdge>{{0, 4}}, 4, false));
  TwoQubitDAG dag = output_dag(true);
  EXPECT_PRECONDITION(dag.push(parse_op("C04")));
  EXPECT_PRECONDITION(dag.push(parse_op("S45")));  // even an absorbed leading swap
  EXPECT_PRECONDITION(dag.remove(7));
  // qubit_edges lists every edge at both ends, in map order.
  std::vector<uint32_t> at1(dag.qubit_edges(1).begin(), dag.qubit_edges(1).end());
  EXPECT(at1 == (std::vector<uint32_t>{0, 1}));
}
