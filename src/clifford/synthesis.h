#pragma once
/// Clifford synthesis: a policy network picks one h, s or cx gate per step and
/// applies it to one side of the tableau, chosen at random, until the tableau
/// is the identity; the gates of the two sides, read in the right order, form
/// the circuit. The network sees the tableau (or, for a step on the other
/// side, its inverse) through a random symmetry of the model's coupling graph.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/model_actions.h"
#include "clifford/tableau.h"
#include "common/cancellation.h"
#include "common/line_output.h"
#include "common/lockstep.h"
#include "common/model_entry.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/policy_net.h"

namespace velkor {

/// Everything one Clifford model needs at synthesis time. Symmetry j relabels
/// the view as cell f ← tableau cell valid_perms[j][f].
struct CliffordModelInfo : ModelActions {
  std::vector<uint64_t> transpose_perm;            // block transpose of the n×n grid
  PolicyNet net;
  uint64_t num_qubits = 0;
  uint64_t default_n_steps = 0;                    // step horizon of one attempt
};

/// A Clifford network from the store (path models_path + "/" + name + ".safetensors")
/// for `n` qubits; fails with the store's or the reader's error.
Result<PolicyNet> load_clifford_model(const std::string& path, uint64_t n);

/// The model table built from the caller's configuration, and the two searches.
class CliffordSynthesis {
 public:
  /// Loads every usable entry; an unusable one is reported to `diagnostics`
  /// and skipped. A gate with too few qubits fails the whole construction.
  CliffordSynthesis(const std::vector<ModelEntry>& model_info, const ActionGates& act_gates,
                    const Permutations& valid_perms, const Permutations& act_perms, const std::string& models_path,
                    const LineSink& diagnostics);

  /// The model stored under `model_id`, or "Model " + model_id + " not found".
  Result<const CliffordModelInfo*> get_model(const std::string& model_id) const;

  /// One attempt on the tableau `cells` (cell codes, row-major); fails with
  /// "Solution not found in clifford synthesis" past the horizon.
  Result<GateList> synthesize(const std::string& model_id, std::span<const uint64_t> cells, Rng& rng,
                              Cancellation& cancellation = never_cancelled()) const;

  /// `num_runs` attempts; the least (cx_depth, cx_count, depth, gate_count)
  /// wins, the earliest among equals; "No solution found in " + N + " clifford
  /// synthesis runs." when none succeeds.
  Result<GateList> run(const std::string& model_id, uint64_t num_runs, std::span<const uint64_t> cells, Rng& rng,
                       Cancellation& cancellation = never_cancelled()) const;

  const std::unordered_map<std::string, CliffordModelInfo>& models() const { return models_; }

 private:
  std::unordered_map<std::string, CliffordModelInfo> models_;
};

/// One attempt with `model` (the work of `synthesize` after the lookup).
Result<GateList> synthesize_clifford(const CliffordModelInfo& model, std::span<const uint64_t> cells, Rng& rng,
                                     Cancellation& cancellation = never_cancelled());

/// One attempt of `run`: `synthesize_clifford` into `gates`, except that it
/// gives up (false) once the gates so far fix metrics that are not below
/// `beat`, since `run` would not keep such a circuit. An attempt that ends so
/// has drawn fewer random values than it would have drawn to the end.
Result<bool> attempt_clifford(const CliffordModelInfo& model, std::span<const uint64_t> cells, const GateMetrics& beat,
                              Rng& rng, GateList& gates, Cancellation& cancellation = never_cancelled());

/// `num_runs` attempts with `model` (the work of `run` after the lookup), up
/// to `kRunLanes` of them in lockstep. An attempt is cut short once it can no
/// longer beat the best so far; among equal metrics the earliest attempt wins.
Result<GateList> run_clifford(const CliffordModelInfo& model, uint64_t num_runs, std::span<const uint64_t> cells,
                              Rng& rng, Cancellation& cancellation = never_cancelled());

/// `num_runs` attempts as `synthesize_clifford` makes them, up to `kRunLanes`
/// in lockstep as in `run_clifford`, none cut short: `ended(k, gates)` hears
/// of attempt k as it ends, in the order they end, with its circuit, or null
/// when it reached the horizon. The attempts are independent, so the first k
/// of them are distributed as the attempts of a run of k (training tools
/// record them all). Fails only when `cancellation` stops it.
Result<bool> each_attempt_clifford(const CliffordModelInfo& model, uint64_t num_runs, std::span<const uint64_t> cells,
                                   Rng& rng, const std::function<void(uint64_t, const GateList*)>& ended,
                                   Cancellation& cancellation = never_cancelled());

/// `run_clifford` with at most `lanes` (1 .. kRunLanes) attempts in lockstep.
/// The lanes draw from `rng` in turn, so the draws are those of sequential
/// attempts only for one lane: each attempt then makes exactly the draws that
/// `attempt_clifford`, told the best so far, would make.
Result<GateList> run_clifford_in_lanes(const CliffordModelInfo& model, uint64_t num_runs,
                                       std::span<const uint64_t> cells, size_t lanes, Rng& rng,
                                       Cancellation& cancellation = never_cancelled());

}  // namespace velkor
