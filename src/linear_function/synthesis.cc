#include "linear_function/synthesis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/lockstep.h"
#include "common/precondition.h"

namespace velkor {
namespace {

/// Steps between two clock reads of a stop check.
constexpr uint32_t kStepsPerPoll = 16;

/// A matrix over GF(2), one bit mask per row (bit c of row r is entry (r, c)).
using Rows = std::array<uint16_t, kLinearMaxQubits>;

/// The caller's matrix as rows, refusing anything that is not an invertible
/// 0/1 matrix of the model's size: such input would never reach the identity.
Rows checked_rows(uint64_t model_id, std::span<const float> data) {
  require_with(model_id < kLinearFunctionModels, [&] {
    return "linear function model id " + std::to_string(model_id) + " is not below " + std::to_string(kLinearFunctionModels);
  });
  const size_t n = LINEAR_MODEL_QUBITS[model_id];
  require_with(data.size() == n * n, [&] {
    return "matrix has " + std::to_string(data.size()) + " entries, model " + std::to_string(model_id) +
           " needs " + std::to_string(n * n);
  });
  Rows rows{};
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) {
      const float v = data[r * n + c];
      require_with(v == 0.0f || v == 1.0f, [&] {
        return "matrix entry (" + std::to_string(r) + ", " + std::to_string(c) + ") is " + std::to_string(v) +
               ", not 0 or 1";
      });
      if (v == 1.0f) rows[r] |= uint16_t(1u << c);
    }
  }
  // Gaussian elimination on a copy: a row reduced to zero means rank < n.
  Rows echelon = rows;
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    while (pivot < n && !(echelon[pivot] >> c & 1)) ++pivot;
    require(pivot < n, "matrix is singular over GF(2)");
    std::swap(echelon[c], echelon[pivot]);
    for (size_t r = 0; r < n; ++r) {
      if (r != c && (echelon[r] >> c & 1)) echelon[r] ^= echelon[c];
    }
  }
  return rows;
}

/// Gumbel-max: adding −log(−log u) to every logit samples an output from their
/// softmax. One uniform draw per output, in output order.
size_t sample(std::span<const float> logits, Rng& rng) {
  size_t action = 0;
  float best = 0.0f;
  for (size_t k = 0; k < logits.size(); ++k) {
    const float u = std::bit_cast<float>(0x3f800000u | (rng.next_u32() >> 9)) - 1.0f;
    const float score = logits[k] - std::log(-std::log(u));
    if (k == 0 || score > best) {
      action = k;
      best = score;
    }
  }
  require(action < kLinearSlots, "policy chose an output beyond the gate slots");
  return action;
}

bool is_identity(const Rows& rows, size_t n) {
  for (size_t r = 0; r < n; ++r) {
    if (rows[r] != (1u << r)) return false;
  }
  return true;
}

/// Linear-function attempts as a lockstep search (`Lockstep`, `run_alone`).
/// Each step evaluates the network on the matrix, draws the Gumbel noise and
/// applies the sampled row addition; a lane's logits are bit for bit those of
/// a lone evaluation.
class LaneSearch {
 public:
  struct Lane {
    Rows rows{};
    CxList gates;
    uint64_t step = 0;
  };
  using Value = CxList;
  using Score = size_t;

  LaneSearch(const PolicyNet& net, uint64_t model_id, const Rows& start, uint64_t step_limit = kLinearStepLimit)
      : net_(net), n_(LINEAR_MODEL_QUBITS[model_id]), slots_(LINEAR_MODEL_EDGES[model_id]), start_(start),
        step_limit_(step_limit), inputs_(kRunLanes * n_ * n_) {
    // The lanes hand the network n² floats each; a network of another width would read past them or short.
    require(net.input == InputKind::Dense && net.input_width() == n_ * n_,
            "linear function network input width differs from n^2");
  }

  void begin(Lane& lane) {
    lane.rows = start_;
    lane.gates.clear();
    lane.step = 0;
  }

  /// In this order: the identity, as many gates as `best` (short of the
  /// identity another gate is needed, so the attempt loses whichever came
  /// first), the step limit.
  LaneState check(Lane& lane, size_t best) {
    if (is_identity(lane.rows, n_)) return LaneState::Finished;
    if (lane.gates.size() >= best || lane.step >= step_limit_) return LaneState::Dropped;
    return LaneState::Running;
  }

  CxList& value(Lane& lane) { return lane.gates; }
  size_t score(const Lane& lane) const { return lane.gates.size(); }

  void observe(Lane& lane, size_t slot, Rng&) {
    float* input = inputs_.data() + slot * n_ * n_;
    for (size_t r = 0; r < n_; ++r) {
      for (size_t c = 0; c < n_; ++c) input[r * n_ + c] = (lane.rows[r] >> c & 1) ? 1.0f : 0.0f;
    }
  }

  LaneLogits evaluate(size_t count) { return net_.forward_dense_lanes(inputs_.data(), n_ * n_, count, workspace_); }

  void step(Lane& lane, size_t slot, const LaneLogits& logits, Rng& rng) {
    ++lane.step;
    const size_t action = sample(logits.lane(slot), rng);
    const auto [c, t] = slots_[action];
    if (c == t) return;  // an empty slot: the no-gate output
    lane.gates.emplace_back(c, t);
    lane.rows[t] ^= lane.rows[c];
  }

 private:
  const PolicyNet& net_;
  size_t n_;
  const LinearSlots& slots_;
  Rows start_;
  uint64_t step_limit_;
  std::vector<float> inputs_;  // the step's inputs, one after another
  NetWorkspace workspace_;
};

}  // namespace

LinearFunctionSynthesis::LinearFunctionSynthesis() : nets_(load_linear_function_models()) {}

LinearFunctionSynthesis::LinearFunctionSynthesis(std::vector<PolicyNet> nets) : nets_(std::move(nets)) {
  require(nets_.size() == kLinearFunctionModels, "one network per linear function model");
}

Result<CxList> LinearFunctionSynthesis::synthesize(uint64_t model_id, std::span<const float> data, Rng& rng,
                                                   Cancellation& cancellation) const {
  const Rows rows = checked_rows(model_id, data);
  LaneSearch search(nets_[model_id], model_id, rows);
  LaneSearch::Lane lane;
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  const std::optional<LaneState> state = run_alone(search, lane, SIZE_MAX, rng, checkpoint);
  if (!state) return cancelled_error();
  if (*state == LaneState::Dropped) return Error{"Solution not found in linear function synthesis"};
  return std::move(lane.gates);
}

Result<bool> LinearFunctionSynthesis::each_attempt(uint64_t model_id, uint64_t num_runs, std::span<const float> data,
                                                   Rng& rng, uint64_t step_limit,
                                                   const std::function<void(uint64_t, const CxList*)>& ended,
                                                   Cancellation& cancellation) const {
  const Rows rows = checked_rows(model_id, data);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  LaneSearch search(nets_[model_id], model_id, rows, std::min(step_limit, kLinearStepLimit));
  if (!each_in_lockstep(search, num_runs, rng, checkpoint, size_t{SIZE_MAX}, ended)) return cancelled_error();
  return true;
}

Result<CxList> LinearFunctionSynthesis::run(uint64_t model_id, uint64_t num_runs, std::span<const float> data,
                                            Rng& rng, Cancellation& cancellation, size_t lanes) const {
  if (num_runs == 0) return CxList{};
  require(lanes >= 1 && lanes <= kRunLanes, "lane count outside 1 .. kRunLanes");
  const Rows rows = checked_rows(model_id, data);
  Checkpoint checkpoint(cancellation, kStepsPerPoll);
  LaneSearch search(nets_[model_id], model_id, rows);
  Lockstep<LaneSearch> attempts(search, num_runs, lanes, 10'000'000);
  if (!attempts(rng, checkpoint)) return cancelled_error();
  if (attempts.empty()) {
    return Error{"No solution found in " + std::to_string(num_runs) + " linear function synthesis runs."};
  }
  return attempts.take();
}

}  // namespace velkor
