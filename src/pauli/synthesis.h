#pragma once
/// Pauli-network synthesis: a policy network picks one h, s, sx or cx gate per
/// step and the gate conjugates the Clifford block and every pending rotation;
/// after a cx the rotations that have become single-qubit are absorbed and
/// emitted as one-qubit rotations. An attempt ends when no rotation is left and
/// the Clifford block is the identity. The network sees the block and the first
/// `horizon` pending rotations through a random symmetry of the coupling graph.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/synthesis.h"
#include "common/cancellation.h"
#include "common/line_output.h"
#include "common/model_entry.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/policy_net.h"
#include "pauli/network.h"

namespace velkor {

/// Everything one Pauli-network model needs at synthesis time.
/// Symmetry j relabels the qubits by valid_perms[j].
struct PauliNetworkModelInfo : ModelActions {
  PermNet net;
  uint64_t num_qubits = 0;
  uint64_t default_n_steps = 0;                    // step limit of one attempt
  uint64_t horizon = 0;                            // pending rotations the observation shows
};

/// A Pauli-network policy from the store (no input offset fold; ReLU).
Result<PermNet> load_pauli_model(const std::string& path);

/// The model table built from the caller's configuration, and the two searches.
class PauliSynthesis {
 public:
  /// Loads every usable entry; an unusable one is reported to `diagnostics` and
  /// skipped. The errors an entry can have are reported in this order: "qubits",
  /// then action gates, action and valid permutations, "horizon",
  /// "default_n_steps", and last the model file (read right after "qubits").
  /// A gate with too few qubits fails the whole construction.
  PauliSynthesis(const std::vector<ModelEntry>& model_info, const ActionGates& act_gates,
                 const Permutations& valid_perms, const Permutations& act_perms, const std::string& models_path,
                 const LineSink& diagnostics);

  /// The model stored under `model_id`, or "Model " + model_id + " not found".
  Result<const PauliNetworkModelInfo*> get_model(const std::string& model_id) const;

  /// One attempt on the tableau ((2n)² bytes, row after row) and rotation
  /// labels; fails with "Solution not found in pauli network synthesis" past
  /// the step limit.
  Result<GateList> synthesize(const std::string& model_id, std::span<const uint8_t> tableau,
                              std::span<const std::string> rotations, Rng& rng,
                              Cancellation& cancellation = never_cancelled()) const;

  /// `num_runs` attempts; the least (cx_depth, cx_count, depth, gate_count)
  /// wins, the earliest among equals; "No solution found in " + N + " pauli
  /// network synthesis runs for model " + model_id + "." when none succeeds.
  Result<GateList> run(const std::string& model_id, uint64_t num_runs, std::span<const uint8_t> tableau,
                       std::span<const std::string> rotations, Rng& rng,
                       Cancellation& cancellation = never_cancelled()) const;

  const std::unordered_map<std::string, PauliNetworkModelInfo>& models() const { return models_; }

 private:
  std::unordered_map<std::string, PauliNetworkModelInfo> models_;
};

/// One attempt with `model` (the work of `synthesize` after the lookup).
Result<GateList> synthesize_pauli(const PauliNetworkModelInfo& model, std::span<const uint8_t> tableau,
                                  std::span<const std::string> rotations, Rng& rng,
                                  Cancellation& cancellation = never_cancelled());

/// One attempt of `run`: `synthesize_pauli` into `gates`, except that it gives
/// up (false) once the gates so far give a cx depth and count above `beat`'s,
/// since `run` would not keep such a circuit.
Result<bool> attempt_pauli(const PauliNetworkModelInfo& model, std::span<const uint8_t> tableau,
                           std::span<const std::string> rotations, const GateMetrics& beat, Rng& rng, GateList& gates,
                           Cancellation& cancellation = never_cancelled());

/// `num_runs` attempts with `model` (the work of `run` after the lookup);
/// `model_id` names it in the error text. An attempt is cut short once it can
/// no longer beat the best so far.
Result<GateList> run_pauli(const PauliNetworkModelInfo& model, const std::string& model_id, uint64_t num_runs,
                           std::span<const uint8_t> tableau, std::span<const std::string> rotations, Rng& rng,
                           Cancellation& cancellation = never_cancelled());

/// The active input positions of the observation for `network` seen through
/// the qubit relabelling `perm`, in increasing order, written to `active`
/// (which must hold 2n·(2n + horizon) entries); returns how many. `pending`
/// is scratch for `horizon` rotation indices.
size_t observation_positions(const PauliNetwork& network, std::span<const uint64_t> perm, uint64_t horizon,
                             std::span<uint64_t> pending, std::span<size_t> active);

}  // namespace velkor
