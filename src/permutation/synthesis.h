#pragma once
/// Permutation synthesis: a policy network picks one coupling-map edge per step
/// until a permutation of qubits is undone; the swaps, read in order, rebuild it.

#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cancellation.h"
#include "common/line_output.h"
#include "common/model_entry.h"
#include "common/result.h"
#include "common/rng.h"
#include "common/permutations.h"
#include "models/policy_net.h"

namespace velkor {

/// A coupling-map edge, or a swap of two positions.
using QubitPair = std::pair<uint64_t, uint64_t>;
/// A swap circuit in circuit order.
using SwapList = std::vector<QubitPair>;

/// Everything one permutation model needs at synthesis time.
struct PermModelInfo {
  std::vector<QubitPair> cmap;                      // action i swaps edge i; action cmap.size() does nothing
  std::vector<std::vector<uint64_t>> valid_perms;   // symmetries: network view position → state position
  std::vector<std::vector<uint64_t>> inverse_perms; // element k inverts valid_perms[k]
  PermNet net;
  uint64_t num_qubits = 0;
  uint64_t default_n_steps = 0;                     // step limit of one attempt
};

/// Depth and swap count of a result, the score `run` minimises in that order.
struct SwapMetrics {
  uint64_t depth = 0;
  uint64_t count = 0;
  auto operator<=>(const SwapMetrics&) const = default;
};

/// Depth and count of `swaps` on `num_qubits` qubits; fails with "Invalid qubit " + q
/// for a swap touching a qubit not below `num_qubits`.
Result<SwapMetrics> swap_metrics(const SwapList& swaps, uint64_t num_qubits);

/// Refuses (`PreconditionViolation`), naming the fault, data that is not a
/// permutation of its positions 0 .. c-1 or is shorter than the model's n > 0
/// qubits. (Positions past n are allowed: a swap there fails the metrics of `run`.)
void require_permutation_data(const PermModelInfo& model, std::span<const uint64_t> data);

/// One randomized attempt for `data` with `model`; fails with "Solution not found
/// in permutation synthesis" past the step limit. Data refused by
/// `require_permutation_data` is a violated precondition.
Result<SwapList> synthesize_permutation(const PermModelInfo& model, std::span<const uint64_t> data, Rng& rng,
                                        Cancellation& cancellation = never_cancelled());

/// `num_runs` attempts with `model`, keeping the shallowest result (then fewer
/// swaps, then the earliest). Attempts whose metrics fail are reported and dropped.
Result<SwapList> run_permutation(const PermModelInfo& model, uint64_t num_runs, std::span<const uint64_t> data,
                                 Rng& rng, const LineSink& diagnostics,
                                 Cancellation& cancellation = never_cancelled());

/// The model table built from the caller's configuration, and the two searches.
class PermutationSynthesis {
 public:
  using CouplingMaps = std::unordered_map<std::string, std::vector<QubitPair>>;
  using Symmetries = std::unordered_map<std::string, std::vector<std::vector<uint64_t>>>;

  /// Loads every usable entry; an unusable one is reported to `diagnostics` and skipped.
  PermutationSynthesis(const std::vector<ModelEntry>& model_info, const CouplingMaps& cmap,
                       const Symmetries& valid_perms, const std::string& models_path, const LineSink& diagnostics);

  /// The model stored under `model_id`, or "Model " + model_id + " not found".
  Result<const PermModelInfo*> get_model(const std::string& model_id) const;

  /// One attempt with the model `model_id`.
  Result<SwapList> synthesize(const std::string& model_id, std::span<const uint64_t> data, Rng& rng,
                              Cancellation& cancellation = never_cancelled()) const;

  /// `num_runs` attempts; the shallowest result wins, then the one with fewer swaps, then the earliest.
  /// A stop request through `cancellation` ends it with `cancelled_error()`.
  Result<SwapList> run(const std::string& model_id, uint64_t num_runs, std::span<const uint64_t> data, Rng& rng,
                       const LineSink& diagnostics, Cancellation& cancellation = never_cancelled()) const;

  const std::map<std::string, PermModelInfo>& models() const { return models_; }

 private:
  std::map<std::string, PermModelInfo> models_;
};

/// Builds one model record from its entry (errors in the documented order of precedence).
Result<PermModelInfo> build_perm_model_info(const ModelEntry& entry, const std::string& name,
                                            const PermutationSynthesis::CouplingMaps& cmap,
                                            const PermutationSynthesis::Symmetries& valid_perms,
                                            const std::string& models_path);

}  // namespace velkor
