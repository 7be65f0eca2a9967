#pragma once
/// The Clifford tableau without phases: the symplectic matrix of an n-qubit
/// Clifford operator over GF(2), held as an n×n grid of 2×2 blocks, each block
/// a 4-bit cell code (bit 0 = entry (0,0), bit 1 = (0,1), bit 2 = (1,0),
/// bit 3 = (1,1); the identity block is 9). Gates update it in place on either
/// side: the column side and the row side multiply the matrix by the gate on
/// opposite sides.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velkor {

/// One gate chosen by a Clifford or Pauli-network policy.
struct CliffordOp {
  enum class Kind : uint8_t { H, S, SX, CX };
  Kind kind = Kind::H;
  uint64_t q0 = 0;  // the qubit, or the control of a CX
  uint64_t q1 = 0;  // the target of a CX; 0 otherwise

  static CliffordOp h(uint64_t q) { return {Kind::H, q, 0}; }
  static CliffordOp s(uint64_t q) { return {Kind::S, q, 0}; }
  static CliffordOp sx(uint64_t q) { return {Kind::SX, q, 0}; }
  static CliffordOp cx(uint64_t control, uint64_t target) { return {Kind::CX, control, target}; }
  bool operator==(const CliffordOp&) const = default;
};

/// The message of the failure an SX gate meets in a tableau update.
inline constexpr std::string_view kUnsupportedCliffordOp = "Unsupported operation for Cliffords.";

/// A block map: the image of every cell code.
using BlockMap = std::array<uint8_t, 16>;

/// Swap the block's two columns.
inline constexpr BlockMap COL_H = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
/// Second column += first column.
inline constexpr BlockMap COL_S = {0, 3, 2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5};
/// Swap the block's two rows.
inline constexpr BlockMap ROW_H = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
/// First row += second row.
inline constexpr BlockMap ROW_S = {0, 1, 2, 3, 5, 4, 7, 6, 10, 11, 8, 9, 15, 14, 13, 12};
/// Swap the two diagonal entries (the block of the inverse, up to transposition).
inline constexpr BlockMap BLOCK_INVERSE = {0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15};

/// The side length of a tableau of `length` cells: ⌊√length⌋ in 32-bit float.
uint64_t tableau_side(size_t length);

/// True when the first n² cells are the identity grid (9 on the diagonal, 0
/// elsewhere); n = 0 is the identity. The cells must number at least n².
template <class Cell>
bool is_identity(std::span<const Cell> tableau, uint64_t n) {
  if (n * n > tableau.size()) return false;
  for (uint64_t r = 0; r < n; ++r) {
    for (uint64_t c = 0; c < n; ++c) {
      if (tableau[r * n + c] != Cell(r == c ? 9 : 0)) return false;
    }
  }
  return true;
}

/// Applies `op` on the column side: for every row k, the cells (k, q) of its
/// qubits. Preconditions: qubits below n, a CX's two qubits differ, not SX
/// (`PreconditionViolation` with `kUnsupportedCliffordOp`), n² ≤ cells.
void apply_op_to_columns(std::span<uint8_t> tableau, uint64_t n, const CliffordOp& op);

/// Applies `op` on the row side: for every column k, the cells (q, k). Same
/// preconditions as `apply_op_to_columns`.
void apply_op_to_rows(std::span<uint8_t> tableau, uint64_t n, const CliffordOp& op);

/// The tableau of the inverse operator: out[f] = BLOCK_INVERSE[cells[transpose[f]]],
/// `transpose` the block transpose of the grid. `out` holds `transpose.size()`
/// cells; every index must be below `cells.size()` and every code below 16.
void inverse_cells(std::span<const uint8_t> cells, std::span<const uint64_t> transpose, std::span<uint8_t> out);

/// The block transpose of an n×n grid: entry i·n + j is j·n + i.
std::vector<uint64_t> transpose_perm(uint64_t n);

}  // namespace velkor
