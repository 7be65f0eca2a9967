/*
 * Checks the tableau functions against matrix rules, worked grids and each other. Grids are flat
 * row-major vectors of cell codes. Each block table is first compared with its rule on decoded
 * bits, since the later tests depend on those tables. Gates are then applied to small grids on
 * both sides, and random three-qubit circuits tie row updates, column updates and the inverse view
 * together. The last test feeds in bad gates, sizes, codes and indices.
 */
#include "clifford/tableau.h"

#include <vector>

#include "common/rng.h"
#include "testing/test.h"

using namespace velkor;

namespace {

using Cells = std::vector<uint8_t>;

// The span is built explicitly because template deduction does not look through a conversion from
// vector to span.
bool identity(const Cells& cells, uint64_t n) { return is_identity(std::span<const uint8_t>(cells), n); }

/// The 2×2 block of a code as rows of bits, and back.
struct Block {
  // Row by row, so the code is a + 2b + 4c + 8d; code 6 is {0, 1, 1, 0}.
  int a, b, c, d;
};
Block block(uint8_t code) { return {code & 1, code >> 1 & 1, code >> 2 & 1, code >> 3 & 1}; }
uint8_t code(Block m) { return uint8_t(m.a | m.b << 1 | m.c << 2 | m.d << 3); }

}  // namespace

TEST(identity_test_reads_only_the_grid) {
  // Five cells give side 2, so the trailing 7 is not compared; no cells give side 0, which passes
  // without a comparison.
  const std::pair<Cells, bool> cases[] = {
      {{}, true}, {{9}, true}, {{9, 0, 0, 9}, true}, {{9, 0, 0, 0}, false}, {{9, 0, 0, 9, 7}, true}, {{6}, false},
  };
  for (const auto& [cells, expected] : cases) EXPECT_EQ(identity(cells, tableau_side(cells.size())), expected);
  EXPECT_EQ(tableau_side(5), 2u);
  EXPECT_EQ(tableau_side(81), 9u);
}

TEST(block_maps_follow_their_matrix_rules) {
  for (uint8_t v = 0; v < 16; ++v) {
    const Block m = block(v);
    EXPECT_EQ(COL_H[v], code({m.b, m.a, m.d, m.c}));
    // Addition over GF(2) is XOR: 9 = {1, 0, 0, 1} becomes {1, 1, 0, 1} = 11.
    EXPECT_EQ(COL_S[v], code({m.a, m.a ^ m.b, m.c, m.c ^ m.d}));
    EXPECT_EQ(ROW_H[v], code({m.c, m.d, m.a, m.b}));
    EXPECT_EQ(ROW_S[v], code({m.a ^ m.c, m.b ^ m.d, m.c, m.d}));
    EXPECT_EQ(BLOCK_INVERSE[v], code({m.d, m.b, m.c, m.a}));
  }
}

TEST(worked_updates_on_either_side) {
  using Apply = void (*)(std::span<uint8_t>, uint64_t, const CliffordOp&);
  Cells t = {9, 0, 0, 9};
  apply_op_to_columns(t, 2, CliffordOp::h(0));
  EXPECT(t == (Cells{6, 0, 0, 9}));
  apply_op_to_rows(t, 2, CliffordOp::h(0));
  EXPECT(t == (Cells{9, 0, 0, 9}));
  // Starting from the identity, multiplying on either side leaves the gate's own matrix, so both
  // functions share one table of expected grids.
  for (Apply apply : {Apply(apply_op_to_columns), Apply(apply_op_to_rows)}) {
    const std::pair<CliffordOp, Cells> cases[] = {{CliffordOp::cx(0, 1), {9, 1, 8, 9}},
                                                  {CliffordOp::cx(1, 0), {9, 8, 1, 9}},
                                                  {CliffordOp::s(1), {9, 0, 0, 11}}};
    for (const auto& [op, once] : cases) {
      Cells cells = {9, 0, 0, 9, 42};  // the cell past n² is never touched
      apply(cells, 2, op);
      EXPECT(Cells(cells.begin(), cells.begin() + 4) == once && cells[4] == 42);
      apply(cells, 2, op);  // every gate is its own inverse without phases
      EXPECT(cells == (Cells{9, 0, 0, 9, 42}));
    }
  }
}

TEST(a_row_side_gate_is_a_column_side_gate_on_the_inverse_view) {
  Cells t = {9, 1, 8, 9};
  Cells out(4);
  // The transpose {0, 2, 1, 3} exchanges 1 and 8, and the block map turns each back into the
  // other, so this grid is its own inverse.
  inverse_cells(t, transpose_perm(2), out);
  EXPECT(out == (Cells{9, 1, 8, 9}));
  EXPECT(transpose_perm(3) == (std::vector<uint64_t>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
  Rng rng(1);
  const uint64_t n = 3;
  const std::vector<uint64_t> transpose = transpose_perm(n);
  auto random_op = [&] {
    // The added offset is 1 or 2, never a multiple of 3, so r differs from q as a CX requires: q =
    // 2 with a draw of 1 gives r = 1.
    const uint64_t q = rng.uniform_index(n), r = (q + 1 + rng.uniform_index(n - 1)) % n;
    const CliffordOp ops[] = {CliffordOp::h(q), CliffordOp::s(q), CliffordOp::cx(q, r)};
    return ops[rng.uniform_index(3)];
  };
  for (int trial = 0; trial < 100; ++trial) {
    Cells tableau = {9, 0, 0, 0, 9, 0, 0, 0, 9};
    std::vector<CliffordOp> circuit;
    for (int g = 0; g < 12; ++g) {
      circuit.push_back(random_op());
      apply_op_to_columns(tableau, n, circuit.back());
    }
    // What the back steps of a search rely on: a gate on the row side of T
    // acts on T's inverse view as the same gate on its column side.
    const CliffordOp op = random_op();
    // `op` goes to copies only; `tableau` must still hold just the circuit for the unwinding
    // below.
    Cells rows = tableau, rows_view(9), view(9);
    apply_op_to_rows(rows, n, op);
    inverse_cells(rows, transpose, rows_view);
    inverse_cells(tableau, transpose, view);
    apply_op_to_columns(view, n, op);
    EXPECT(rows_view == view);
    // The circuit's gates in reverse order undo it on the column side.
    for (auto it = circuit.rbegin(); it != circuit.rend(); ++it) apply_op_to_columns(tableau, n, *it);
    EXPECT(identity(tableau, n));
  }
}

TEST(bad_gates_and_codes_are_preconditions) {
  Cells t = {9, 0, 0, 9};
  EXPECT_PRECONDITION(apply_op_to_columns(t, 2, CliffordOp::sx(0)));
  EXPECT_PRECONDITION(apply_op_to_rows(t, 2, CliffordOp::sx(1)));
  EXPECT_PRECONDITION(apply_op_to_columns(t, 2, CliffordOp::h(2)));
  EXPECT_PRECONDITION(apply_op_to_rows(t, 2, CliffordOp::cx(1, 1)));
  EXPECT_PRECONDITION(apply_op_to_rows(t, 3, CliffordOp::h(0)));  // shorter than 3²
  // 16 is the first value outside the 4-bit codes, and it sits in a cell that a gate on qubit 0
  // reads.
  Cells bad = {16, 0, 0, 9};
  EXPECT_PRECONDITION(apply_op_to_columns(bad, 2, CliffordOp::h(0)));
  Cells out(4);
  EXPECT_PRECONDITION(inverse_cells(bad, transpose_perm(2), out));
  // Index 4 is one past the last of the four cells.
  EXPECT_PRECONDITION(inverse_cells(t, std::vector<uint64_t>{0, 1, 2, 4}, out));
  try {
    apply_op_to_columns(t, 2, CliffordOp::sx(0));
  } catch (const PreconditionViolation& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kUnsupportedCliffordOp));
  }
}
