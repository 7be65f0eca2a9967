#pragma once
/// The gates that Clifford and Pauli-network synthesis return, and the four
/// metrics by which their `run` methods choose the best attempt.

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clifford/tableau.h"

namespace velkor {

/// One gate of a synthesized circuit: (name, (q0, q1), (index, sign)). Clifford
/// gates leave the extra pair at (0, 0); rotation gates carry their rotation's
/// index and sign there.
struct GateTuple {
  std::string name;
  std::pair<uint64_t, uint64_t> qubits{0, 0};
  std::pair<uint64_t, int8_t> extra{0, 0};
  bool operator==(const GateTuple&) const = default;
};

/// A synthesized circuit in execution order.
using GateList = std::vector<GateTuple>;

/// ("h" | "s" | "sx", (q, 0), (0, 0)) or ("cx", (control, target), (0, 0)).
GateTuple from_op_to_gate(const CliffordOp& op);

/// The score `run` minimises, compared in this order.
struct GateMetrics {
  uint64_t cx_depth = 0;
  uint64_t cx_count = 0;
  uint64_t depth = 0;
  uint64_t gate_count = 0;
  auto operator<=>(const GateMetrics&) const = default;
};

/// The metrics that a result kept by a `run` must be below.
inline constexpr GateMetrics kUnbeaten{10000, 10000, 10000, 10000};

/// The metrics of the circuit's "h", "s" and "cx" gates on `n` qubits (ASAP
/// depths, of all of them and of the cx gates alone); other names are ignored.
/// A counted gate on a qubit not below `n` is a violated precondition.
GateMetrics metrics_from_circuit(const GateList& gates, uint64_t n);

/// Lower bounds on the cx depth and cx count of a circuit that is built from
/// both ends, as a Clifford attempt builds it: front gates open the circuit in
/// the order added, back gates close it in reverse order, and whatever comes
/// later goes between them. The cx depth of front + back is the largest, over
/// the qubits, of the cx layers up to a qubit's last front gate plus those from
/// its first back gate on; a circuit that holds them has at least that depth.
class CxMetricsBound {
 public:
  enum class Side { Front, Back };

  /// Starts an empty circuit on `n` qubits (keeps its storage).
  void reset(uint64_t n);
  /// Adds `op` on `side`; only cx gates count. Its qubits must be below n.
  void add(const CliffordOp& op, Side side);
  uint64_t cx_depth() const { return depth_; }
  uint64_t cx_count() const { return count_; }
  /// Whether some completion might still have metrics below `beat`: false
  /// once (cx depth, cx count) already exceed beat's, lexicographically.
  bool may_beat(const GateMetrics& beat) const {
    return depth_ < beat.cx_depth || (depth_ == beat.cx_depth && count_ <= beat.cx_count);
  }

 private:
  std::vector<uint64_t> front_, back_;  // per qubit: cx layers to its last front / from its first back gate
  uint64_t depth_ = 0, count_ = 0;
};

}  // namespace velkor
