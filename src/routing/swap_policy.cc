#include "routing/swap_policy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "common/precondition.h"
#include "models/safetensors.h"
#include "routing/swap_policy_table.h"

#include "common/simd.h"

namespace velkor {

namespace {

// Each variant uses the vector that its target holds in one register (a
// wider type would be split through memory).
using simd::Bits16;
using simd::Bits4;
using simd::Bits8;
using simd::Vec16;
using simd::Vec4;
using simd::Vec8;

constexpr size_t kHidden = SwapPolicy::kHidden;
constexpr size_t kOutputs = SwapPolicy::kOutputs;
constexpr size_t kInputs = SwapPolicy::kInputs;

/// The network on the non-zero score entries `rows` (in increasing order) with
/// sign masks `signs` (0 to add a row, the float sign bit to subtract it:
/// a - b and a + (-b) are the same IEEE operation). `Block` hidden units stay
/// in registers while the rows stream past. The build never contracts a
/// product and a sum into an FMA, so each product is rounded before its
/// addition, as the evaluation requires.
template <class V, class Bits, size_t Block>
__attribute__((always_inline)) inline void evaluate_blocks(const float* b1, const float* W1, const float* W2,
                                                           const float* b2, const uint8_t* rows,
                                                           const uint32_t* signs, size_t count, float* out) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  auto load = [](const float* p) __attribute__((always_inline)) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  alignas(64) float h[kHidden];
  for (size_t block = 0; block < kHidden; block += Block) {
    // Unrolled so that the accumulators live in registers at any optimization level.
    V acc[Block / kLanes];
#pragma GCC unroll 32
    for (size_t k = 0; k < Block / kLanes; ++k) acc[k] = load(b1 + block + kLanes * k);
    for (size_t r = 0; r < count; ++r) {
      const float* row = W1 + size_t(rows[r]) * kHidden + block;
      const Bits flip = Bits{} + signs[r];
#pragma GCC unroll 32
      for (size_t k = 0; k < Block / kLanes; ++k) {
        Bits bits;
        std::memcpy(&bits, row + kLanes * k, sizeof bits);
        bits ^= flip;
        V value;
        std::memcpy(&value, &bits, sizeof value);
        acc[k] = acc[k] + value;
      }
    }
    const V zero = {};
#pragma GCC unroll 32
    for (size_t k = 0; k < Block / kLanes; ++k) {
      // ReLU: x if x > 0, else 0 (NaN becomes 0).
      const V relu = acc[k] > zero ? acc[k] : zero;
      std::memcpy(h + block + kLanes * k, &relu, sizeof relu);
    }
  }
  // Each output sums h[j]·W2[j][k] over j = 0, 1, ... in order, then adds b2.
  V sum[kOutputs / kLanes] = {};
  for (size_t j = 0; j < kHidden; ++j) {
#pragma GCC unroll 4
    for (size_t k = 0; k < kOutputs / kLanes; ++k) sum[k] = sum[k] + load(W2 + j * kOutputs + kLanes * k) * h[j];
  }
  for (size_t k = 0; k < kOutputs / kLanes; ++k) {
    const V o = sum[k] + load(b2 + kLanes * k);
    std::memcpy(out + kLanes * k, &o, sizeof o);
  }
}

/// The sparse first layer (see `SwapPolicyEvaluator`): all sixteen 16-unit
/// blocks advance together, `Group` at a time in registers, entry j of every
/// block at step j, so the blocks' sums run side by side instead of one long
/// dependent chain each. An entry is a stored row times its score's sign
/// (+1, −1 or 0; exact, as the weights are finite). `V` is the widest native
/// float vector of the target (a wider type would be split through memory).
template <class V, size_t Group>
__attribute__((always_inline)) inline void sparse_hidden(const float* b1, const uint8_t* rows, const float* values,
                                                         size_t depth, const float* sign, float* h) {
  constexpr size_t kBlocks = kHidden / 16;
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  constexpr size_t kPerBlock = 16 / kLanes;
  auto load = [](const float* p) __attribute__((always_inline)) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const V zero = {};
  for (size_t first = 0; first < kBlocks; first += Group) {
    V acc[Group * kPerBlock];
#pragma GCC unroll 16
    for (size_t k = 0; k < Group * kPerBlock; ++k) acc[k] = load(b1 + 16 * first + kLanes * k);
    for (size_t j = 0; j < depth; ++j) {
      const uint8_t* row = rows + j * kBlocks + first;
      const float* value = values + (j * kBlocks + first) * 16;
#pragma GCC unroll 16
      for (size_t k = 0; k < Group * kPerBlock; ++k) {
        acc[k] = acc[k] + load(value + kLanes * k) * sign[row[k / kPerBlock]];
      }
    }
#pragma GCC unroll 16
    for (size_t k = 0; k < Group * kPerBlock; ++k) {
      const V relu = acc[k] > zero ? acc[k] : zero;  // ReLU, NaN to 0
      std::memcpy(h + 16 * first + kLanes * k, &relu, sizeof relu);
    }
  }
}

/// The sparse second layer: the sixteen outputs are the lanes of one vector,
/// and step t adds each output's t-th term; `Gather` reads h at sixteen units.
using SparseNetworkFn = void (*)(const float*, const uint8_t*, const float*, size_t, const int32_t*, const float*,
                                 size_t, const float*, const float*, float*);

void sparse_network_default(const float* b1, const uint8_t* rows, const float* values, size_t depth,
                            const int32_t* units, const float* weights, size_t term_depth, const float* b2,
                            const float* sign, float* out) {
  alignas(64) float h[kHidden];
  sparse_hidden<Vec4, 2>(b1, rows, values, depth, sign, h);
  float sum[16] = {};
  for (size_t t = 0; t < term_depth; ++t) {
    for (size_t k = 0; k < 16; ++k) sum[k] = sum[k] + h[units[16 * t + k]] * weights[16 * t + k];
  }
  for (size_t k = 0; k < 16; ++k) out[k] = sum[k] + b2[k];
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void sparse_network_avx2(const float* b1, const uint8_t* rows, const float* values,
                                     size_t depth, const int32_t* units, const float* weights,
                                     size_t term_depth, const float* b2, const float* sign,
                                     float* out) {
  alignas(64) float h[kHidden];
  sparse_hidden<Vec8, 4>(b1, rows, values, depth, sign, h);
  __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
  for (size_t t = 0; t < term_depth; ++t) {
    const int32_t* idx = units + 16 * t;
    const __m256 h_lo = _mm256_i32gather_ps(h, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx)), 4);
    const __m256 h_hi = _mm256_i32gather_ps(h, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + 8)), 4);
    lo = _mm256_add_ps(lo, _mm256_mul_ps(h_lo, _mm256_loadu_ps(weights + 16 * t)));
    hi = _mm256_add_ps(hi, _mm256_mul_ps(h_hi, _mm256_loadu_ps(weights + 16 * t + 8)));
  }
  _mm256_storeu_ps(out, _mm256_add_ps(lo, _mm256_loadu_ps(b2)));
  _mm256_storeu_ps(out + 8, _mm256_add_ps(hi, _mm256_loadu_ps(b2 + 8)));
}

VELKOR_AVX512 void sparse_network_avx512(const float* b1, const uint8_t* rows,
                                         const float* values, size_t depth, const int32_t* units,
                                         const float* weights, size_t term_depth, const float* b2,
                                         const float* sign, float* out) {
  alignas(64) float h[kHidden];
  sparse_hidden<Vec16, 16>(b1, rows, values, depth, sign, h);
  __m512 sum = _mm512_setzero_ps();
  for (size_t t = 0; t < term_depth; ++t) {
    const __m512 hv = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, _mm512_loadu_si512(units + 16 * t), h, 4);
    sum = _mm512_add_ps(sum, _mm512_mul_ps(hv, _mm512_loadu_ps(weights + 16 * t)));
  }
  _mm512_storeu_ps(out, _mm512_add_ps(sum, _mm512_loadu_ps(b2)));
}
#endif

constexpr simd::Variants<SparseNetworkFn> kSparseNetwork{sparse_network_default,
                                                          VELKOR_X86_ONLY(sparse_network_avx2),
                                                          VELKOR_X86_ONLY(sparse_network_avx512)};

using EvaluateFn = void (*)(const float*, const float*, const float*, const float*, const uint8_t*,
                            const uint32_t*, size_t, float*);

/// Portable build: eight 4-lane accumulators.
void evaluate_default(const float* b1, const float* W1, const float* W2, const float* b2, const uint8_t* rows,
                      const uint32_t* signs, size_t count, float* out) {
  evaluate_blocks<Vec4, Bits4, 32>(b1, W1, W2, b2, rows, signs, count, out);
}

#if VELKOR_SIMD_X86
/// AVX2: eight 8-lane accumulators.
VELKOR_AVX2 void evaluate_avx2(const float* b1, const float* W1, const float* W2,
                               const float* b2, const uint8_t* rows, const uint32_t* signs,
                               size_t count, float* out) {
  evaluate_blocks<Vec8, Bits8, 64>(b1, W1, W2, b2, rows, signs, count, out);
}
/// AVX-512: the whole hidden layer in sixteen registers, so each row is read
/// once, front to back.
VELKOR_AVX512 void evaluate_avx512(const float* b1, const float* W1, const float* W2,
                                   const float* b2, const uint8_t* rows,
                                   const uint32_t* signs, size_t count, float* out) {
  evaluate_blocks<Vec16, Bits16, 256>(b1, W1, W2, b2, rows, signs, count, out);
}
#endif

constexpr simd::Variants<EvaluateFn> kEvaluate{evaluate_default, VELKOR_X86_ONLY(evaluate_avx2),
                                               VELKOR_X86_ONLY(evaluate_avx512)};

/// The first index of the largest of the 16 outputs; a NaN never wins, and a
/// NaN at index 0 keeps index 0 (nothing compares greater).
uint32_t first_largest(const float* out) {
#if VELKOR_SIMD_X86  // SSE, which every x86-64 processor has
  // The scan's answer without its chain of dependent comparisons: the first
  // index holding the largest non-NaN value (ties keep the earlier index, and
  // −0 equals +0 as in the scan). NaNs become −inf, which never exceeds
  // out[0]: an output of −inf ties with out[0] only if out[0] is −inf, and
  // then index 0 comes first anyway.
  if (out[0] != out[0]) return 0;
  const __m128 minus_inf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 v[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 x = _mm_loadu_ps(out + 4 * i);
    const __m128 ordered = _mm_cmpord_ps(x, x);
    v[i] = _mm_or_ps(_mm_and_ps(ordered, x), _mm_andnot_ps(ordered, minus_inf));
  }
  __m128 m = _mm_max_ps(_mm_max_ps(v[0], v[1]), _mm_max_ps(v[2], v[3]));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t hits = 0;
  for (int i = 0; i < 4; ++i) hits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(v[i], m))) << (4 * i);
  return static_cast<uint32_t>(__builtin_ctz(hits));
#else
  uint32_t best = 0;
  float best_value = out[0];
  for (uint32_t k = 1; k < kOutputs; ++k) {
    if (out[k] > best_value) {
      best = k;
      best_value = out[k];
    }
  }
  return best;
#endif
}

}  // namespace

void SwapPolicy::outputs(const float* scores, float* out) const {
  static const EvaluateFn fn = kEvaluate.best();
  outputs_with(fn, scores, out);
}

void SwapPolicy::outputs(const float* scores, float* out, SimdLevel level) const {
  outputs_with(kEvaluate.at(level), scores, out);
}

void SwapPolicy::outputs_with(void (*fn)(const float*, const float*, const float*, const float*, const uint8_t*,
                                         const uint32_t*, size_t, float*),
                              const float* scores, float* out) const {
  // Only the signs of the scores matter: each non-zero entry adds or subtracts
  // its whole row; zero and NaN entries leave the hidden layer alone.
  uint8_t rows[kInputs];
  uint32_t signs[kInputs];
  size_t count = 0;
  for (size_t i = 0; i < kInputs; ++i) {
    // Branch-free: always write the slot, advance only for a non-zero entry.
    const float s = scores[i];
    rows[count] = static_cast<uint8_t>(i);
    signs[count] = s < 0.0f ? 0x80000000u : 0u;
    count += static_cast<size_t>((s > 0.0f) | (s < 0.0f));
  }
  fn(b1.data(), W1.data(), W2.data(), b2.data(), rows, signs, count, out);
}

bool SwapPolicy::hidden_sums_bounded() const {
  for (size_t j = 0; j < kHidden; ++j) {
    double bound = std::fabs(double(b1[j]));
    for (size_t i = 0; i < kInputs; ++i) bound += std::fabs(double(W1[i * kHidden + j]));
    if (!(bound < 1e30)) return false;  // also NaN
  }
  return true;
}

bool SwapPolicy::nonzero_weight(float w) {
  uint32_t bits;
  std::memcpy(&bits, &w, sizeof bits);
  return (bits & 0x7FFFFFFFu) != 0;
}

uint32_t SwapPolicy::choose(const float* scores) const {
  float out[kOutputs];
  outputs(scores, out);
  return first_largest(out);
}

SwapPolicyEvaluator::SwapPolicyEvaluator(const SwapPolicy& policy)
    : dense_(policy), table_(SwapPolicyTable::shared_for(policy)) {
  if (table_) return;
  b1_ = policy.b1;
  b2_ = policy.b2;
  const bool bounded = policy.hidden_sums_bounded();
  auto block_stored = [&](size_t i, size_t block) {
    for (size_t u = 16 * block; u < 16 * block + 16; ++u) {
      if (SwapPolicy::nonzero_weight(policy.W1[i * kHidden + u])) return true;
    }
    return false;
  };
  size_t entries = 0, terms = 0;
  for (size_t block = 0; block < kHidden / 16; ++block) {
    for (size_t i = 0; i < kInputs; ++i) entries += block_stored(i, block);
  }
  for (float w : policy.W2) terms += SwapPolicy::nonzero_weight(w);
  // Past these sizes the dense loops do the same work faster.
  sparse_ = bounded && entries <= 1024 && terms <= 1024;
  if (!sparse_) return;

  // Every block's entries padded to the longest with zero rows (adding ±0
  // changes no sum, as above), laid out step by step: entry j of block b at j·16 + b.
  constexpr size_t kBlocks = kHidden / 16;
  std::vector<uint8_t> block_count(kBlocks, 0);
  depth_ = 0;
  for (size_t block = 0; block < kBlocks; ++block) {
    for (size_t i = 0; i < kInputs; ++i) block_count[block] += block_stored(i, block);
    depth_ = std::max<size_t>(depth_, block_count[block]);
  }
  block_rows_.assign(depth_ * kBlocks, 0);
  block_values_.assign(depth_ * kBlocks * 16, 0.0f);
  for (size_t block = 0; block < kBlocks; ++block) {
    size_t j = 0;
    for (size_t i = 0; i < kInputs; ++i) {
      if (!block_stored(i, block)) continue;
      block_rows_[j * kBlocks + block] = static_cast<uint8_t>(i);
      const float* row = policy.W1.data() + i * kHidden + 16 * block;
      std::copy(row, row + 16, block_values_.begin() + (j * kBlocks + block) * 16);
      ++j;
    }
  }
  // Each output's terms in increasing unit order, padded to the longest with
  // h[0]·(+0): h is finite and non-negative, so the padding adds +0, and an
  // output sum, which starts at +0, never holds −0.
  std::vector<std::vector<std::pair<int32_t, float>>> terms_of(kOutputs);
  term_depth_ = 0;
  for (size_t k = 0; k < kOutputs; ++k) {
    for (size_t j = 0; j < kHidden; ++j) {
      const float w = policy.W2[j * kOutputs + k];
      if (SwapPolicy::nonzero_weight(w)) terms_of[k].emplace_back(static_cast<int32_t>(j), w);
    }
    term_depth_ = std::max(term_depth_, terms_of[k].size());
  }
  term_units_.assign(term_depth_ * kOutputs, 0);
  term_weights_.assign(term_depth_ * kOutputs, 0.0f);
  for (size_t k = 0; k < kOutputs; ++k) {
    for (size_t t = 0; t < terms_of[k].size(); ++t) {
      term_units_[t * kOutputs + k] = terms_of[k][t].first;
      term_weights_[t * kOutputs + k] = terms_of[k][t].second;
    }
  }
}

void SwapPolicyEvaluator::outputs(const float* scores, float* out) const { outputs(scores, out, best_simd_level()); }

void SwapPolicyEvaluator::outputs(const float* scores, float* out, SimdLevel level) const {
  if (table_) {
    table_->outputs(scores, out);
    return;
  }
  if (!sparse_) {
    dense_.outputs(scores, out, level);
    return;
  }
  float sign[kInputs];  // NaN counts as zero
  for (size_t i = 0; i < kInputs; ++i) sign[i] = scores[i] > 0.0f ? 1.0f : scores[i] < 0.0f ? -1.0f : 0.0f;
  kSparseNetwork.at(level)(b1_.data(), block_rows_.data(), block_values_.data(), depth_, term_units_.data(),
                            term_weights_.data(), term_depth_, b2_.data(), sign, out);
}

uint32_t SwapPolicyEvaluator::choose(const float* scores) const {
  float out[kOutputs];
  outputs(scores, out);
  return first_largest(out);
}

uint32_t SwapPolicyEvaluator::choose_from_signs(const uint8_t* positive, const uint8_t* negative) const {
  require(table_ != nullptr, "sign-only choice from a policy that is not looked up");
  float out[kOutputs];
  table_->outputs_from_signs(positive, negative, out);
  return first_largest(out);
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
