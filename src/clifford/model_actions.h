#pragma once
/// The part of a Clifford or Pauli-network model's configuration that names its
/// actions: the gate of every network output, and the symmetries through which
/// the network sees the state and its outputs map back to gates.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clifford/tableau.h"
#include "common/model_entry.h"
#include "common/result.h"

namespace velkor {

/// A gate as the caller names it: (name, qubits).
using GateSpec = std::pair<std::string, std::vector<uint64_t>>;
/// Per model name: its gate list.
using ActionGates = std::unordered_map<std::string, std::vector<GateSpec>>;
/// Per model name: one permutation per symmetry.
using Permutations = std::unordered_map<std::string, std::vector<std::vector<uint64_t>>>;

/// Gate names to ops: "h", "s", "cx"/"cnot" (control, target); any other name is
/// `SX` of its first qubit. Further qubits are ignored; a list too short for its
/// gate is a violated precondition.
std::vector<CliffordOp> get_ops(const std::vector<GateSpec>& gates);

/// The first fields of both families' model records.
struct ModelActions {
  std::string topology;                            // stored, not used by the searches
  std::vector<CliffordOp> ops;                     // the model's actions
  std::vector<std::vector<uint64_t>> valid_perms;  // symmetry j: how the network's view is relabelled
  std::vector<std::vector<uint64_t>> act_perms;    // symmetry j: network output a → ops[act_perms[j][a]]
};

/// Reads a model's actions in the order both families report their errors: its
/// gates ("Mising action gates"; converted by `get_ops`), action permutations
/// ("Mising action permutations"), valid permutations ("Mising valid
/// permutations"), then "topology" (empty when absent).
Result<ModelActions> read_model_actions(const ModelEntry& entry, const std::string& name,
                                        const ActionGates& act_gates, const Permutations& valid_perms,
                                        const Permutations& act_perms);

}  // namespace velkor
