/*
 * Keeps each rotation twice: as a column of `bits_` beside the Clifford block, which absorption
 * clears, and as a record in `paulis_` and `phases_`, which outlives it. The constructor fills
 * both, links anticommuting rotations in `dag_` and takes a snapshot that `reset` copies back.
 * `apply_op` sends both copies through the same row operations and adds the phase bookkeeping for
 * the records. `absorb_rotations` reads the columns, asks `dag_` which rotations are free, and
 * removes those it emits.
 */
#include "pauli/network.h"

#include <algorithm>
#include <cmath>

#include "common/precondition.h"

namespace velkor {

namespace {

/// Rotations whose anticommutation tests run between two stop checks.
constexpr uint32_t kRotationsPerPoll = 64;

/// Applies the row operation of `op` to one column of 2n bytes.
inline void conjugate_column(uint8_t* col, uint64_t n, const CliffordOp& op) {
  const uint64_t q = op.q0;
  switch (op.kind) {
    case CliffordOp::Kind::H: std::swap(col[q], col[n + q]); break;
    case CliffordOp::Kind::S: col[n + q] ^= col[q]; break;
    case CliffordOp::Kind::SX: col[q] ^= col[n + q]; break;
    case CliffordOp::Kind::CX:
      col[q] ^= col[op.q1];
      col[n + op.q1] ^= col[n + q];
      break;
  }
}

/// The phase rules of H and S on qubit q of a Pauli column (bits 0/1), before
/// its bits change.
inline int32_t h_phase(const uint8_t* col, uint64_t n, uint64_t q) { return 2 * (col[q] & col[n + q]); }
// Phases count factors of −i with Z written before X, so Y is phase 1. S on Y cancels the two Z
// but still adds one: phase 2, which is −X.
inline int32_t s_phase(const uint8_t* col, uint64_t q) { return col[q]; }

}  // namespace

PauliNetwork::PauliNetwork(std::span<const uint8_t> tableau, std::span<const std::string> labels,
                           Cancellation& cancellation) {
  const uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(tableau.size())));
  n_ = s / 2;
  rows_ = 2 * n_;
  m_ = labels.size();

  // Every label is read before the tableau's length is judged.
  std::vector<Pauli> parsed(m_);
  for (uint64_t j = 0; j < m_; ++j) {
    require_with(parse_label_into(labels[j], parsed[j]),
                 [&] { return std::string(kInvalidLabel) + " (rotation " + std::to_string(j) + ")"; });
  }
  // `n_` was rounded down twice, so this rejects non-squares and odd sides alike: 9 bytes give s =
  // 3, n = 1 and an expected length of 4.
  require_with(tableau.size() == rows_ * rows_, [&] {
    return "Clifford tableau of " + std::to_string(tableau.size()) + " bytes, expected " +
           std::to_string(rows_ * rows_);
  });

  bits_.assign((rows_ + m_) * rows_, 0);
  for (uint64_t r = 0; r < rows_; ++r) {
    for (uint64_t c = 0; c < rows_; ++c) bits_[c * rows_ + r] = tableau[r * rows_ + c];
  }
  paulis_.assign(m_ * rows_, 0);
  phases_.assign(m_, 0);
  for (uint64_t j = 0; j < m_; ++j) {
    const Pauli& p = parsed[j];
    // Must come before the copies below, which trust the label to fill exactly n bytes of each
    // half.
    require_with(p.x.size() == n_, [&] {
      return "Number of qubits differ for Clifford (" + std::to_string(n_) + " qubits) and Paulis (" +
             std::to_string(p.x.size()) + " qubits)";
    });
    uint8_t* col = &paulis_[j * rows_];
    std::copy(p.x.begin(), p.x.end(), col);
    std::copy(p.z.begin(), p.z.end(), col + n_);
    std::copy(col, col + rows_, &bits_[(rows_ + j) * rows_]);
    phases_[j] = p.phase;
  }

  // Rotation i waits for every earlier rotation j that anticommutes with it.
  dag_ = RotationDag(m_);
  Checkpoint checkpoint(cancellation, kRotationsPerPoll);
  for (uint64_t i = 0; i < m_; ++i) {
    // Leaving here keeps the graph unsealed and the snapshots empty, so `reset` has nothing to
    // restore.
    if (checkpoint.cancelled()) {
      cancelled_ = true;
      return;
    }
    const uint8_t* pi = &paulis_[i * rows_];
    for (uint64_t j = 0; j < i; ++j) {
      const uint8_t* pj = &paulis_[j * rows_];
      unsigned parity = 0;
      // Two Paulis anticommute when they clash on an odd number of qubits. X and Z on one qubit
      // give parity 1; XX and ZZ clash twice and give 0, hence no edge.
      for (uint64_t k = 0; k < n_; ++k) parity ^= (pi[k] & pj[n_ + k]) ^ (pi[n_ + k] & pj[k]);
      if (parity & 1) dag_.add_edge(i, j);
    }
  }
  dag_.seal();

  start_bits_ = bits_;
  start_paulis_ = paulis_;
  start_phases_ = phases_;
  front_.reserve(m_);
  noted_.reserve(m_);
}

void PauliNetwork::reset() {
  std::copy(start_bits_.begin(), start_bits_.end(), bits_.begin());
  std::copy(start_paulis_.begin(), start_paulis_.end(), paulis_.begin());
  std::copy(start_phases_.begin(), start_phases_.end(), phases_.begin());
  dag_.reset();
  first_pending_ = 0;
}

// The spans point into `paulis_`, so a later `apply_op` or `reset` changes what they show, while
// `phase` is a copy.
PauliView PauliNetwork::pauli(uint64_t j) const {
  require(j < m_, "rotation index beyond the network");
  const uint8_t* col = &paulis_[j * rows_];
  return {{col, n_}, {col + n_, n_}, phases_[j]};
}

int8_t PauliNetwork::rotation_sign(uint64_t j) const {
  require(j < m_, "rotation index beyond the network");
  const uint8_t* col = &paulis_[j * rows_];
  int32_t ys = 0;
  for (uint64_t k = 0; k < n_; ++k) ys += col[k] & col[n_ + k];
  // Each Y accounts for one factor −i; what remains is the coefficient of the letters. "-Y" has
  // phase 3 and one Y, leaving 2, so −1. A remainder of 1 or 3 (±i) reports +1. Adding 4 keeps the
  // remainder non-negative when the Ys outnumber the phase.
  return ((phases_[j] - ys) % 4 + 4) % 4 == 2 ? -1 : 1;
}

void PauliNetwork::apply_op(const CliffordOp& op) {
  require(op.q0 < n_ && (op.kind != CliffordOp::Kind::CX || op.q1 < n_), "gate qubit outside the network");
  const uint64_t q = op.q0;
  const size_t columns = rows_ + m_;
  // Columns of absorbed rotations are all zero and stay so under these XORs and swaps, so they
  // need no test.
  for (size_t c = 0; c < columns; ++c) conjugate_column(&bits_[c * rows_], n_, op);
  for (uint64_t j = 0; j < m_; ++j) {
    uint8_t* col = &paulis_[j * rows_];
    int32_t& phase = phases_[j];
    switch (op.kind) {
      case CliffordOp::Kind::H: phase += h_phase(col, n_, q); break;
      case CliffordOp::Kind::S: phase += s_phase(col, q); break;
      case CliffordOp::Kind::SX: {
        // H, then S, then H, each with the bits its predecessor left.
        phase += h_phase(col, n_, q);
        // Z traced through: H gives X with phase 0, S gives bits 1,1 with phase 1, and the last H
        // adds 2 and swaps equal bits, ending at phase 3, which is −Y.
        conjugate_column(col, n_, CliffordOp::h(q));
        phase += s_phase(col, q);
        conjugate_column(col, n_, CliffordOp::s(q));
        phase += h_phase(col, n_, q);
        conjugate_column(col, n_, CliffordOp::h(q));
        phase &= 3;
        continue;
      }
      // CX turns Z factors into Z factors and X factors into X factors, so the Z-before-X order
      // survives and no phase arises.
      case CliffordOp::Kind::CX: break;
    }
    phase &= 3;
    conjugate_column(col, n_, op);
  }
}

void PauliNetwork::absorb_rotations(std::vector<RotationHit>& hits) {
  while (true) {
    // The front is fixed at the start of a pass: rotations freed by this pass's
    // removals wait for the next one.
    front_.clear();
    noted_.clear();
    const std::span<const uint64_t> nodes = dag_.nodes();
    // Collects list positions rather than rotation indices, because `remove_at` takes positions.
    for (uint64_t p = 0; p < nodes.size(); ++p) {
      if (dag_.is_front(nodes[p])) front_.push_back(p);
    }
    for (uint64_t p : front_) {
      const uint64_t r = nodes[p];
      uint8_t* col = &bits_[(rows_ + r) * rows_];
      uint64_t weight = 0, k = 0;
      // Stops at the second qubit found, since the exact weight beyond one does not matter; `k`
      // keeps the first.
      for (uint64_t q = 0; q < n_ && weight < 2; ++q) {
        if (col[q] | col[n_ + q]) {
          if (weight == 0) k = q;
          ++weight;
        }
      }
      if (weight >= 2) continue;
      require_with(weight == 1, [&] { return "rotation " + std::to_string(r) + " acts on no qubit"; });
      const uint8_t axis = col[n_ + k] ? (col[k] ? 1 : 2) : 0;
      hits.push_back({k, axis, r});
      noted_.push_back(p);
      std::fill_n(col, rows_, uint8_t{0});
    }
    // A pass that absorbs nothing frees nothing, so another would find the same front. The
    // one-qubit chain Z, X, -Y, Z takes four absorbing passes and a fifth that ends the loop.
    if (noted_.empty()) break;
    // Highest position first: the node moved into a freed position is never one still to be removed.
    for (auto it = noted_.rbegin(); it != noted_.rend(); ++it) dag_.remove_at(*it);
  }
  while (first_pending_ < m_ && dag_.position(first_pending_) == RotationDag::kRemoved) ++first_pending_;
}

std::vector<RotationHit> PauliNetwork::absorb_rotations() {
  std::vector<RotationHit> hits;
  absorb_rotations(hits);
  return hits;
}

bool PauliNetwork::is_done() const {
  // The rotation columns need no check: with no node left, each was cleared when absorbed.
  if (!dag_.empty()) return false;
  for (uint64_t c = 0; c < rows_; ++c) {
    for (uint64_t r = 0; r < rows_; ++r) {
      if (bits_[c * rows_ + r] != (r == c ? 1 : 0)) return false;
    }
  }
  return true;
}

size_t PauliNetwork::pending_rotations(std::span<uint64_t> out) const {
  size_t count = 0;
  // Starting at `first_pending_` skips the absorbed prefix; later gaps are still tested one by
  // one.
  for (uint64_t j = first_pending_; j < m_ && count < out.size(); ++j) {
    if (dag_.position(j) != RotationDag::kRemoved) out[count++] = j;
  }
  return count;
}

}  // namespace velkor
