/*
 * Turns a permutation into swaps that rebuild it: a network sorts a working copy step by step, and
 * each swap made on the copy is recorded. Callers name a model, which is looked up in a table
 * filled at construction, or pass a model record directly; both ways check the data before an
 * attempt starts. Attempts draw from the caller's generator, so repeated ones can differ, and the
 * multi-run search scores each result and keeps the best. Ordinary failures are returned as
 * errors, while data and models that do not fit together break preconditions.
 */
#include "permutation/synthesis.h"

#include <algorithm>

#include "common/best_of.h"
#include "common/precondition.h"

namespace velkor {

Result<SwapMetrics> swap_metrics(const SwapList& swaps, uint64_t num_qubits) {
  std::vector<uint64_t> depth_of(num_qubits, 0);
  SwapMetrics metrics;
  for (const auto& [x, y] : swaps) {
    if (x >= num_qubits) return Error{"Invalid qubit " + std::to_string(x)};
    if (y >= num_qubits) return Error{"Invalid qubit " + std::to_string(y)};
    // A swap waits for the later of its two qubits and then occupies both: with depths 2 and 5 it
    // lands in layer 6, and both entries become 6. Swaps on disjoint qubits can share a layer.
    uint64_t t = std::max(depth_of[x], depth_of[y]) + 1;
    depth_of[x] = depth_of[y] = t;
    metrics.depth = std::max(metrics.depth, t);
  }
  metrics.count = swaps.size();
  return metrics;
}

namespace {

/// Network steps between two clock reads of a stop check: a step costs tens of
/// microseconds, so a pending stop is still seen within a millisecond or so.
constexpr uint32_t kStepsPerPoll = 16;

/// The working state of one attempt, reused by every attempt of a `run`.
class Attempt {
 public:
  // Only a reference is kept, so the model must outlive the attempt.
  explicit Attempt(const PermModelInfo& model) : model_(model) {}

  Result<SwapList> operator()(std::span<const uint64_t> data, Rng& rng, Checkpoint& checkpoint) {
    const uint64_t n = model_.num_qubits;
    if (n == 0) return SwapList{};
    const size_t c = data.size();
    state_.assign(data.begin(), data.end());
    view_.assign(c, 0);
    positions_.resize(c);
    // A failed attempt leaves its swaps in these lists; without clearing they would be joined to
    // the next result.
    front_.clear();
    back_.clear();
    bool inverted = false;
    const size_t edges = model_.cmap.size();

    for (uint64_t step = 0;; ++step) {
      // Tested before the limit, so a swap made in the last allowed step still counts. With a
      // limit of 0, step 0 may swap and step 1 either finds the state solved or fails: a limit of
      // L allows L + 1 network evaluations.
      if (solved(n)) break;
      if (step > model_.default_n_steps) return Error{"Solution not found in permutation synthesis"};
      if (checkpoint.cancelled()) return cancelled_error();

      require(!model_.valid_perms.empty(), "permutation model without symmetries");
      // The symmetry is drawn before the orientation; changing the order or number of draws
      // changes the results for a given seed.
      const size_t s = rng.uniform_index(model_.valid_perms.size());
      const std::vector<uint64_t>& sigma = model_.valid_perms[s];
      const std::vector<uint64_t>& sigma_inv = model_.inverse_perms[s];

      // The top bit is a coin toss that toggles the orientation, which then holds until a later
      // toss. `inverted` has to follow each toggle, as it decides which list receives a swap.
      if (rng.next_u32() >> 31) {
        invert();
        inverted = !inverted;
      }

      // Relabels positions and values together, leaving the state as it is. With σ = [1, 2, 0],
      // inverse [2, 0, 1] and state [1, 0, 2], the view becomes [0, 2, 1].
      for (size_t l = 0; l < sigma_inv.size(); ++l) {
        require(l < c && sigma_inv[l] < c, "symmetry longer than the permutation");
        uint64_t value = state_[sigma_inv[l]];
        require(value < sigma.size(), "permutation value outside the symmetry");
        view_[l] = sigma[value];
      }
      const size_t width = model_.net.input_width();
      // The input is a c × c grid with one active cell in each row l, at column view_[l]. For c =
      // 3 the width must be 9, and the view [2, 0, 1] activates inputs 2, 3 and 7.
      require(c * c == width, "permutation length does not match the network's input width");
      for (size_t l = 0; l < c; ++l) {
        require(view_[l] < width, "view value beyond the network's input width");
        positions_[l] = l * c + view_[l];
      }

      std::span<const float> logits = model_.net.forward_active(positions_, workspace_);
      size_t action = 0;
      // The strict comparison gives a tie to the lowest index: [0.1, 0.7, 0.7] selects action 1.
      for (size_t k = 1; k < logits.size(); ++k) {
        if (logits[k] > logits[action]) action = k;
      }

      if (action != edges) {
        require(action < edges, "policy chose an action beyond the coupling map");
        const auto [u, v] = model_.cmap[action];
        if (u != v) {
          require(u < sigma.size() && v < sigma.size(), "coupling-map edge outside the symmetry");
          const uint64_t x = sigma[u], y = sigma[v];
          require(x < c && y < c, "swap outside the permutation");
          (inverted ? back_ : front_).emplace_back(x, y);
          std::swap(state_[x], state_[y]);
        }
      }
    }

    // A swap made on the inverse acts on the other side of the permutation, so those swaps come
    // first, in the order made; the others follow from last to first. Without inversions, [1, 2,
    // 0] solved by (0, 1) then (0, 2) yields (0, 2), (0, 1), which takes [0, 1, 2] to [2, 1, 0]
    // and then to [1, 2, 0].
    SwapList result(back_.begin(), back_.end());
    result.insert(result.end(), front_.rbegin(), front_.rend());
    return result;
  }

 private:
  bool solved(uint64_t n) const {
    // Entries from n on are not looked at. The answer holds for both orientations, because a
    // position fixed by a permutation is also fixed by its inverse.
    for (uint64_t k = 0; k < n; ++k) {
      require(k < state_.size(), "permutation shorter than the model's qubit count");
      if (state_[k] != k) return false;
    }
    return true;
  }

  /// The state is a permutation (checked before the attempt, kept by swaps),
  /// so its stable inverse is the plain one.
  void invert() {
    scratch_.resize(state_.size());
    // [1, 2, 0] becomes [2, 0, 1]. The second buffer is needed because the entries are still being
    // read while the inverse is written.
    for (size_t i = 0; i < state_.size(); ++i) scratch_[state_[i]] = i;
    state_.swap(scratch_);
  }

  const PermModelInfo& model_;
  std::vector<uint64_t> state_, scratch_, view_;
  std::vector<size_t> positions_;
  SwapList front_, back_;
  NetWorkspace workspace_;
};

}  // namespace

void require_permutation_data(const PermModelInfo& model, std::span<const uint64_t> data) {
  if (model.num_qubits == 0) return;  // such a model returns no swaps for any data
  require_with(data.size() >= model.num_qubits, [&] {
    return "permutation has " + std::to_string(data.size()) + " entries, fewer than the model's " +
           std::to_string(model.num_qubits) + " qubits";
  });
  auto fault = permutation_fault(data);
  require_with(!fault, [&] { return "data is not a permutation: " + *fault; });
}

Result<SwapList> synthesize_permutation(const PermModelInfo& model, std::span<const uint64_t> data, Rng& rng,
                                        Cancellation& cancellation) {
  require_permutation_data(model, data);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  return Attempt(model)(data, rng, checkpoint);
}

Result<PermModelInfo> build_perm_model_info(const ModelEntry& entry, const std::string& name,
                                            const PermutationSynthesis::CouplingMaps& cmap,
                                            const PermutationSynthesis::Symmetries& valid_perms,
                                            const std::string& models_path) {
  // The order of these checks decides which fault is reported when an entry has several; the model
  // file is loaded last, once the entry itself has passed.
  auto edges = model_part(cmap, name, entry_text::kNoCouplingMap);
  if (!edges) return edges.error();
  auto perms = model_part(valid_perms, name, entry_text::kNoValidPerms);
  if (!perms) return perms.error();
  auto num_qubits = entry_number(entry, "qubits", entry_text::kNoQubits);
  if (!num_qubits) return num_qubits.error();
  if (!entry_value(entry, "coupling_map_hash")) return Error{std::string(entry_text::kNoCouplingMapHash)};
  auto steps = entry_number(entry, "default_n_steps", entry_text::kNoSteps);
  if (!steps) return steps.error();
  auto net = load_perm_model(models_path + "/" + name + ".safetensors");
  if (!net) return net.error();

  PermModelInfo info;
  info.cmap = **edges;
  info.valid_perms = **perms;
  // Kept parallel to valid_perms, since an attempt uses one index for both lists.
  for (const std::vector<uint64_t>& p : info.valid_perms) info.inverse_perms.push_back(stable_inverse(p));
  info.net = std::move(net.value());
  info.num_qubits = *num_qubits;
  info.default_n_steps = *steps;
  return info;
}

PermutationSynthesis::PermutationSynthesis(const std::vector<ModelEntry>& model_info, const CouplingMaps& cmap,
                                           const Symmetries& valid_perms, const std::string& models_path,
                                           const LineSink& diagnostics) {
  read_model_entries(model_info, diagnostics, models_, [&](const ModelEntry& entry, const std::string& name) {
    return build_perm_model_info(entry, name, cmap, valid_perms, models_path);
  });
}

Result<const PermModelInfo*> PermutationSynthesis::get_model(const std::string& model_id) const {
  auto it = models_.find(model_id);
  if (it == models_.end()) return Error{"Model " + model_id + " not found"};
  // Points into the model table, so the caller may use it only while this object lives.
  return &it->second;
}

Result<SwapList> PermutationSynthesis::synthesize(const std::string& model_id, std::span<const uint64_t> data,
                                                  Rng& rng, Cancellation& cancellation) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return synthesize_permutation(**model, data, rng, cancellation);
}

Result<SwapList> PermutationSynthesis::run(const std::string& model_id, uint64_t num_runs,
                                           std::span<const uint64_t> data, Rng& rng, const LineSink& diagnostics,
                                           Cancellation& cancellation) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return run_permutation(**model, num_runs, data, rng, diagnostics, cancellation);
}

Result<SwapList> run_permutation(const PermModelInfo& info, uint64_t num_runs, std::span<const uint64_t> data,
                                 Rng& rng, const LineSink& diagnostics, Cancellation& cancellation) {
  require_permutation_data(info, data);
  Attempt attempt(info);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  BestOf<SwapList, SwapMetrics> best(SwapMetrics{10'000'000, 10'000'000});
  for (uint64_t k = 0; k < num_runs; ++k) {
    // An attempt on solved data returns before reaching its own stop check, so a long run of such
    // attempts depends on this one.
    if (checkpoint.cancelled()) return cancelled_error();
    auto swaps = attempt(data, rng, checkpoint);
    if (!swaps) {
      // The failure may come from the step limit or from a stop, so the request itself is
      // consulted; a plain failure moves on to the next run.
      if (cancellation.stop_requested()) return cancelled_error();
      continue;
    }
    auto metrics = swap_metrics(*swaps, info.num_qubits);
    if (!metrics) {
      diagnostics("Something went wrong getting permutation metrics: \"" + metrics.error().message + "\"");
      continue;
    }
    best.offer(swaps.value(), *metrics);
  }
  if (best.empty()) return Error{"No solution found in " + std::to_string(num_runs) + " permutation synthesis runs."};
  return best.take();
}

}  // namespace velkor
