#include "routing/swap_policy.h"
#include "routing/swap_policy_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/rng.h"
#include "models/safetensors.h"
#include "testing/test.h"

using namespace velkor;

namespace {

/// The evaluation written out densely: the first layer as a product with the
/// sign vector, in the same order the router adds rows.
uint32_t reference_choice(const SwapPolicy& p, const float* scores) {
  float h[256];
  for (int j = 0; j < 256; ++j) {
    float v = p.b1[j];
    for (int i = 0; i < 128; ++i) {
      float s = scores[i] > 0 ? 1.0f : scores[i] < 0 ? -1.0f : 0.0f;
      if (s != 0.0f) v = v + s * p.W1[i * 256 + j];
    }
    h[j] = v > 0 ? v : 0;
  }
  uint32_t best = 0;
  float best_value = 0;
  for (int k = 0; k < 16; ++k) {
    float acc = 0;
    for (int j = 0; j < 256; ++j) acc = acc + h[j] * p.W2[j * 16 + k];
    float out = acc + p.b2[k];
    if (k == 0 || out > best_value) {
      best = k;
      best_value = out;
    }
  }
  return best;
}

}  // namespace

TEST(routing_swap_policy_embedded_values) {
  const SwapPolicy& p = embedded_swap_policy();
  const float b2[16] = {0.015063438f, -0.00079683634f, -0.009582824f, -0.0030285046f, 0.003936384f, 0.03690528f,
                        0.037046857f, 0.033043828f,    0.018798096f,  0.033396237f,   -0.02553542f, -0.041432396f,
                        -0.046448324f, -0.039700575f,  -0.05420715f,  -0.049168386f};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p.b2[k], b2[k]);
  const float b1_head[4] = {0.16121605f, 0.16717629f, 0.10998232f, 0.19958052f};
  const float w1_head[4] = {0.099216454f, 0.076229334f, 0.040478338f, -0.05692336f};
  const float w2_head[4] = {0.050055046f, 0.11395131f, -0.057765946f, -0.115512915f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.b1[k], b1_head[k]);
    EXPECT_EQ(p.W1[k], w1_head[k]);
    EXPECT_EQ(p.W2[k], w2_head[k]);
  }
}

TEST(routing_swap_policy_quoted_choices) {
  const SwapPolicy& p = embedded_swap_policy();
  float scores[128] = {};
  EXPECT_EQ(p.choose(scores), 5u);
  scores[0] = 1;
  EXPECT_EQ(p.choose(scores), 0u);
  scores[8] = 1;  // the line 0-1-2 example: both candidates gain in generation 0
  EXPECT_EQ(p.choose(scores), 1u);
  scores[0] = 0;
  EXPECT_EQ(p.choose(scores), 1u);
  // Only signs matter, and NaN counts as zero.
  scores[8] = 1e30f;
  EXPECT_EQ(p.choose(scores), 1u);
  scores[8] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(p.choose(scores), 5u);
}

TEST(routing_swap_policy_matches_dense_reference) {
  auto p = std::make_unique<SwapPolicy>();
  Rng rng(42);
  for (float& v : p->b1) v = rng.uniform_float() - 0.5f;
  for (float& v : p->W1) v = rng.uniform_float() - 0.5f;
  for (float& v : p->W2) v = rng.uniform_float() - 0.5f;
  for (float& v : p->b2) v = 0.1f * (rng.uniform_float() - 0.5f);
  for (int trial = 0; trial < 200; ++trial) {
    float scores[128];
    for (float& s : scores) s = static_cast<float>(static_cast<int>(rng.uniform_index(5)) - 2);
    EXPECT_EQ(p->choose(scores), reference_choice(*p, scores));
  }
  // Ties go to the lower index; NaN outputs never win.
  auto flat = std::make_unique<SwapPolicy>();
  float zeros[128] = {};
  EXPECT_EQ(flat->choose(zeros), 0u);
  flat->b2[3] = 1;
  flat->b2[9] = 1;
  EXPECT_EQ(flat->choose(zeros), 3u);
  flat->b2[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(flat->choose(zeros), 0u);  // out[0] = NaN is kept only because nothing beats it
  flat->b2[0] = 0;
  flat->b2[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(flat->choose(zeros), 3u);
}

TEST(routing_swap_policy_from_safetensors) {
  std::vector<F32Tensor> tensors = {{"b1", {256}, std::vector<float>(256, 0.5f)},
                                    {"W1", {128, 256}, std::vector<float>(128 * 256, 0.0f)},
                                    {"W2", {256, 16}, std::vector<float>(256 * 16, 0.0f)},
                                    {"b2", {16}, std::vector<float>(16, 0.0f)}};
  tensors[2].values[5 * 16 + 7] = 1.0f;  // W2[5][7]
  tensors[1].values[3 * 256 + 1] = 2.0f;  // W1[3][1]
  auto policy = SwapPolicy::from_safetensors(write_safetensors(tensors));
  EXPECT(policy.ok());
  if (policy.ok()) {
    EXPECT_EQ(policy->W2[5 * 16 + 7], 1.0f);
    EXPECT_EQ(policy->W1[3 * 256 + 1], 2.0f);
    EXPECT_EQ(policy->b1[255], 0.5f);
    float scores[128] = {};
    EXPECT_EQ(policy->choose(scores), 7u);
  }
  auto wrong_shape = tensors;
  wrong_shape[2].shape = {16, 256};
  EXPECT(!SwapPolicy::from_safetensors(write_safetensors(wrong_shape)).ok());
  auto missing = tensors;
  missing.pop_back();
  EXPECT(!SwapPolicy::from_safetensors(write_safetensors(missing)).ok());
}

TEST(routing_swap_policy_evaluator_matches_tables_bit_for_bit) {
  // A block-structured table like the trained ones: each score row feeds a
  // few hidden units, each unit one output, plus a unit feeding every output.
  auto blocks = std::make_unique<SwapPolicy>();
  Rng rng(42);
  for (size_t c = 0; c < 16; ++c) {
    for (size_t u = 4 + 15 * c; u < 4 + 15 * (c + 1); ++u) {
      blocks->b1[u] = rng.uniform_float() - 0.3f;
      for (size_t g = 0; g < 8; ++g) blocks->W1[(c * 8 + g) * 256 + u] = rng.uniform_float() - 0.5f;
      blocks->W2[u * 16 + c] = rng.uniform_float() - 0.5f;
    }
  }
  blocks->b1[250] = 1.0f;
  for (size_t k = 0; k < 16; ++k) blocks->W2[250 * 16 + k] = 0.01f * float(k);
  blocks->W1[3 * 256 + 7] = -0.0f;  // a negative zero is still a zero
  auto dense = std::make_unique<SwapPolicy>();
  for (float& v : dense->b1) v = rng.uniform_float() - 0.5f;
  for (float& v : dense->W1) v = rng.uniform_float() - 0.5f;
  for (float& v : dense->W2) v = rng.uniform_float() - 0.5f;
  auto overflowing = std::make_unique<SwapPolicy>(*blocks);  // hidden sums may reach infinity
  overflowing->W1[5 * 256 + 20] = 3e38f;
  overflowing->W1[6 * 256 + 20] = 3e38f;
  // 0 * inf must stay NaN: on a unit of the output's own candidate, and on one
  // of another candidate (then output 2 reads sixteen entries).
  auto infinite_weight = std::make_unique<SwapPolicy>(*blocks);
  infinite_weight->W2[34 * 16 + 2] = std::numeric_limits<float>::infinity();
  auto infinite_weight_wide = std::make_unique<SwapPolicy>(*blocks);
  infinite_weight_wide->W2[30 * 16 + 2] = std::numeric_limits<float>::infinity();
  auto nine_entries = std::make_unique<SwapPolicy>(*blocks);  // output 1 also reads entry 0
  nine_entries->W1[0 * 256 + 19] = 0.25f;
  auto ten_entries = std::make_unique<SwapPolicy>(*nine_entries);  // too many for a table
  ten_entries->W1[1 * 256 + 20] = -0.125f;

  struct Case {
    const char* name;
    const SwapPolicy& policy;
    bool tabulated, sparse;
  };
  const Case cases[] = {{"embedded", embedded_swap_policy(), true, false},
                        {"blocks", *blocks, true, false},
                        {"nine entries", *nine_entries, true, false},
                        {"ten entries", *ten_entries, false, true},
                        {"dense", *dense, false, false},
                        {"overflowing", *overflowing, false, false},
                        {"infinite weight", *infinite_weight, true, false},
                        {"infinite weight, wide", *infinite_weight_wide, false, true}};
  for (const Case& c : cases) {
    SwapPolicyEvaluator evaluator(c.policy);
    if (evaluator.tabulated() != c.tabulated || evaluator.sparse() != c.sparse) std::fprintf(stderr, "%s\n", c.name);
    EXPECT_EQ(evaluator.tabulated(), c.tabulated);
    EXPECT_EQ(evaluator.sparse(), c.sparse);
    for (int trial = 0; trial < 2000; ++trial) {
      float scores[128];
      for (float& s : scores) {
        const uint64_t kind = rng.uniform_index(8);
        s = kind == 0 ? std::numeric_limits<float>::quiet_NaN() : kind == 1 ? -0.0f : float(int(kind) - 4);
      }
      // Every vector variant this processor runs, dense and sparse, against
      // the portable dense evaluation.
      float want[16], got[16];
      c.policy.outputs(scores, want, SimdLevel::Portable);
      for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (level > best_simd_level()) continue;
        c.policy.outputs(scores, got, level);
        bool same = std::memcmp(want, got, sizeof want) == 0;
        evaluator.outputs(scores, got, level);
        same = same && std::memcmp(want, got, sizeof want) == 0;
        if (!same) std::fprintf(stderr, "%s: outputs differ at trial %d, level %d\n", c.name, trial, int(level));
        EXPECT(same);
      }
      EXPECT_EQ(evaluator.choose(scores), c.policy.choose(scores));
    }
  }
}

TEST(routing_swap_policy_table_covers_every_sign_pattern) {
  // Every output of the embedded tables over every sign pattern of the score
  // entries it reads (all others zero), against the dense evaluation.
  const SwapPolicy& policy = embedded_swap_policy();
  auto table = SwapPolicyTable::build(policy);
  EXPECT(table != nullptr);
  if (!table) return;
  size_t mismatches = 0, checked = 0;
  for (size_t k = 0; k < 16; ++k) {
    std::vector<size_t> entries;
    for (size_t i = 0; i < 128; ++i) {
      bool reads = false;
      for (size_t j = 0; j < 256; ++j) reads |= policy.W2[j * 16 + k] != 0.0f && policy.W1[i * 256 + j] != 0.0f;
      if (reads) entries.push_back(i);
    }
    EXPECT(entries.size() <= SwapPolicyTable::kMaxEntries);
    size_t patterns = 1;
    for (size_t t = 0; t < entries.size(); ++t) patterns *= 3;
    for (size_t code = 0; code < patterns; ++code) {
      float scores[128] = {};
      size_t rest = code;
      for (size_t i : entries) {
        scores[i] = rest % 3 == 0 ? 0.0f : rest % 3 == 1 ? 2.0f : -3.0f;
        rest /= 3;
      }
      float want[16], got[16];
      policy.outputs(scores, want);
      table->outputs(scores, got);
      mismatches += std::memcmp(&want[k], &got[k], sizeof(float)) != 0;
      ++checked;
    }
  }
  EXPECT_EQ(mismatches, size_t{0});
  EXPECT(checked > 100000);  // 13 outputs of 3^8 patterns and 3 of 3^9
}

TEST(routing_swap_policy_choice_is_the_first_strict_maximum) {
  // Outputs made only of the bias: ties, signed zeros, infinities and NaNs in
  // every position, against a plain scan of the outputs.
  auto flat = std::make_unique<SwapPolicy>();
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                          -1.0f, -0.0f, 0.0f, 1.0f, std::numeric_limits<float>::infinity()};
  Rng rng(5);
  float zeros[128] = {};
  for (int trial = 0; trial < 3000; ++trial) {
    for (float& b : flat->b2) b = values[rng.uniform_index(trial % 2 == 0 ? 7 : 3)];
    float out[16];
    flat->outputs(zeros, out);
    uint32_t want = 0;
    for (uint32_t k = 1; k < 16; ++k) {
      if (out[k] > out[want]) want = k;
    }
    EXPECT_EQ(flat->choose(zeros), want);
    EXPECT_EQ(SwapPolicyEvaluator(*flat).choose(zeros), want);
  }
}
