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

/// The metrics of the circuit's "h", "s" and "cx" gates on `n` qubits (ASAP
/// depths, of all of them and of the cx gates alone); other names are ignored.
/// A counted gate on a qubit not below `n` is a violated precondition.
GateMetrics metrics_from_circuit(const GateList& gates, uint64_t n);

}  // namespace velkor
