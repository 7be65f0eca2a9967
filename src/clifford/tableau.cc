#include "clifford/tableau.h"

#include <cmath>
#include <string>

#include "common/precondition.h"

namespace velkor {
namespace {

/// Checks a gate against an n-qubit tableau of `cells` cells.
void require_op(const CliffordOp& op, uint64_t n, size_t cells) {
  require_with(op.kind != CliffordOp::Kind::SX, [] { return std::string(kUnsupportedCliffordOp); });
  require(n * n <= cells, "tableau shorter than its side length");
  require(op.q0 < n, "gate qubit outside the tableau");
  if (op.kind == CliffordOp::Kind::CX) {
    require(op.q1 < n, "gate qubit outside the tableau");
    require(op.q0 != op.q1, "CX with equal control and target");
  }
}

uint8_t mapped(const BlockMap& map, uint8_t code) {
  require(code < 16, "tableau cell code above 15");
  return map[code];
}

/// One gate on one side: `cell(k, q)` is the index of qubit q's cell in line k
/// (cell (k, q) on the column side, cell (q, k) on the row side); the block maps
/// and the CX masks are that side's.
template <class Cell>
void apply(std::span<uint8_t> t, uint64_t n, const CliffordOp& op, const BlockMap& h, const BlockMap& s,
           uint8_t control_mask, uint8_t target_mask, Cell cell) {
  for (uint64_t k = 0; k < n; ++k) {
    switch (op.kind) {
      case CliffordOp::Kind::H: t[cell(k, op.q0)] = mapped(h, t[cell(k, op.q0)]); break;
      case CliffordOp::Kind::S: t[cell(k, op.q0)] = mapped(s, t[cell(k, op.q0)]); break;
      case CliffordOp::Kind::CX: {
        uint8_t& a = t[cell(k, op.q0)];
        uint8_t& b = t[cell(k, op.q1)];
        require(a < 16 && b < 16, "tableau cell code above 15");
        a = a ^ (b & control_mask);
        b = b ^ (a & target_mask);  // the masked bits of a are ones the control update left alone
        break;
      }
      case CliffordOp::Kind::SX: break;  // refused by require_op
    }
  }
}

}  // namespace

uint64_t tableau_side(size_t length) {
  return static_cast<uint64_t>(std::sqrt(static_cast<float>(length)));
}

void apply_op_to_columns(std::span<uint8_t> tableau, uint64_t n, const CliffordOp& op) {
  require_op(op, n, tableau.size());
  apply(tableau, n, op, COL_H, COL_S, 0b1010, 0b0101, [n](uint64_t k, uint64_t q) { return k * n + q; });
}

void apply_op_to_rows(std::span<uint8_t> tableau, uint64_t n, const CliffordOp& op) {
  require_op(op, n, tableau.size());
  apply(tableau, n, op, ROW_H, ROW_S, 0b0011, 0b1100, [n](uint64_t k, uint64_t q) { return q * n + k; });
}

void inverse_cells(std::span<const uint8_t> cells, std::span<const uint64_t> transpose, std::span<uint8_t> out) {
  require(out.size() == transpose.size(), "inverse view of another length than its permutation");
  for (size_t f = 0; f < transpose.size(); ++f) {
    require(transpose[f] < cells.size(), "transpose permutation beyond the tableau");
    out[f] = mapped(BLOCK_INVERSE, cells[transpose[f]]);
  }
}

std::vector<uint64_t> transpose_perm(uint64_t n) {
  std::vector<uint64_t> perm;
  perm.reserve(n * n);
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = 0; j < n; ++j) perm.push_back(i + j * n);
  }
  return perm;
}

}  // namespace velkor
