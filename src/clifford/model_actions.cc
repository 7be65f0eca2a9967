/*
 * Turns a model's configured gate names and permutation tables into the action record that
 * synthesis indexes. The reader looks up each table by model name, converts the gates on the way,
 * and stops at the first part that is missing.
 */
#include "clifford/model_actions.h"

#include "common/precondition.h"

namespace velkor {

std::vector<CliffordOp> get_ops(const std::vector<GateSpec>& gates) {
  std::vector<CliffordOp> ops;
  ops.reserve(gates.size());
  for (const auto& [name, qubits] : gates) {
    const bool cx = name == "cx" || name == "cnot";
    // The length is checked before indexing: two qubits for cx or cnot, one for any other name, so
    // a cx on {0} stops here.
    require_with(qubits.size() >= (cx ? 2u : 1u), [&] {
      return "gate " + name + " has " + std::to_string(qubits.size()) + " qubits, too few";
    });
    if (cx) {
      ops.push_back(CliffordOp::cx(qubits[0], qubits[1]));
    } else if (name == "h") {
      ops.push_back(CliffordOp::h(qubits[0]));
    } else if (name == "s") {
      ops.push_back(CliffordOp::s(qubits[0]));
    } else {
      ops.push_back(CliffordOp::sx(qubits[0]));
    }
  }
  return ops;
}

Result<ModelActions> read_model_actions(const ModelEntry& entry, const std::string& name,
                                        const ActionGates& act_gates, const Permutations& valid_perms,
                                        const Permutations& act_perms) {
  auto gates = model_part(act_gates, name, entry_text::kNoActionGates);
  if (!gates) return gates.error();
  ModelActions actions;
  // Conversion runs before the other lookups, so a gate with too few qubits trips its precondition
  // even when permutations are missing too.
  actions.ops = get_ops(**gates);
  auto outputs = model_part(act_perms, name, entry_text::kNoActionPermutations);
  if (!outputs) return outputs.error();
  auto symmetries = model_part(valid_perms, name, entry_text::kNoValidPermutations);
  if (!symmetries) return symmetries.error();
  actions.topology = std::string(entry_value(entry, "topology").value_or(""));
  actions.valid_perms = **symmetries;
  actions.act_perms = **outputs;
  return actions;
}

}  // namespace velkor
