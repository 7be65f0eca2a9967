/*
 * Searches for a Clifford circuit by letting a policy network reduce a tableau to the identity,
 * one gate per step on either its column side or its row side. The constructor fills the model
 * table; the searches then take a model and return at once on an identity tableau, otherwise check
 * that model and tableau fit before any cell is narrowed or indexed. LaneSearch holds the rules of
 * one attempt, and the lockstep driver calls its hooks for one or more lanes. Within a step,
 * observe must come before evaluate and step, because step maps the network's output back through
 * the symmetry and side that observe drew.
 */
#include "clifford/synthesis.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/lockstep.h"
#include "common/precondition.h"

namespace velkor {

Result<PolicyNet> load_clifford_model(const std::string& path, uint64_t n) {
  return load_policy_net(kCliffordNet, path, n * n);
}

CliffordSynthesis::CliffordSynthesis(const std::vector<ModelEntry>& model_info, const ActionGates& act_gates,
                                     const Permutations& valid_perms, const Permutations& act_perms,
                                     const std::string& models_path, const LineSink& diagnostics) {
  // The order of the checks in this callback decides which error an entry with several faults
  // reports. The network file is read last, so an entry that lacks default_n_steps and also names
  // a missing file reports the missing steps.
  read_model_entries(
      model_info, diagnostics, models_,
      [&](const ModelEntry& entry, const std::string& name) -> Result<CliffordModelInfo> {
        auto n = entry_number(entry, "qubits", entry_text::kNoQubits);
        if (!n) return n.error();
        auto actions = read_model_actions(entry, name, act_gates, valid_perms, act_perms);
        if (!actions) return actions.error();
        CliffordModelInfo info{std::move(actions.value())};
        info.transpose_perm = transpose_perm(*n);
        auto steps = entry_number(entry, "default_n_steps", entry_text::kNoSteps);
        if (!steps) return steps.error();
        auto net = load_clifford_model(models_path + "/" + name + ".safetensors", *n);
        if (!net) return net.error();
        info.net = std::move(net.value());
        info.num_qubits = *n;
        info.default_n_steps = *steps;
        return info;
      });
}

// The pointer leads into the model table, so it must not outlive this object.
Result<const CliffordModelInfo*> CliffordSynthesis::get_model(const std::string& model_id) const {
  auto it = models_.find(model_id);
  if (it == models_.end()) return Error{"Model " + model_id + " not found"};
  return &it->second;
}

namespace {

/// Network steps between two clock reads of a stop check.
constexpr uint32_t kStepsPerPoll = 16;

/// Refuses a call whose model and tableau do not fit together, before any
/// step reads out of range: the network's width, the symmetries' lengths and
/// ranges, the action maps' coverage and ranges, and every cell code.
void require_consistent(const CliffordModelInfo& model, std::span<const uint64_t> cells, uint64_t n) {
  const uint64_t m = model.num_qubits;
  require(n == m, "tableau side differs from the model's qubit count");
  require(!model.net.layers.empty() && model.net.layers[0].in() == 16 * m * m,
          "network input width differs from 16 n^2");
  require(model.net.input_width() == m * m, "network cell count differs from n^2");
  // LaneSearch narrows the codes to bytes, so this test has to run on the wide values first: a
  // code of 300 would turn into 44 and pass unnoticed.
  for (uint64_t code : cells) require(code < 16, "tableau cell code above 15");
  require(!model.valid_perms.empty(), "Clifford model without symmetries");
  require(model.act_perms.size() >= model.valid_perms.size(), "fewer action maps than symmetries");
  for (const auto& perm : model.valid_perms) {
    require(perm.size() == m * m, "symmetry of another length than n^2");
    for (uint64_t i : perm) require(i < cells.size(), "symmetry index beyond the tableau");
  }
  const size_t outputs = model.net.output_width();
  for (size_t j = 0; j < model.valid_perms.size(); ++j) {
    // The last output means no gate and needs no action: 7 outputs need a map of at least 6
    // entries. Testing outputs >= 1 first keeps the unsigned subtraction from wrapping.
    require(outputs >= 1 && model.act_perms[j].size() >= outputs - 1, "action map does not cover the outputs");
    for (uint64_t a : model.act_perms[j]) require(a < model.ops.size(), "action map beyond the model's ops");
  }
  require(model.transpose_perm.size() == m * m, "transpose permutation of another length than n^2");
  for (const CliffordOp& op : model.ops) {
    if (op.kind == CliffordOp::Kind::SX) continue;  // refused when chosen
    require(op.q0 < n && (op.kind != CliffordOp::Kind::CX || (op.q1 < n && op.q0 != op.q1)),
            "model gate outside the tableau");
  }
}

/// Clifford attempts as a lockstep search (`Lockstep`, `run_alone`). Each step
/// draws a symmetry and a side, lets the network pick a gate for the view (or
/// its inverse, for a back step) and applies it to that side; a lane's logits
/// are bit for bit those of a lone evaluation.
class LaneSearch {
 public:
  // The tableau is the start tableau with gates applied to its columns and back_gates to its rows,
  // each list in the order chosen. Symmetry and back belong to the current step only, which is why
  // begin leaves them alone.
  struct Lane {
    std::vector<uint8_t> tableau;
    GateList gates, back_gates;
    CxMetricsBound bound;
    uint64_t step = 0;
    size_t symmetry = 0;
    bool back = false;
  };
  using Value = GateList;
  using Score = GateMetrics;

  // The code buffer has one tableau-sized slot for each of kRunLanes lanes, which is why no caller
  // may run more lanes than that.
  LaneSearch(const CliffordModelInfo& model, std::span<const uint64_t> cells)
      : model_(model), start_(cells.begin(), cells.end()), codes_(kRunLanes * cells.size()), inverse_(cells.size()) {}

  void begin(Lane& lane) {
    lane.tableau.assign(start_.begin(), start_.end());
    lane.gates.clear();
    lane.back_gates.clear();
    lane.bound.reset(model_.num_qubits);
    lane.step = 0;
  }

  /// In this order: the identity (the front gates, then the back gates
  /// reversed), gates that already fix metrics not below `best`, the horizon.
  LaneState check(Lane& lane, const GateMetrics& best) {
    // Testing for the identity first lets a gate chosen in the last allowed step still finish the
    // attempt. Finishing merges the lists: front A, B and back C, D become A, B, D, C, so value
    // and score describe the whole circuit only after this.
    if (is_identity(std::span<const uint8_t>(lane.tableau), model_.num_qubits)) {
      lane.gates.insert(lane.gates.end(), lane.back_gates.rbegin(), lane.back_gates.rend());
      return LaneState::Finished;
    }
    // A partial circuit already worse than a kept one loses to it, whichever attempt came first.
    if (!lane.bound.may_beat(best)) return LaneState::Dropped;
    // A horizon of 3 lets step counts 0 to 3 continue, so an attempt makes up to 4 steps; a
    // horizon of 0 still allows one.
    return lane.step > model_.default_n_steps ? LaneState::Dropped : LaneState::Running;
  }

  GateList& value(Lane& lane) { return lane.gates; }
  GateMetrics score(const Lane& lane) const { return metrics_from_circuit(lane.gates, model_.num_qubits); }

  void observe(Lane& lane, size_t slot, Rng& rng) {
    // The symmetry is drawn before the side; swapping the two draws would change the circuits that
    // a given seed yields.
    lane.symmetry = rng.uniform_index(model_.valid_perms.size());
    lane.back = rng.next_u32() >> 31;
    const std::vector<uint64_t>& perm = model_.valid_perms[lane.symmetry];
    std::span<uint8_t> view(codes_.data() + slot * start_.size(), start_.size());
    // With the two-qubit swap {3, 2, 1, 0}, the tableau {9, 1, 8, 9} is seen as {9, 8, 1, 9}.
    for (size_t f = 0; f < view.size(); ++f) view[f] = lane.tableau[perm[f]];
    if (lane.back) {
      // The inverse goes to a scratch buffer because it is computed from the view it replaces. All
      // lanes share that buffer, so its content matters only within this call.
      inverse_cells(view, model_.transpose_perm, inverse_);
      std::copy(inverse_.begin(), inverse_.end(), view.begin());
    }
  }

  // Only the first count slots are read, so the lanes being stepped must have been observed into
  // slots 0 to count - 1.
  LaneLogits evaluate(size_t count) {
    return model_.net.forward_cells_lanes({codes_.data(), count * start_.size()}, count, workspace_);
  }

  void step(Lane& lane, size_t slot, const LaneLogits& logits, Rng&) {
    // Counted before the no-gate return below, so that steps which change nothing still use up the
    // horizon.
    ++lane.step;
    std::span<const float> scores = logits.lane(slot);
    size_t a = 0;
    // The strict comparison gives a tie to the lowest output index. The choice involves no
    // randomness; chance enters only through observe.
    for (size_t k = 1; k < scores.size(); ++k) {
      if (scores[k] > scores[a]) a = k;
    }
    if (a == model_.ops.size()) return;  // the no-gate output
    // The output refers to the relabelled view, so the drawn symmetry's map turns it back into a
    // real gate: under a qubit swap, the output for cx(0, 1) can stand for cx(1, 0).
    const CliffordOp& op = model_.ops[model_.act_perms[lane.symmetry][a]];
    lane.bound.add(op, lane.back ? CxMetricsBound::Side::Back : CxMetricsBound::Side::Front);
    if (lane.back) {
      apply_op_to_rows(lane.tableau, model_.num_qubits, op);
      lane.back_gates.push_back(from_op_to_gate(op));
    } else {
      apply_op_to_columns(lane.tableau, model_.num_qubits, op);
      lane.gates.push_back(from_op_to_gate(op));
    }
  }

 private:
  const CliffordModelInfo& model_;
  std::vector<uint8_t> start_;
  std::vector<uint8_t> codes_, inverse_;  // the step's observations, one after another
  NetWorkspace workspace_;
};

/// No bound: an attempt runs until the identity or the horizon.
constexpr GateMetrics kNoBound{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};

}  // namespace

Result<GateList> synthesize_clifford(const CliffordModelInfo& model, std::span<const uint64_t> cells, Rng& rng,
                                     Cancellation& cancellation) {
  GateList gates;
  // The boolean needs no look: no cx depth reached here gets to kNoBound's, so the attempt either
  // solves the tableau or returns an error.
  Result<bool> solved = attempt_clifford(model, cells, kNoBound, rng, gates, cancellation);
  if (!solved) return solved.error();
  return gates;
}

Result<bool> attempt_clifford(const CliffordModelInfo& model, std::span<const uint64_t> cells, const GateMetrics& beat,
                              Rng& rng, GateList& gates, Cancellation& cancellation) {
  const uint64_t n = tableau_side(cells.size());
  gates.clear();
  // Comes before the consistency check, so a solved tableau gives an empty circuit without a
  // random draw, whatever the model.
  if (is_identity(cells, n)) return true;
  require_consistent(model, cells, n);
  LaneSearch search(model, cells);
  LaneSearch::Lane lane;
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  const std::optional<LaneState> state = run_alone(search, lane, beat, rng, checkpoint);
  if (!state) return cancelled_error();
  if (*state == LaneState::Dropped) {
    // A drop has two causes, and the lane's bound, unchanged since the drop, tells them apart:
    // gates that can no longer win give false, while an exhausted horizon is an error. When both
    // hold, false wins, matching the order in check.
    if (!lane.bound.may_beat(beat)) return false;
    return Error{"Solution not found in clifford synthesis"};
  }
  std::swap(gates, lane.gates);
  return true;
}

Result<bool> each_attempt_clifford(const CliffordModelInfo& model, uint64_t num_runs, std::span<const uint64_t> cells,
                                   Rng& rng, const std::function<void(uint64_t, const GateList*)>& ended,
                                   Cancellation& cancellation) {
  const uint64_t n = tableau_side(cells.size());
  if (is_identity(cells, n)) {
    const GateList none;
    // The callback gets a pointer to a local list, so it must copy a circuit it wants to keep.
    for (uint64_t k = 0; k < num_runs; ++k) ended(k, &none);
    return true;
  }
  if (num_runs == 0) return true;
  require_consistent(model, cells, n);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  LaneSearch search(model, cells);
  if (!each_in_lockstep(search, num_runs, rng, checkpoint, kNoBound, ended)) return cancelled_error();
  return true;
}

Result<GateList> run_clifford_in_lanes(const CliffordModelInfo& model, uint64_t num_runs,
                                       std::span<const uint64_t> cells, size_t lanes, Rng& rng,
                                       Cancellation& cancellation) {
  require(lanes >= 1 && lanes <= kRunLanes, "lane count outside 1 .. kRunLanes");
  const uint64_t n = tableau_side(cells.size());
  // Tested before the identity, so zero runs fail even on a solved tableau, whereas
  // each_attempt_clifford accepts zero runs.
  if (num_runs == 0) return Error{"No solution found in 0 clifford synthesis runs."};
  if (is_identity(cells, n)) return GateList{};
  require_consistent(model, cells, n);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  LaneSearch search(model, cells);
  // Starting from kUnbeaten means a circuit whose cx depth is above 10000 is not kept, and a run
  // that finds only such circuits ends in the error below.
  Lockstep<LaneSearch> attempts(search, num_runs, lanes, kUnbeaten);
  if (!attempts(rng, checkpoint)) return cancelled_error();
  if (attempts.empty()) return Error{"No solution found in " + std::to_string(num_runs) + " clifford synthesis runs."};
  return attempts.take();
}

Result<GateList> run_clifford(const CliffordModelInfo& model, uint64_t num_runs, std::span<const uint64_t> cells,
                              Rng& rng, Cancellation& cancellation) {
  return run_clifford_in_lanes(model, num_runs, cells, kRunLanes, rng, cancellation);
}

Result<GateList> CliffordSynthesis::synthesize(const std::string& model_id, std::span<const uint64_t> cells, Rng& rng,
                                               Cancellation& cancellation) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return synthesize_clifford(**model, cells, rng, cancellation);
}

Result<GateList> CliffordSynthesis::run(const std::string& model_id, uint64_t num_runs,
                                        std::span<const uint64_t> cells, Rng& rng, Cancellation& cancellation) const {
  // An unknown model id returns here, before any random value is drawn.
  auto model = get_model(model_id);
  if (!model) return model.error();
  return run_clifford(**model, num_runs, cells, rng, cancellation);
}

}  // namespace velkor
