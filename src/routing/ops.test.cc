/*
 * Pins the code mapping, the CNOT costs, the fuse cases and the identity layout. Expected results
 * are written out as literals, and refused input is checked next to accepted input. The merge
 * checks mostly give the two operations opposite qubit orders, which shows whose order the result
 * follows.
 */
#include "routing/ops.h"

#include "testing/test.h"

using namespace velkor;

TEST(routing_ops_codes_round_trip) {
  struct Case {
    uint64_t code;
    OpKind kind;
  };
  // Codes 5 and 6 are the one-qubit kinds, and 10 is the smallest code that maps to `Opaque`.
  const Case cases[] = {{0, OpKind::Cnot},          {1, OpKind::Swap},         {2, OpKind::SymmetricGate},
                        {3, OpKind::TwoQubitBlock}, {4, OpKind::TwoCnotBlock}, {5, OpKind::OrderedOneQubit},
                        {6, OpKind::Barrier},       {10, OpKind::Opaque},      {1000, OpKind::Opaque}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Operation op = op_from_code(cases[i].code, 3, 7, i);
    EXPECT(op.kind == cases[i].kind);
    EXPECT_EQ(op.id, i);
    EXPECT_EQ(op.q0, 3u);
    EXPECT_EQ(op.q1, 7u);
    // The stored count is 3 for every kind, even `Cnot`, whose `cnot_cost` is 1.
    EXPECT_EQ(op.cnot_count, 3u);
    // For 10 and 1000 the code comes back from the stored field; for 0 to 6 it is derived from the
    // kind alone.
    EXPECT_EQ(code_of(op), cases[i].code);
  }
  for (uint64_t code : {7, 8, 9}) EXPECT_PRECONDITION(op_from_code(code, 0, 1, 0));
  // Qubits past 32 bits name no device qubit: refused, never truncated.
  EXPECT_PRECONDITION(op_from_code(0, uint64_t(1) << 32, 1, 0));
  // The call above tests the first qubit, this one the second, which would become 1 if cut to 32
  // bits.
  EXPECT_PRECONDITION(op_from_code(0, 1, (uint64_t(1) << 32) + 1, 0));
}

TEST(routing_ops_cnot_costs) {
  EXPECT_EQ(cnot_cost(make_op(OpKind::Cnot, 0, 1)), 1u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::SymmetricGate, 0, 1)), 1u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::TwoCnotBlock, 0, 1)), 2u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::Swap, 0, 1)), 3u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::TwoQubitBlock, 0, 1)), 3u);
  // Built from a code because an `Opaque` operation is priced by its stored count, which `make_op`
  // leaves at 0.
  EXPECT_EQ(cnot_cost(op_from_code(12, 0, 1, 0)), 3u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::OrderedOneQubit, 0, 0)), 0u);
  EXPECT_EQ(cnot_cost(make_op(OpKind::Barrier, 0, 0)), 0u);
}

TEST(routing_merge_ops_cases) {
  auto op = [](OpKind k, uint64_t a, uint64_t b) { return make_op(k, a, b); };
  // cx after swap: cx(a, b) then cx(b, a), following the new operation's direction.
  for (auto [a, b] : {std::pair<uint64_t, uint64_t>{0, 1}, {1, 0}}) {
    // The swap stays on (0, 1) while the CNOT takes both directions, so the result can only get
    // its direction from the CNOT.
    MergeResult r = merge_ops(op(OpKind::Cnot, a, b), op(OpKind::Swap, 0, 1));
    EXPECT_EQ(int(r.count), 2);
    EXPECT(r.ops[0].kind == OpKind::Cnot && r.ops[0].q0 == a && r.ops[0].q1 == b);
    EXPECT(r.ops[1].kind == OpKind::Cnot && r.ops[1].q0 == b && r.ops[1].q1 == a);
  }
  // A block absorbs its predecessor; a two-CNOT block grows into a block.
  const OpKind others[] = {OpKind::Cnot, OpKind::Swap, OpKind::SymmetricGate, OpKind::TwoCnotBlock, OpKind::Opaque,
                           OpKind::OrderedOneQubit};
  // `TwoQubitBlock` is missing from the list because a block after a block is refused, as checked
  // at the end.
  for (OpKind prev : others) {
    MergeResult r = merge_ops(op(OpKind::TwoQubitBlock, 1, 0), op(prev, 0, 1));
    EXPECT(r.count == 1 && r.ops[0].kind == OpKind::TwoQubitBlock && r.ops[0].q0 == 1 && r.ops[0].q1 == 0);
    r = merge_ops(op(OpKind::TwoCnotBlock, 1, 0), op(prev, 0, 1));
    EXPECT(r.count == 1 && r.ops[0].kind == OpKind::TwoQubitBlock && r.ops[0].q0 == 1 && r.ops[0].q1 == 0);
  }
  // Here the two-CNOT block is the earlier operation. A CNOT after it costs 2 + 1 = 3, exactly the
  // price of the resulting block, while a swap saves two: 2 + 3 = 5 becomes 3.
  for (OpKind next : {OpKind::Cnot, OpKind::Swap, OpKind::SymmetricGate, OpKind::Opaque}) {
    MergeResult r = merge_ops(op(next, 1, 0), op(OpKind::TwoCnotBlock, 0, 1));
    EXPECT(r.count == 1 && r.ops[0].kind == OpKind::TwoQubitBlock && r.ops[0].q0 == 1 && r.ops[0].q1 == 0);
  }
  // Pairs the merge table never fuses.
  EXPECT_PRECONDITION(merge_ops(op(OpKind::Cnot, 0, 1), op(OpKind::Cnot, 0, 1)));
  EXPECT_PRECONDITION(merge_ops(op(OpKind::TwoQubitBlock, 0, 1), op(OpKind::TwoQubitBlock, 0, 1)));
}

TEST(routing_layout_identity) {
  Layout layout = Layout::identity(3);
  std::vector<uint64_t> expected = {0, 1, 2};
  EXPECT(layout.initial == expected && layout.phys_to_log == expected && layout.log_to_phys == expected);
  // Size 0 is valid and gives empty lists.
  EXPECT(Layout::identity(0).initial.empty());
}
