#include "routing/swap_policy_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "common/simd.h"

namespace velkor {

namespace {

constexpr size_t kInputs = SwapPolicy::kInputs;
constexpr size_t kHidden = SwapPolicy::kHidden;
constexpr size_t kOutputs = SwapPolicy::kOutputs;

/// What one output's looked-up sum depends on: the hidden units of its
/// non-constant terms in increasing order, their biases, their weights from
/// each read entry, and their output weights. Outputs with equal recipes have
/// equal tables.
struct Recipe {
  size_t entries = 0;
  std::vector<float> bias;    // per unit
  std::vector<float> rows;    // per entry t, per unit: W1[entry t][unit]
  std::vector<float> weight;  // per unit: W2[unit][output]

  bool operator==(const Recipe& other) const {
    // Bit for bit: −0 and +0, or two NaNs, are not interchangeable here.
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](float x, float y) {
        return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
      });
    };
    return entries == other.entries && same(bias, other.bias) && same(rows, other.rows) &&
           same(weight, other.weight);
  }
};

/// A recipe's sums over all sign patterns of its entries, each computed as a
/// step computes it: a hidden unit is its bias plus or minus the rows of the
/// non-zero entries in increasing order (a zero entry adds nothing, an entry
/// not read only zeros), then ReLU; the sum runs over the terms h·W2 in
/// increasing unit order from +0.
class TableFiller {
 public:
  TableFiller(const Recipe& recipe, float* values) : recipe_(recipe), values_(values) {}

  void fill() {
    levels_.assign(recipe_.entries + 1, recipe_.bias);
    descend(0, 0, 1);
  }

 private:
  /// Entries before `t` are decided (their digits make `code`); levels_[t]
  /// holds the hidden sums so far, in the order a step adds them.
  void descend(size_t t, uint32_t code, uint32_t weight) {
    const std::vector<float>& h = levels_[t];
    const size_t units = h.size();
    if (t == recipe_.entries) {
      float sum = 0.0f;
      for (size_t u = 0; u < units; ++u) {
        const float relu = h[u] > 0.0f ? h[u] : 0.0f;  // NaN to 0
        sum = sum + relu * recipe_.weight[u];
      }
      values_[code] = sum;
      return;
    }
    const float* row = recipe_.rows.data() + t * units;
    std::vector<float>& next = levels_[t + 1];
    next = h;  // digit 0: zero or NaN, the row is skipped
    descend(t + 1, code, weight * 3);
    for (size_t u = 0; u < units; ++u) next[u] = h[u] + row[u];
    descend(t + 1, code + weight, weight * 3);  // digit 1: positive
    for (size_t u = 0; u < units; ++u) next[u] = h[u] - row[u];
    descend(t + 1, code + 2 * weight, weight * 3);  // digit 2: negative
  }

  const Recipe& recipe_;
  float* values_;
  std::vector<std::vector<float>> levels_;  // hidden sums after 0, 1, ... entries
};

}  // namespace

std::unique_ptr<const SwapPolicyTable> SwapPolicyTable::build(const SwapPolicy& policy) {
  // A table skips every zero weight, which is exact only for bounded sums.
  if (!policy.hidden_sums_bounded()) return nullptr;
  auto reads_any = [&](uint32_t unit) {
    for (size_t i = 0; i < kInputs; ++i) {
      if (SwapPolicy::nonzero_weight(policy.W1[i * kHidden + unit])) return true;
    }
    return false;
  };
  auto table = std::unique_ptr<SwapPolicyTable>(new SwapPolicyTable());
  table->parts_.assign(256, 0);  // part 0: reads nothing
  std::vector<Recipe> recipes;
  std::vector<uint32_t> offsets;
  size_t total = 0;
  for (size_t k = 0; k < kOutputs; ++k) {
    std::vector<uint32_t> units;
    for (size_t j = 0; j < kHidden; ++j) {
      if (SwapPolicy::nonzero_weight(policy.W2[j * kOutputs + k])) units.push_back(static_cast<uint32_t>(j));
    }
    // Trailing terms of units that read no entry are constants, added after the lookup.
    std::vector<float> tail;
    while (!units.empty() && tail.size() < kMaxTail && !reads_any(units.back())) {
      const float h = policy.b1[units.back()] > 0.0f ? policy.b1[units.back()] : 0.0f;
      tail.insert(tail.begin(), h * policy.W2[units.back() * kOutputs + k]);
      units.pop_back();
    }
    std::vector<uint8_t> entries;
    for (size_t i = 0; i < kInputs; ++i) {
      for (uint32_t j : units) {
        if (SwapPolicy::nonzero_weight(policy.W1[i * kHidden + j])) {
          entries.push_back(static_cast<uint8_t>(i));
          break;
        }
      }
    }
    if (entries.size() > kMaxEntries) return nullptr;

    Recipe recipe;
    recipe.entries = entries.size();
    for (uint32_t j : units) {
      recipe.bias.push_back(policy.b1[j]);
      recipe.weight.push_back(policy.W2[j * kOutputs + k]);
    }
    for (uint8_t i : entries) {
      for (uint32_t j : units) recipe.rows.push_back(policy.W1[size_t(i) * kHidden + j]);
    }
    // The code's parts, one per sign byte the output reads.
    size_t groups = 0;
    for (size_t t = 0; t < entries.size();) {
      const size_t byte = entries[t] / 8;
      std::vector<uint16_t> part(256, 0);
      for (; t < entries.size() && entries[t] / 8 == byte; ++t) {
        uint16_t power = 1;
        for (size_t e = 0; e < t; ++e) power = static_cast<uint16_t>(power * 3);
        for (size_t bits = 0; bits < 256; ++bits) {
          if (bits >> (entries[t] % 8) & 1) part[bits] = static_cast<uint16_t>(part[bits] + power);
        }
      }
      size_t index = 0;
      while (index * 256 < table->parts_.size() &&
             !std::equal(part.begin(), part.end(), table->parts_.begin() + index * 256)) {
        ++index;
      }
      if (index * 256 == table->parts_.size()) table->parts_.insert(table->parts_.end(), part.begin(), part.end());
      table->group_byte_[groups][k] = static_cast<uint8_t>(byte);
      table->group_part_[groups][k] = static_cast<uint8_t>(index);
      ++groups;
    }
    for (size_t g = groups; g < kMaxEntries; ++g) table->group_byte_[g][k] = static_cast<uint8_t>(kSignBytes);
    table->groups_ = std::max(table->groups_, groups);
    uint32_t weight = 1;
    for (size_t t = 0; t < entries.size(); ++t) weight *= 3;
    for (size_t j = 0; j <= kMaxTail; ++j) table->tails_[j][k] = 0.0f;
    for (size_t i = 0; i < tail.size(); ++i) table->tails_[kMaxTail - tail.size() + i][k] = tail[i];
    table->tails_[kMaxTail][k] = policy.b2[k];
    const size_t same = std::find(recipes.begin(), recipes.end(), recipe) - recipes.begin();
    if (same == recipes.size()) {
      recipes.push_back(std::move(recipe));
      offsets.push_back(static_cast<uint32_t>(total));
      total += weight;
    }
    table->offsets_[k] = offsets[same];
  }
  table->values_.resize(total);
  for (size_t r = 0; r < recipes.size(); ++r) TableFiller(recipes[r], table->values_.data() + offsets[r]).fill();
  return table;
}

std::shared_ptr<const SwapPolicyTable> SwapPolicyTable::shared_for(const SwapPolicy& policy) {
  static_assert(sizeof(SwapPolicy) == sizeof(float) * (kHidden + kInputs * kHidden + kHidden * kOutputs + kOutputs),
                "the cache compares policies as bytes");
  // The module's own tables never change: their lookup tables are built once
  // and found without comparing 148 KB of weights on every run.
  if (&policy == &embedded_swap_policy()) {
    static const std::shared_ptr<const SwapPolicyTable> embedded = build(policy);
    return embedded;
  }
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
  uint8_t positive[kSignBytes], negative[kSignBytes];
  for (size_t b = 0; b < kSignBytes; ++b) {
    const float* s = scores + 8 * b;
#if VELKOR_SIMD_X86  // SSE, which every x86-64 processor has
    const __m128 zero = _mm_setzero_ps();
    const __m128 lo = _mm_loadu_ps(s), hi = _mm_loadu_ps(s + 4);
    positive[b] = static_cast<uint8_t>(_mm_movemask_ps(_mm_cmpgt_ps(lo, zero)) |
                                       _mm_movemask_ps(_mm_cmpgt_ps(hi, zero)) << 4);
    negative[b] = static_cast<uint8_t>(_mm_movemask_ps(_mm_cmplt_ps(lo, zero)) |
                                       _mm_movemask_ps(_mm_cmplt_ps(hi, zero)) << 4);
#else
    unsigned p = 0, n = 0;
    for (unsigned t = 0; t < 8; ++t) {
      p |= unsigned(s[t] > 0.0f) << t;
      n |= unsigned(s[t] < 0.0f) << t;
    }
    positive[b] = static_cast<uint8_t>(p);
    negative[b] = static_cast<uint8_t>(n);
#endif
  }
  outputs_from_signs(positive, negative, out);
}

void SwapPolicyTable::outputs_from_signs(const uint8_t* positive_bytes, const uint8_t* negative_bytes,
                                         float* out) const {
  uint8_t positive[kSignBytes + 1], negative[kSignBytes + 1];
  std::memcpy(positive, positive_bytes, kSignBytes);
  std::memcpy(negative, negative_bytes, kSignBytes);
  positive[kSignBytes] = negative[kSignBytes] = 0;
  uint32_t code[kOutputs];
  for (size_t k = 0; k < kOutputs; ++k) code[k] = offsets_[k];
  for (size_t g = 0; g < groups_; ++g) {
    for (size_t k = 0; k < kOutputs; ++k) {
      const uint16_t* part = parts_.data() + 256 * size_t(group_part_[g][k]);
      const uint8_t byte = group_byte_[g][k];
      code[k] += part[positive[byte]] + 2u * part[negative[byte]];
    }
  }
  float sum[kOutputs];
  for (size_t k = 0; k < kOutputs; ++k) sum[k] = values_[code[k]];
  for (size_t j = 0; j <= kMaxTail; ++j) {
    for (size_t k = 0; k < kOutputs; ++k) sum[k] = sum[k] + tails_[j][k];
  }
  std::memcpy(out, sum, sizeof sum);
}

}  // namespace velkor
