#include "models/activation.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/rng.h"
#include "testing/test.h"

using namespace velkor;

namespace {

/// Every level this processor runs.
std::vector<SimdLevel> runnable_levels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512}) {
    if (level <= best_simd_level()) levels.push_back(level);
  }
  return levels;
}

/// Inputs whose tanh takes another branch of the library's code on either
/// side: ±0, subnormals, 2^−55 (x·(1 + x) below), 2^−26, ln2/4 and 3·ln2/4
/// (expm1's own thresholds on 2|x|), 1 (the two expm1 forms), 22 (saturation), infinities
/// and NaNs with payloads and both signs, one bit either side of each.
std::vector<uint32_t> boundary_bits() {
  const uint32_t edges[] = {0x00000000, 0x00000001, 0x007fffff, 0x00800000, 0x24000000, 0x32800000,
                            0x3e317218, 0x3f051592, 0x3f800000, 0x41b00000, 0x7f7fffff, 0x7f800000,
                            0x7f800001, 0x7fc00000, 0x7fffffff, 0x7fa5a5a5};
  std::vector<uint32_t> bits;
  for (uint32_t edge : edges) {
    for (uint32_t sign : {0u, 0x80000000u}) {
      for (int delta = -2; delta <= 2; ++delta) bits.push_back((edge + uint32_t(delta)) ^ sign);
    }
  }
  return bits;
}

/// Counts the values whose tanh at `level` differs from tanhf: bit for bit, or
/// for a NaN result only in being a NaN (payload and sign are checked too).
size_t count_differences(std::vector<uint32_t> bits, SimdLevel level) {
  std::vector<float> values(bits.size());
  for (size_t i = 0; i < bits.size(); ++i) values[i] = std::bit_cast<float>(bits[i]);
  apply_activation(Activation::Tanh, values, level);
  size_t wrong = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    const uint32_t want = std::bit_cast<uint32_t>(tanhf(std::bit_cast<float>(bits[i])));
    const uint32_t got = std::bit_cast<uint32_t>(values[i]);
    if (want != got && wrong++ < 5) {
      std::fprintf(stderr, "tanh(0x%08x) at level %d: 0x%08x, tanhf gives 0x%08x\n", bits[i], int(level), got, want);
    }
  }
  return wrong;
}

}  // namespace

TEST(tanh_is_the_c_library_tanhf_at_every_level) {
  // Two million random bit patterns (every exponent equally likely), a million
  // more across the range where tanh is neither x nor ±1, and the boundaries.
  Rng rng(23);
  std::vector<uint32_t> bits = boundary_bits();
  for (int i = 0; i < 2000000; ++i) bits.push_back(rng.next_u32());
  for (int i = 0; i < 1000000; ++i) bits.push_back(0x24000000 + uint32_t(rng.uniform_index(0x41b00000 - 0x24000000)) +
                                                   (rng.next_u32() & 0x80000000u));
  for (SimdLevel level : runnable_levels()) EXPECT_EQ(count_differences(bits, level), size_t(0));
}

TEST(tanh_of_any_length_and_alignment) {
  // Tails shorter than a vector, and a start that is not vector-aligned.
  Rng rng(29);
  std::vector<float> source(77);
  for (float& v : source) v = 8.0f * (2.0f * rng.uniform_float() - 1.0f);
  for (SimdLevel level : runnable_levels()) {
    for (size_t offset : {0, 1, 3}) {
      for (size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 70}) {
        std::vector<float> values = source;
        apply_activation(Activation::Tanh, std::span<float>(values).subspan(offset, count), level);
        bool same = true;
        for (size_t i = 0; i < values.size(); ++i) {
          const bool inside = i >= offset && i < offset + count;
          const float want = inside ? tanhf(source[i]) : source[i];  // neighbours untouched
          same = same && std::bit_cast<uint32_t>(values[i]) == std::bit_cast<uint32_t>(want);
        }
        EXPECT(same);
      }
    }
  }
}

TEST(activations_handle_signed_zero_nan_and_saturation) {
  for (SimdLevel level : runnable_levels()) {
    std::vector<float> v = {-0.0f, NAN, -3.0f, 2.0f};
    apply_activation(Activation::Relu, v, level);
    EXPECT(v[0] == 0.0f && !std::signbit(v[0]));
    EXPECT(v[1] == 0.0f);
    EXPECT(v[2] == 0.0f && v[3] == 2.0f);
    std::vector<float> t = {50.0f, -50.0f, NAN, -0.0f, INFINITY, -INFINITY};
    apply_activation(Activation::Tanh, t, level);
    EXPECT(t[0] == 1.0f && t[1] == -1.0f && std::isnan(t[2]));
    EXPECT(t[3] == 0.0f && std::signbit(t[3]));
    EXPECT(t[4] == 1.0f && t[5] == -1.0f);
  }
  std::vector<float> v(1);
  if (best_simd_level() != SimdLevel::Avx512) EXPECT_PRECONDITION(apply_activation(Activation::Tanh, v, SimdLevel::Avx512));
}
