#include "routing/swap_policy_table.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace velkor {

namespace {

constexpr size_t kInputs = SwapPolicy::kInputs;
constexpr size_t kHidden = SwapPolicy::kHidden;
constexpr size_t kOutputs = SwapPolicy::kOutputs;

/// True unless `v` is +0 or −0.
bool nonzero_bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7FFFFFFFu) != 0;
}

/// One output's values over all sign patterns of its entries, each computed as
/// a step computes it: a hidden unit is its bias plus or minus the rows of the
/// non-zero entries in increasing order (a zero entry adds nothing, a row
/// outside `entries` only zeros), then ReLU; the output is the sum of its
/// non-zero terms h·W2 in increasing unit order, then plus its bias.
class OutputFiller {
 public:
  OutputFiller(const SwapPolicy& policy, size_t output, const std::vector<uint8_t>& entries,
               const std::vector<uint32_t>& units, float* values)
      : policy_(policy), output_(output), entries_(entries), units_(units), values_(values) {}

  void fill() {
    levels_.assign(entries_.size() + 1, std::vector<float>(units_.size()));
    for (size_t u = 0; u < units_.size(); ++u) levels_[0][u] = policy_.b1[units_[u]];
    descend(0, 0, 1);
  }

 private:
  /// Entries before `t` are decided (their digits make `code`); levels_[t]
  /// holds the hidden sums so far, in the order a step adds them.
  void descend(size_t t, uint32_t code, uint32_t weight) {
    const std::vector<float>& h = levels_[t];
    if (t == entries_.size()) {
      float sum = 0.0f;
      for (size_t u = 0; u < units_.size(); ++u) {
        const float relu = h[u] > 0.0f ? h[u] : 0.0f;  // NaN to 0
        sum = sum + relu * policy_.W2[units_[u] * kOutputs + output_];
      }
      values_[code] = sum + policy_.b2[output_];
      return;
    }
    const float* row = policy_.W1.data() + size_t(entries_[t]) * kHidden;
    std::vector<float>& next = levels_[t + 1];
    next = h;  // digit 0: zero or NaN, the row is skipped
    descend(t + 1, code, weight * 3);
    for (size_t u = 0; u < units_.size(); ++u) next[u] = h[u] + row[units_[u]];
    descend(t + 1, code + weight, weight * 3);  // digit 1: positive
    for (size_t u = 0; u < units_.size(); ++u) next[u] = h[u] - row[units_[u]];
    descend(t + 1, code + 2 * weight, weight * 3);  // digit 2: negative
  }

  const SwapPolicy& policy_;
  size_t output_;
  const std::vector<uint8_t>& entries_;
  const std::vector<uint32_t>& units_;
  float* values_;
  std::vector<std::vector<float>> levels_;  // hidden sums after 0, 1, ... entries
};

}  // namespace

std::unique_ptr<const SwapPolicyTable> SwapPolicyTable::build(const SwapPolicy& policy) {
  // Skipping zero terms is exact only while every hidden sum stays finite:
  // bounded far below overflow (rounding adds a factor of at most
  // (1 + 2^-24)^129), and with finite weights.
  for (size_t j = 0; j < kHidden; ++j) {
    double bound = std::fabs(double(policy.b1[j]));
    for (size_t i = 0; i < kInputs; ++i) bound += std::fabs(double(policy.W1[i * kHidden + j]));
    if (!(bound < 1e30)) return nullptr;  // also NaN
  }
  auto table = std::unique_ptr<SwapPolicyTable>(new SwapPolicyTable());
  std::vector<uint8_t> entries_of[kOutputs];
  std::vector<uint32_t> units_of[kOutputs];
  size_t total = 0;
  for (size_t k = 0; k < kOutputs; ++k) {
    for (size_t j = 0; j < kHidden; ++j) {
      if (nonzero_bits(policy.W2[j * kOutputs + k])) units_of[k].push_back(static_cast<uint32_t>(j));
    }
    for (size_t i = 0; i < kInputs; ++i) {
      for (uint32_t j : units_of[k]) {
        if (nonzero_bits(policy.W1[i * kHidden + j])) {
          entries_of[k].push_back(static_cast<uint8_t>(i));
          break;
        }
      }
    }
    if (entries_of[k].size() > kMaxEntries) return nullptr;
    OutputIndex& index = table->index_[k];
    index.entries.fill(static_cast<uint8_t>(kInputs));
    index.weights.fill(0);
    uint32_t weight = 1;
    for (size_t t = 0; t < entries_of[k].size(); ++t) {
      index.entries[t] = entries_of[k][t];
      index.weights[t] = weight;
      weight *= 3;
    }
    index.offset = static_cast<uint32_t>(total);
    total += weight;
  }
  table->values_.resize(total);
  for (size_t k = 0; k < kOutputs; ++k) {
    OutputFiller(policy, k, entries_of[k], units_of[k], table->values_.data() + table->index_[k].offset).fill();
  }
  return table;
}

std::shared_ptr<const SwapPolicyTable> SwapPolicyTable::shared_for(const SwapPolicy& policy) {
  static_assert(sizeof(SwapPolicy) == sizeof(float) * (kHidden + kInputs * kHidden + kHidden * kOutputs + kOutputs),
                "the cache compares policies as bytes");
  static std::mutex mutex;
  static std::unique_ptr<SwapPolicy> cached_policy;
  static std::shared_ptr<const SwapPolicyTable> cached_table;
  std::lock_guard<std::mutex> lock(mutex);
  if (!cached_policy || std::memcmp(cached_policy.get(), &policy, sizeof policy) != 0) {
    cached_table = build(policy);
    cached_policy = std::make_unique<SwapPolicy>(policy);
  }
  return cached_table;
}

void SwapPolicyTable::outputs(const float* scores, float* out) const {
  uint8_t digits[kInputs + 1];
  for (size_t i = 0; i < kInputs; ++i) {
    digits[i] = static_cast<uint8_t>((scores[i] > 0.0f) | ((scores[i] < 0.0f) << 1));
  }
  digits[kInputs] = 0;
  for (size_t k = 0; k < kOutputs; ++k) {
    const OutputIndex& index = index_[k];
    uint32_t code = 0;
    for (size_t t = 0; t < kMaxEntries; ++t) code += digits[index.entries[t]] * index.weights[t];
    out[k] = values_[index.offset + code];
  }
}

}  // namespace velkor
