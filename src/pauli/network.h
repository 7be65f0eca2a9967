#pragma once
/// The state of one Pauli-network synthesis attempt: a Clifford operator on n
/// qubits as a 2n × 2n bit matrix, and m rotations, each a column of X and Z
/// bits beside it. Every gate conjugates the Clifford block and every rotation;
/// a rotation that has become a single-qubit Pauli and waits for no pending
/// rotation is absorbed (emitted as a one-qubit rotation and dropped). The
/// network is done when no rotation is left and the Clifford block is the
/// identity.
///
/// Row k < n of a column is the X bit of qubit k, row n + k its Z bit. The
/// matrix is stored column by column (2n bytes each), so a gate, which combines
/// one or two whole rows, is one pass over the columns.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "clifford/tableau.h"
#include "common/cancellation.h"
#include "pauli/labels.h"
#include "pauli/rotation_dag.h"

namespace velkor {

/// One absorbed rotation.
struct RotationHit {
  uint64_t qubit = 0;     // the qubit it acts on
  uint8_t axis = 0;       // 0 = X, 1 = Y, 2 = Z
  uint64_t rotation = 0;  // its index in the input list
  bool operator==(const RotationHit&) const = default;
};

/// A rotation's Pauli as it currently reads: views into the network.
struct PauliView {
  std::span<const uint8_t> x, z;
  int32_t phase = 0;
};

/// The Clifford block, the rotations and the graph of which rotation waits for which.
class PauliNetwork {
 public:
  /// Builds the network from a tableau of (2n)² bytes, read row after row
  /// (n = ⌊√length⌋ / 2), and one label per rotation. Violated preconditions
  /// (`PreconditionViolation`), checked in this order: an invalid label (the
  /// first one in list order), a tableau length other than (2n)², a label on
  /// another number of qubits than n. The construction of the rotation graph
  /// stops early when `cancellation` asks to; `cancelled()` then says so and
  /// the network must not be used.
  PauliNetwork(std::span<const uint8_t> tableau, std::span<const std::string> labels,
               Cancellation& cancellation = never_cancelled());

  uint64_t num_qubits() const { return n_; }
  uint64_t num_rotations() const { return m_; }
  bool cancelled() const { return cancelled_; }

  /// Entry (row, column) of the 2n × (2n + m) matrix; rotation j is column 2n + j.
  uint8_t bit(uint64_t row, uint64_t column) const { return bits_[column * rows_ + row]; }
  /// Column `column`: 2n bytes, X bits then Z bits.
  std::span<const uint8_t> column(uint64_t column) const { return {bits_.data() + column * rows_, rows_}; }

  /// Rotation `j` as it currently reads, also after it was absorbed.
  PauliView pauli(uint64_t j) const;
  /// +1, or −1 when rotation `j`'s coefficient as ± a product of I, X, Y, Z is −1.
  int8_t rotation_sign(uint64_t j) const;

  /// Conjugates the Clifford block and every rotation by `op`. Its qubits must be below n.
  void apply_op(const CliffordOp& op);

  /// Absorbs, pass after pass, the front rotations that act on one qubit,
  /// appending one hit per absorbed rotation to `hits` (in the order found).
  /// A front rotation that acts on no qubit is a violated precondition.
  void absorb_rotations(std::vector<RotationHit>& hits);

  /// Allocating convenience form of `absorb_rotations`.
  std::vector<RotationHit> absorb_rotations();

  /// True when every rotation was absorbed and the Clifford block is the identity.
  bool is_done() const;

  /// The smallest pending rotation indices, in increasing order, at most
  /// `out.size()` of them; returns how many were written.
  size_t pending_rotations(std::span<uint64_t> out) const;

  /// The rotations still pending and their ordering.
  const RotationDag& dag() const { return dag_; }

  /// Back to the state right after construction, without allocating.
  void reset();

 private:
  uint64_t n_ = 0, m_ = 0;
  size_t rows_ = 0;  // 2n
  bool cancelled_ = false;
  std::vector<uint8_t> bits_, start_bits_;          // the network, column by column
  std::vector<uint8_t> paulis_, start_paulis_;      // rotation j: 2n bytes, X bits then Z bits
  std::vector<int32_t> phases_, start_phases_;
  RotationDag dag_;
  uint64_t first_pending_ = 0;                      // no rotation below it is pending
  std::vector<uint64_t> front_, noted_;             // scratch of `absorb_rotations`
};

}  // namespace velkor
