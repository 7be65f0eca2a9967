#include "permutation/synthesis.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "common/decimal.h"
#include "common/precondition.h"

namespace velkor {

std::vector<uint64_t> stable_inverse(std::span<const uint64_t> p) {
  std::vector<uint64_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return p[a] < p[b]; });
  return order;
}

Result<SwapMetrics> swap_metrics(const SwapList& swaps, uint64_t num_qubits) {
  std::vector<uint64_t> depth_of(num_qubits, 0);
  SwapMetrics metrics;
  for (const auto& [x, y] : swaps) {
    if (x >= num_qubits) return Error{"Invalid qubit " + std::to_string(x)};
    if (y >= num_qubits) return Error{"Invalid qubit " + std::to_string(y)};
    uint64_t t = std::max(depth_of[x], depth_of[y]) + 1;
    depth_of[x] = depth_of[y] = t;
    metrics.depth = std::max(metrics.depth, t);
  }
  metrics.count = swaps.size();
  return metrics;
}

namespace {

/// True when `state` holds each of 0 .. size-1 exactly once.
bool is_permutation(std::span<const uint64_t> state) {
  std::vector<bool> seen(state.size(), false);
  for (uint64_t v : state) {
    if (v >= state.size() || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}

/// The working state of one attempt, reused by every attempt of a `run`.
class Attempt {
 public:
  explicit Attempt(const PermModelInfo& model) : model_(model) {}

  Result<SwapList> operator()(std::span<const uint64_t> data, Rng& rng) {
    const uint64_t n = model_.num_qubits;
    if (n == 0) return SwapList{};
    const size_t c = data.size();
    state_.assign(data.begin(), data.end());
    view_.assign(c, 0);
    positions_.resize(c);
    front_.clear();
    back_.clear();
    bool inverted = false;
    // Swaps and inversions keep a permutation a permutation, so one check
    // decides whether the linear-time inverse applies for the whole attempt.
    const bool permutation = is_permutation(state_);
    const size_t edges = model_.cmap.size();

    for (uint64_t step = 0;; ++step) {
      if (solved(n)) break;
      if (step > model_.default_n_steps) return Error{"Solution not found in permutation synthesis"};

      require(!model_.valid_perms.empty(), "permutation model without symmetries");
      const size_t s = rng.uniform_index(model_.valid_perms.size());
      const std::vector<uint64_t>& sigma = model_.valid_perms[s];
      const std::vector<uint64_t>& sigma_inv = model_.inverse_perms[s];

      if (rng.next_u32() >> 31) {
        invert(permutation);
        inverted = !inverted;
      }

      for (size_t l = 0; l < sigma_inv.size(); ++l) {
        require(l < c && sigma_inv[l] < c, "symmetry longer than the permutation");
        uint64_t value = state_[sigma_inv[l]];
        require(value < sigma.size(), "permutation value outside the symmetry");
        view_[l] = sigma[value];
      }
      const size_t width = model_.net.input_width();
      require(c * c == width, "permutation length does not match the network's input width");
      for (size_t l = 0; l < c; ++l) {
        require(view_[l] < width, "view value beyond the network's input width");
        positions_[l] = l * c + view_[l];
      }

      std::span<const float> logits = model_.net.forward_active(positions_, Activation::Tanh, workspace_);
      size_t action = 0;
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

    SwapList result(back_.begin(), back_.end());
    result.insert(result.end(), front_.rbegin(), front_.rend());
    return result;
  }

 private:
  bool solved(uint64_t n) const {
    for (uint64_t k = 0; k < n; ++k) {
      require(k < state_.size(), "permutation shorter than the model's qubit count");
      if (state_[k] != k) return false;
    }
    return true;
  }

  void invert(bool permutation) {
    if (permutation) {
      scratch_.resize(state_.size());
      for (size_t i = 0; i < state_.size(); ++i) scratch_[state_[i]] = i;
      state_.swap(scratch_);
    } else {
      state_ = stable_inverse(state_);
    }
  }

  const PermModelInfo& model_;
  std::vector<uint64_t> state_, scratch_, view_;
  std::vector<size_t> positions_;
  SwapList front_, back_;
  PermNetWorkspace workspace_;
};

}  // namespace

Result<SwapList> synthesize_permutation(const PermModelInfo& model, std::span<const uint64_t> data, Rng& rng) {
  return Attempt(model)(data, rng);
}

Result<PermModelInfo> build_perm_model_info(const ModelEntry& entry, const std::string& name,
                                            const PermutationSynthesis::CouplingMaps& cmap,
                                            const PermutationSynthesis::Symmetries& valid_perms,
                                            const std::string& models_path) {
  auto edges = cmap.find(name);
  if (edges == cmap.end()) return Error{"Mising coupling map"};
  auto perms = valid_perms.find(name);
  if (perms == valid_perms.end()) return Error{"Mising valid perms"};

  PermModelInfo info;
  for (const std::vector<uint64_t>& p : perms->second) info.inverse_perms.push_back(stable_inverse(p));

  auto qubits = entry_value(entry, "qubits");
  if (!qubits) return Error{"Mising num qubits"};
  auto num_qubits = parse_decimal_u64(*qubits);
  if (!num_qubits) return num_qubits.error();
  info.num_qubits = *num_qubits;

  info.cmap = edges->second;
  info.valid_perms = perms->second;

  if (!entry_value(entry, "coupling_map_hash")) return Error{"Missing coupling map hash"};
  auto steps_text = entry_value(entry, "default_n_steps");
  if (!steps_text) return Error{"Missing default_n_steps"};
  auto steps = parse_decimal_u64(*steps_text);
  if (!steps) return steps.error();
  info.default_n_steps = *steps;

  auto net = load_perm_model(models_path + "/" + name + ".safetensors");
  if (!net) return net.error();
  info.net = std::move(net.value());
  return info;
}

PermutationSynthesis::PermutationSynthesis(const std::vector<ModelEntry>& model_info, const CouplingMaps& cmap,
                                           const Symmetries& valid_perms, const std::string& models_path,
                                           const LineSink& diagnostics) {
  for (const ModelEntry& entry : model_info) {
    auto name = entry_value(entry, "model_name");
    if (!name) {
      diagnostics("Error getting model_name");
      continue;
    }
    std::string model_name(*name);
    auto info = build_perm_model_info(entry, model_name, cmap, valid_perms, models_path);
    if (!info) {
      diagnostics("Error loading model infor for " + model_name + ": " + info.error().message);
      continue;
    }
    models_.insert_or_assign(model_name, std::move(info.value()));
  }
}

Result<const PermModelInfo*> PermutationSynthesis::get_model(const std::string& model_id) const {
  auto it = models_.find(model_id);
  if (it == models_.end()) return Error{"Model " + model_id + " not found"};
  return &it->second;
}

Result<SwapList> PermutationSynthesis::synthesize(const std::string& model_id, std::span<const uint64_t> data,
                                                  Rng& rng) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return synthesize_permutation(**model, data, rng);
}

Result<SwapList> PermutationSynthesis::run(const std::string& model_id, uint64_t num_runs,
                                           std::span<const uint64_t> data, Rng& rng,
                                           const LineSink& diagnostics) const {
  auto model = get_model(model_id);
  if (!model) return model.error();
  return run_permutation(**model, num_runs, data, rng, diagnostics);
}

Result<SwapList> run_permutation(const PermModelInfo& info, uint64_t num_runs, std::span<const uint64_t> data,
                                 Rng& rng, const LineSink& diagnostics) {
  Attempt attempt(info);
  std::optional<SwapList> best;
  SwapMetrics best_metrics{10'000'000, 10'000'000};
  for (uint64_t k = 0; k < num_runs; ++k) {
    auto swaps = attempt(data, rng);
    if (!swaps) continue;
    auto metrics = swap_metrics(*swaps, info.num_qubits);
    if (!metrics) {
      diagnostics("Something went wrong getting permutation metrics: \"" + metrics.error().message + "\"");
      continue;
    }
    if (metrics->depth < best_metrics.depth ||
        (metrics->depth == best_metrics.depth && metrics->count < best_metrics.count)) {
      best_metrics = *metrics;
      best = std::move(swaps.value());
    }
  }
  if (!best) return Error{"No solution found in " + std::to_string(num_runs) + " permutation synthesis runs."};
  return std::move(*best);
}

}  // namespace velkor
