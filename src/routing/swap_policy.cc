#include "routing/swap_policy.h"

#include <memory>
#include <string>

#include "common/precondition.h"
#include "models/safetensors.h"

namespace velkor {

void SwapPolicy::outputs(const float* scores, float* out) const {
  alignas(64) float h[kHidden];
  for (size_t j = 0; j < kHidden; ++j) h[j] = b1[j];
  // Only the signs of the scores matter: add or subtract whole rows.
  for (size_t i = 0; i < kInputs; ++i) {
    const float* row = W1.data() + i * kHidden;
    if (scores[i] > 0.0f) {
      for (size_t j = 0; j < kHidden; ++j) h[j] = h[j] + row[j];
    } else if (scores[i] < 0.0f) {
      for (size_t j = 0; j < kHidden; ++j) h[j] = h[j] - row[j];
    }
  }
  for (size_t j = 0; j < kHidden; ++j) h[j] = h[j] > 0.0f ? h[j] : 0.0f;
  float acc[kOutputs];
  for (size_t k = 0; k < kOutputs; ++k) acc[k] = 0.0f;
  // Each output sums over hidden units j = 0, 1, ... in order; the build never
  // contracts the product and the sum into one fused instruction.
  for (size_t j = 0; j < kHidden; ++j) {
    const float* row = W2.data() + j * kOutputs;
    const float hj = h[j];
    for (size_t k = 0; k < kOutputs; ++k) acc[k] = acc[k] + hj * row[k];
  }
  for (size_t k = 0; k < kOutputs; ++k) out[k] = acc[k] + b2[k];
}

uint32_t SwapPolicy::choose(const float* scores) const {
  float out[kOutputs];
  outputs(scores, out);
  uint32_t best = 0;
  float best_value = out[0];
  for (uint32_t k = 1; k < kOutputs; ++k) {
    if (out[k] > best_value) {
      best = k;
      best_value = out[k];
    }
  }
  return best;
}

Result<SwapPolicy> SwapPolicy::from_safetensors(std::span<const uint8_t> blob) {
  auto tensors = read_safetensors(blob);
  if (!tensors) return tensors.error();
  auto policy = std::make_unique<SwapPolicy>();
  struct Wanted {
    const char* name;
    std::vector<uint64_t> shape;
    float* dest;
    size_t count;
  };
  const Wanted wanted[] = {
      {"b1", {kHidden}, policy->b1.data(), policy->b1.size()},
      {"W1", {kInputs, kHidden}, policy->W1.data(), policy->W1.size()},
      {"W2", {kHidden, kOutputs}, policy->W2.data(), policy->W2.size()},
      {"b2", {kOutputs}, policy->b2.data(), policy->b2.size()},
  };
  for (const Wanted& w : wanted) {
    auto it = tensors->find(w.name);
    if (it == tensors->end()) return Error{std::string("swap policy tensor ") + w.name + " not found"};
    const Tensor& t = it->second;
    if (t.dtype != "F32") return Error{std::string("swap policy tensor ") + w.name + " is not float32"};
    if (t.shape != w.shape) return Error{std::string("swap policy tensor ") + w.name + " has the wrong shape"};
    std::vector<float> values = t.to_floats();
    if (values.size() != w.count) return Error{std::string("swap policy tensor ") + w.name + " has the wrong size"};
    for (size_t i = 0; i < w.count; ++i) w.dest[i] = values[i];
  }
  return std::move(*policy);
}

/// Start and end of the embedded swap-policy file, laid down by the generated assembly.
struct EmbeddedSwapPolicyBounds {
  const uint8_t* begin;
  const uint8_t* end;
};
extern "C" const EmbeddedSwapPolicyBounds velkor_embedded_swap_policy;

const SwapPolicy& embedded_swap_policy() {
  static const std::unique_ptr<const SwapPolicy> policy = [] {
    std::span<const uint8_t> blob(velkor_embedded_swap_policy.begin,
                                  static_cast<size_t>(velkor_embedded_swap_policy.end - velkor_embedded_swap_policy.begin));
    auto parsed = SwapPolicy::from_safetensors(blob);
    require_with(parsed.ok(), [&] { return "embedded swap policy is unreadable: " + parsed.error().message; });
    return std::make_unique<const SwapPolicy>(std::move(parsed.value()));
  }();
  return *policy;
}

}  // namespace velkor
