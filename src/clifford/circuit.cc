#include "clifford/circuit.h"

#include <algorithm>

#include "common/precondition.h"

namespace velkor {

GateTuple from_op_to_gate(const CliffordOp& op) {
  switch (op.kind) {
    case CliffordOp::Kind::H: return {"h", {op.q0, 0}, {0, 0}};
    case CliffordOp::Kind::S: return {"s", {op.q0, 0}, {0, 0}};
    case CliffordOp::Kind::SX: return {"sx", {op.q0, 0}, {0, 0}};
    case CliffordOp::Kind::CX: return {"cx", {op.q0, op.q1}, {0, 0}};
  }
  return {};
}

GateMetrics metrics_from_circuit(const GateList& gates, uint64_t n) {
  // Layers are numbered from 0 and a gate's layer is one past the latest layer
  // of its qubits, so the layers in use are 0 .. D−1: a depth is the largest
  // layer plus one, and no set of layer numbers is needed.
  std::vector<int64_t> layer(n, -1), cx_layer(n, -1);
  int64_t top = -1, cx_top = -1;
  GateMetrics m;
  for (const GateTuple& gate : gates) {
    const auto [q0, q1] = gate.qubits;
    if (gate.name == "h" || gate.name == "s") {
      require(q0 < n, "gate qubit outside the model's qubits");
      ++m.gate_count;
      top = std::max(top, ++layer[q0]);
    } else if (gate.name == "cx") {
      require(q0 < n && q1 < n, "gate qubit outside the model's qubits");
      ++m.cx_count;
      ++m.gate_count;
      const int64_t cl = std::max(cx_layer[q0], cx_layer[q1]) + 1;
      cx_layer[q0] = cx_layer[q1] = cl;
      const int64_t l = std::max(layer[q0], layer[q1]) + 1;
      layer[q0] = layer[q1] = l;
      cx_top = std::max(cx_top, cl);
      top = std::max(top, l);
    }
  }
  m.cx_depth = static_cast<uint64_t>(cx_top + 1);
  m.depth = static_cast<uint64_t>(top + 1);
  return m;
}

void CxMetricsBound::reset(uint64_t n) {
  front_.assign(n, 0);
  back_.assign(n, 0);
  depth_ = count_ = 0;
}

void CxMetricsBound::add(const CliffordOp& op, Side side) {
  if (op.kind != CliffordOp::Kind::CX) return;
  require(op.q0 < front_.size() && op.q1 < front_.size(), "gate qubit outside the model's qubits");
  std::vector<uint64_t>& layers = side == Side::Back ? back_ : front_;
  const uint64_t layer = std::max(layers[op.q0], layers[op.q1]) + 1;
  layers[op.q0] = layers[op.q1] = layer;
  depth_ = std::max({depth_, front_[op.q0] + back_[op.q0], front_[op.q1] + back_[op.q1]});
  ++count_;
}

}  // namespace velkor
