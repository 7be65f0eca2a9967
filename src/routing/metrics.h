#pragma once
/// The cost of a routed circuit (CNOT count, CNOT depth, estimated noise) and
/// the list of metric values that ranks routing results: smaller is better,
/// compared lexicographically, so the first name is the primary objective.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routing/ops.h"

namespace velkor {

/// Hash of an ordered pair of physical qubits.
struct QubitPairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    uint64_t h = p.first * 0x9E3779B97F4A7C15ULL ^ (p.second + 0x632BE59BD9B4E019ULL + (p.first << 6));
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

/// Error rate per ordered physical pair; (a, b) and (b, a) are different keys.
using ErrorMap = std::unordered_map<std::pair<uint64_t, uint64_t>, double, QubitPairHash>;

/// Accumulates CNOTs of a circuit on `n` physical qubits.
class CircuitMetrics {
 public:
  CircuitMetrics(uint64_t n, std::vector<std::string> names, ErrorMap err_map);

  /// Counts one CNOT on (a, b): count, fidelity from `err_map`, layer numbers.
  void cx(uint64_t a, uint64_t b);

  /// Counts the CNOTs of `op`: as many `cx` on (q0, q1) as its CNOT cost.
  void apply(const Operation& op);

  /// One value per name, in order; a name other than "noise", "layers",
  /// "n_cnots", "n_gates" and "cnot_layers" (any case) fails with
  /// "This should be impossible".
  std::vector<uint64_t> metric_values() const;

  uint64_t n_cnots() const { return n_cnots_; }
  double fidelity() const { return fidelity_; }

 private:
  std::vector<uint64_t> qubit_layer_;  // layer of each qubit's latest CNOT; 2^64-1 = none yet
  std::vector<std::string> names_;
  ErrorMap err_map_;
  // Layer numbers grow by one along every qubit's chain, so the set of layers
  // seen is always 0 .. d-1 and its size is the largest layer plus one. The
  // CNOT-layer array follows exactly the same rule and is the same array.
  uint64_t layer_count_ = 0;
  uint64_t n_cnots_ = 0;
  uint64_t n_gates_ = 0;
  double fidelity_ = 1.0;
};

/// (1 - fidelity) * 10^6 truncated toward zero, saturating at both ends; NaN gives 0.
uint64_t noise_value(double fidelity);

}  // namespace velkor
