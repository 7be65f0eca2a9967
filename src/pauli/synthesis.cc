#include "pauli/synthesis.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/best_of.h"
#include "common/precondition.h"

namespace velkor {

Result<PermNet> load_pauli_model(const std::string& path) { return load_policy_net(kPauliNet, path); }

PauliSynthesis::PauliSynthesis(const std::vector<ModelEntry>& model_info, const ActionGates& act_gates,
                               const Permutations& valid_perms, const Permutations& act_perms,
                               const std::string& models_path, const LineSink& diagnostics) {
  read_model_entries(
      model_info, diagnostics, models_,
      [&](const ModelEntry& entry, const std::string& name) -> Result<PauliNetworkModelInfo> {
        auto n = entry_number(entry, "qubits", entry_text::kNoQubits);
        if (!n) return n.error();
        // The file is read here, but its error only counts once every other
        // part of the entry has passed.
        auto net = load_pauli_model(models_path + "/" + name + ".safetensors");
        auto actions = read_model_actions(entry, name, act_gates, valid_perms, act_perms);
        if (!actions) return actions.error();
        PauliNetworkModelInfo info{std::move(actions.value())};
        auto horizon = entry_number(entry, "horizon", entry_text::kNoHorizon);
        if (!horizon) return horizon.error();
        auto steps = entry_number(entry, "default_n_steps", entry_text::kNoSteps);
        if (!steps) return steps.error();
        if (!net) return net.error();
        info.net = std::move(net.value());
        info.num_qubits = *n;
        info.default_n_steps = *steps;
        info.horizon = *horizon;
        return info;
      });
}

Result<const PauliNetworkModelInfo*> PauliSynthesis::get_model(const std::string& model_id) const {
  auto it = models_.find(model_id);
  if (it == models_.end()) return Error{"Model " + model_id + " not found"};
  return &it->second;
}

size_t observation_positions(const PauliNetwork& network, std::span<const uint64_t> perm, uint64_t horizon,
                             std::span<uint64_t> pending, std::span<size_t> active) {
  const uint64_t n = network.num_qubits(), block = 2 * n, width = block + horizon;
  require(perm.size() >= n, "symmetry shorter than the qubit count");
  require(active.size() >= block * width, "observation buffer too small");
  const size_t shown = network.pending_rotations(pending.first(std::min<uint64_t>(pending.size(), horizon)));
  // Row r of the view is row `source(r)` of the network; column c < 2n of the
  // Clifford block is column `source(c)`; rotation columns move with the rows only.
  auto source = [&](uint64_t i) { return i < n ? perm[i] : n + perm[i - n]; };
  size_t count = 0;
  for (uint64_t r = 0; r < block; ++r) {
    const uint64_t row = source(r);
    const size_t base = r * width;
    for (uint64_t c = 0; c < block; ++c) {
      if (network.bit(row, source(c))) active[count++] = base + c;
    }
    for (size_t t = 0; t < shown; ++t) {
      if (network.bit(row, block + pending[t])) active[count++] = base + block + t;
    }
  }
  return count;
}

namespace {

/// Network steps between two clock reads of a stop check.
constexpr uint32_t kStepsPerPoll = 16;

/// The most gates reserved up front for one attempt; longer ones grow once.
constexpr uint64_t kReservedGates = 4096;

/// Refuses a call whose model and network do not fit together, before any step
/// reads out of range: symmetries and action maps by length and range, the
/// model's gates against the network's qubits, the observation against the
/// network's input width, and a network with outputs.
void require_consistent(const PauliNetworkModelInfo& model, uint64_t n) {
  require(!model.valid_perms.empty(), "Pauli network model without symmetries");
  for (const auto& perm : model.valid_perms) {
    require(perm.size() >= n, "symmetry shorter than the qubit count");
    for (uint64_t q : perm) require(q < n, "symmetry qubit outside the network");
  }
  require(model.act_perms.size() >= model.valid_perms.size(), "fewer action maps than symmetries");
  for (size_t j = 0; j < model.valid_perms.size(); ++j) {
    require(model.act_perms[j].size() >= model.ops.size(), "action map does not cover the model's ops");
    for (uint64_t a : model.act_perms[j]) require(a < model.ops.size(), "action map beyond the model's ops");
  }
  for (const CliffordOp& op : model.ops) {
    require(op.q0 < n && (op.kind != CliffordOp::Kind::CX || op.q1 < n), "model gate outside the network");
  }
  require(model.net.input == InputKind::ActiveBiasFirst, "not a Pauli network policy");
  require(model.net.output_width() >= 1, "policy network without outputs");
  const uint64_t block = 2 * n, in = model.net.input_width();
  // 2n·(2n + horizon) ≤ in, without overflow for any horizon.
  require(n == 0 || (in / block >= block && model.horizon <= in / block - block),
          "observation wider than the network's input");
}

/// The rotation gate of an absorbed rotation: ("rx" | "ry" | "rz", (qubit, 0), (rotation, sign)).
GateTuple rotation_gate(const RotationHit& hit, int8_t sign) {
  static constexpr const char* kNames[] = {"rx", "ry", "rz"};
  return {kNames[hit.axis], {hit.qubit, 0}, {hit.rotation, sign}};
}

/// The working state of one attempt, reused by every attempt of a `run`.
class Attempt {
 public:
  Attempt(const PauliNetworkModelInfo& model, PauliNetwork& network)
      : model_(model), network_(network),
        pending_(std::min<uint64_t>(model.horizon, network.num_rotations())),
        active_(2 * network.num_qubits() * (2 * network.num_qubits() + model.horizon)) {
    hits_.reserve(network.num_rotations());
  }

  /// One attempt into `gates`: each gate, then the rotations it let go. Given
  /// `beat`, returns false, unfinished, once the gates so far give metrics
  /// that are not below it (`run` would drop the attempt).
  Result<bool> operator()(Rng& rng, Checkpoint& checkpoint, GateList& gates, const GateMetrics* beat = nullptr) {
    network_.reset();
    gates.clear();
    gates.reserve(std::min(model_.default_n_steps, kReservedGates) + network_.num_rotations());
    bound_.reset(network_.num_qubits());
    for (uint64_t step = 0;; ++step) {
      if (network_.is_done()) return true;
      if (beat != nullptr && !bound_.may_beat(*beat)) return false;
      if (step > model_.default_n_steps) return Error{"Solution not found in pauli network synthesis"};
      if (checkpoint.cancelled()) return cancelled_error();

      const size_t j = rng.uniform_index(model_.valid_perms.size());
      const size_t count = observation_positions(network_, model_.valid_perms[j], model_.horizon, pending_, active_);
      std::span<const float> logits = model_.net.forward_active({active_.data(), count}, workspace_);
      // The first largest logit; a NaN never replaces the current choice.
      size_t a = 0;
      for (size_t k = 1; k < logits.size(); ++k) {
        if (logits[k] > logits[a]) a = k;
      }
      if (a >= model_.ops.size()) continue;  // outputs past the ops apply nothing
      const CliffordOp& op = model_.ops[model_.act_perms[j][a]];
      network_.apply_op(op);
      gates.push_back(from_op_to_gate(op));
      bound_.add(op, CxMetricsBound::Side::Front);
      // Only a cx changes which qubits a rotation acts on.
      if (op.kind != CliffordOp::Kind::CX) continue;
      hits_.clear();
      network_.absorb_rotations(hits_);
      for (const RotationHit& hit : hits_) gates.push_back(rotation_gate(hit, network_.rotation_sign(hit.rotation)));
    }
  }

 private:
  const PauliNetworkModelInfo& model_;
  PauliNetwork& network_;
  std::vector<uint64_t> pending_;
  std::vector<size_t> active_;
  std::vector<RotationHit> hits_;
  CxMetricsBound bound_;
  NetWorkspace workspace_;
};

}  // namespace

Result<GateList> synthesize_pauli(const PauliNetworkModelInfo& model, std::span<const uint8_t> tableau,
                                  std::span<const std::string> rotations, Rng& rng, Cancellation& cancellation) {
  PauliNetwork network(tableau, rotations, cancellation);
  if (network.cancelled()) return cancelled_error();
  if (network.is_done()) return GateList{};
  require_consistent(model, network.num_qubits());
  Attempt attempt(model, network);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  GateList gates;
  Result<bool> solved = attempt(rng, checkpoint, gates);
  if (!solved) return solved.error();
  return gates;
}

Result<bool> attempt_pauli(const PauliNetworkModelInfo& model, std::span<const uint8_t> tableau,
                           std::span<const std::string> rotations, const GateMetrics& beat, Rng& rng, GateList& gates,
                           Cancellation& cancellation) {
  gates.clear();
  PauliNetwork network(tableau, rotations, cancellation);
  if (network.cancelled()) return cancelled_error();
  if (network.is_done()) return true;
  require_consistent(model, network.num_qubits());
  Attempt attempt(model, network);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  return attempt(rng, checkpoint, gates, &beat);
}

Result<GateList> run_pauli(const PauliNetworkModelInfo& model, const std::string& model_id, uint64_t num_runs,
                           std::span<const uint8_t> tableau, std::span<const std::string> rotations, Rng& rng,
                           Cancellation& cancellation) {
  BestOf<GateList, GateMetrics> best(kUnbeaten);
  if (num_runs > 0) {
    // Every attempt would build the same network from the same input: build it
    // once (its failures end the whole call) and reset it per attempt.
    PauliNetwork network(tableau, rotations, cancellation);
    if (network.cancelled()) return cancelled_error();
    const bool done = network.is_done();
    std::optional<Attempt> attempt;  // sized from the model, so only once it fits the network
    if (!done) {
      require_consistent(model, network.num_qubits());
      attempt.emplace(model, network);
    }
    Checkpoint checkpoint(cancellation, kStepsPerPoll);
    GateList gates;
    for (uint64_t k = 0; k < num_runs; ++k) {
      if (checkpoint.cancelled()) return cancelled_error();
      if (!done) {
        Result<bool> solved = (*attempt)(rng, checkpoint, gates, &best.score());
        if (!solved) {
          if (cancellation.stop_requested()) return cancelled_error();
          continue;
        }
        if (!*solved) continue;  // could no longer be kept
      }
      best.offer(gates, metrics_from_circuit(gates, model.num_qubits));
    }
  }
  if (best.empty()) {
    return Error{"No solution found in " + std::to_string(num_runs) + " pauli network synthesis runs for model " +
                 model_id + "."};
  }
  return best.take();
}

Result<GateList> PauliSynthesis::synthesize(const std::string& model_id, std::span<const uint8_t> tableau,
                                            std::span<const std::string> rotations, Rng& rng,
                                            Cancellation& cancellation) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return synthesize_pauli(**model, tableau, rotations, rng, cancellation);
}

Result<GateList> PauliSynthesis::run(const std::string& model_id, uint64_t num_runs, std::span<const uint8_t> tableau,
                                     std::span<const std::string> rotations, Rng& rng,
                                     Cancellation& cancellation) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return run_pauli(**model, model_id, num_runs, tableau, rotations, rng, cancellation);
}

}  // namespace velkor
