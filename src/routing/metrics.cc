#include "routing/metrics.h"

#include <algorithm>

#include "common/precondition.h"

namespace velkor {

CircuitMetrics::CircuitMetrics(uint64_t n, std::vector<std::string> names, ErrorMap err_map)
    : qubit_layer_(n, UINT64_MAX), names_(std::move(names)), err_map_(std::move(err_map)) {}

void CircuitMetrics::cx(uint64_t a, uint64_t b) {
  require(a < qubit_layer_.size() && b < qubit_layer_.size(), "metrics of an operation outside the device");
  ++n_cnots_;
  ++n_gates_;
  if (!err_map_.empty()) {
    auto it = err_map_.find({a, b});
    if (it != err_map_.end()) fidelity_ = (1.0 - it->second) * fidelity_;
  }
  // A qubit without CNOTs holds 2^64-1, read as -1, so its first layer is 0.
  int64_t larger = std::max(static_cast<int64_t>(qubit_layer_[a]), static_cast<int64_t>(qubit_layer_[b]));
  uint64_t layer = static_cast<uint64_t>(larger) + 1;
  qubit_layer_[a] = layer;
  qubit_layer_[b] = layer;
  if (layer + 1 > layer_count_) layer_count_ = layer + 1;
}

void CircuitMetrics::apply(const Operation& op) {
  const uint64_t count = cnot_cost(op);
  if (count == 0) return;
  if (!err_map_.empty()) {  // the fidelity is a product taken CNOT by CNOT
    for (uint64_t k = 0; k < count; ++k) cx(op.q0, op.q1);
    return;
  }
  // `count` CNOTs on one pair: the same as one, with the layer advanced `count` times.
  const uint64_t a = op.q0, b = op.q1;
  require(a < qubit_layer_.size() && b < qubit_layer_.size(), "metrics of an operation outside the device");
  n_cnots_ += count;
  n_gates_ += count;
  int64_t larger = std::max(static_cast<int64_t>(qubit_layer_[a]), static_cast<int64_t>(qubit_layer_[b]));
  uint64_t layer = static_cast<uint64_t>(larger) + count;
  qubit_layer_[a] = layer;
  qubit_layer_[b] = layer;
  if (layer + 1 > layer_count_) layer_count_ = layer + 1;
}

uint64_t noise_value(double fidelity) {
  double value = (1.0 - fidelity) * 1000000.0;
  if (!(value > 0.0)) return 0;  // negative or NaN
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

namespace {

/// Lower-cases ASCII letters. The metric names are ASCII, and the only non-ASCII
/// character whose full lowercase mapping is ASCII is the Kelvin sign (to 'k'),
/// which none of them contains, so ASCII folding matches exactly the same names.
std::string ascii_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<uint64_t> CircuitMetrics::metric_values() const {
  std::vector<uint64_t> values;
  values.reserve(names_.size());
  for (const std::string& name : names_) {
    std::string lower = ascii_lower(name);
    if (lower == "noise") {
      values.push_back(noise_value(fidelity_));
    } else if (lower == "layers" || lower == "cnot_layers") {
      values.push_back(layer_count_);
    } else if (lower == "n_cnots") {
      values.push_back(n_cnots_);
    } else if (lower == "n_gates") {
      values.push_back(n_gates_);
    } else {
      throw PreconditionViolation("This should be impossible");
    }
  }
  return values;
}

}  // namespace velkor
