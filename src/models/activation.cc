#include "models/activation.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace velkor {
namespace {

// The constants of the C library's single-precision expm1, as bit patterns.
constexpr float kLn2Hi = std::bit_cast<float>(0x3f317180u);
constexpr float kLn2Lo = std::bit_cast<float>(0x3717f7d1u);
constexpr float kInvLn2 = std::bit_cast<float>(0x3fb8aa3bu);
constexpr float kQ1 = std::bit_cast<float>(0xbd088889u);
constexpr float kQ2 = std::bit_cast<float>(0x3ad00d01u);
constexpr float kQ3 = std::bit_cast<float>(0xb8a670cdu);
constexpr float kQ4 = std::bit_cast<float>(0x36867e54u);
constexpr float kQ5 = std::bit_cast<float>(0xb457edbbu);

/// tanhf on every lane of `x`: V holds floats, I and U signed and unsigned
/// 32-bit lanes of the same count. Each branch of the scalar code is computed
/// on all lanes and picked by a mask; within a branch the float operations are
/// the scalar code's, in its order, so each lane rounds exactly as it does.
///
/// The scalar code: tanh(x) = ±(1 − 2/(expm1(2|x|) + 2)) for 1 ≤ |x| < 22 and
/// ±(−t/(t + 2)) with t = expm1(−2|x|) below 1; x·(1 + x) below 2^−55; ±1 from
/// 22 on. Its expm1 reduces u to r = u − k·ln2 (split into hi and lo with the
/// rounding error in c), evaluates a rational approximation on r and scales by
/// 2^k through the exponent bits, with a branch per range of k.
template <class V, class I, class U>
__attribute__((always_inline)) inline V tanh_lanes(V x) {
  using simd::bit_cast;
  const U bits = bit_cast<U>(x);
  const U sign = bits & 0x80000000u;
  const I ix = bit_cast<I>(bits & 0x7fffffffu);
  const I big = ix >= 0x3f800000;  // |x| ≥ 1
  // |x|, or 1 in the lanes that take neither expm1 form: their arithmetic is
  // dropped, and subnormal operands would cost a hundred cycles each.
  // (Ranges are tested as one unsigned comparison each: a combined mask of
  // two comparisons becomes scalar code in GCC's AVX-512 variant.)
  const V a = bit_cast<U>(ix - 0x24000000) < 0x41b00000u - 0x24000000u ? bit_cast<V>(ix) : V{} + 1.0f;

  // expm1(u) for u = 2|x| ∈ [2, 44) or u = −2|x| ∈ (−2, 0); both products are exact.
  const V u = big ? a * 2.0f : a * -2.0f;
  const I hu = bit_cast<I>(bit_cast<U>(u) & 0x7fffffffu);
  const I tiny = hu < 0x33000000;  // |u| < 2^−25: expm1(u) is u
  const I reduce = hu > 0x3eb17218;  // |u| > ½ ln 2
  const I near = hu < 0x3f851592;    // |u| < 3/2 ln 2: k = ±1 without rounding
  // Truncation toward zero, as the scalar conversion to int.
  const I k_rounded = __builtin_convertvector(u * kInvLn2 + (big ? V{} + 0.5f : V{} - 0.5f), I);
  const I k = reduce ? (near ? (big ? I{} + 1 : I{} - 1) : k_rounded) : I{};
  // With k = ±1, k·ln2_hi and k·ln2_lo are ±ln2_hi and ±ln2_lo, and u − (−ln2_hi)
  // is u + ln2_hi: the near branch's own operations.
  const V kf = __builtin_convertvector(k, V);
  const V hi = u - kf * kLn2Hi;
  const V lo = kf * kLn2Lo;
  const V r_reduced = hi - lo;
  const V c = (hi - r_reduced) - lo;
  // (The approximation of a tiny u is dropped, and its powers would be subnormal.)
  const V r = tiny ? V{} - 1.0f : reduce ? r_reduced : u;

  const V hfx = 0.5f * r;
  const V hxs = r * hfx;
  const V r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
  const V t = 3.0f - r1 * hfx;
  V e = hxs * ((r1 - t) / (6.0f - r * t));
  const V at_k0 = r - (r * e - hxs);
  e = r * (e - c) - c;
  e = e - hxs;
  const V at_k_minus_1 = 0.5f * (r - e) - 0.5f;
  // (k = 1 needs 0 < u < 3/2 ln 2, which tanh never passes.)
  const I exponent = bit_cast<I>(bit_cast<U>(k) << 23);
  auto scaled = [&](V y) __attribute__((always_inline)) { return bit_cast<V>(bit_cast<I>(y) + exponent); };
  const V at_k_far = scaled(1.0f - (e - r)) - 1.0f;                              // k ≤ −2 or k > 56
  const V one_minus_ulp = bit_cast<V>(0x3f800000 - ((I{} + 0x1000000) >> (k & 31)));  // 1 − 2^−k
  const V at_k_small = scaled(one_minus_ulp - (e - r));                         // 2 ≤ k ≤ 22
  const V two_to_minus_k = bit_cast<V>(bit_cast<U>(0x7f - k) << 23);
  const V at_k_large = scaled((r - (e + two_to_minus_k)) + 1.0f);                // 23 ≤ k ≤ 56
  V em1 = at_k_far;
  em1 = bit_cast<U>(k - 2) <= 20u ? at_k_small : em1;
  em1 = bit_cast<U>(k - 23) <= 33u ? at_k_large : em1;
  em1 = k == -1 ? at_k_minus_1 : em1;
  em1 = k == 0 ? at_k0 : em1;
  em1 = tiny ? u : em1;

  // One division for both forms: 1 − 2/(t + 2), or (−t)/(t + 2).
  const V q = (big ? V{} + 2.0f : -em1) / (em1 + 2.0f);
  V z = big ? 1.0f - q : q;
  z = bit_cast<V>(bit_cast<U>(z) ^ sign);
  z = ix < 0x24000000 ? x * (1.0f + x) : z;                         // |x| < 2^−55, ±0 included
  z = ix >= 0x41b00000 ? bit_cast<V>(sign | 0x3f800000u) : z;     // |x| ≥ 22 and ±inf: ±1
  z = ix > 0x7f800000 ? x + x : z;                                  // NaN: quieted, as 1/x ± 1 gives it
  return z;
}

/// tanh over a span, whole vectors then the rest through a padded vector.
template <class V, class I, class U>
__attribute__((always_inline)) inline void tanh_span(float* values, size_t count) {
  constexpr size_t kLanes = simd::kLanes<V>;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    simd::store(values + i, tanh_lanes<V, I, U>(simd::load<V>(values + i)));
  }
  if (i < count) {
    float rest[kLanes] = {};
    std::memcpy(rest, values + i, (count - i) * sizeof(float));
    simd::store(rest, tanh_lanes<V, I, U>(simd::load<V>(rest)));
    std::memcpy(values + i, rest, (count - i) * sizeof(float));
  }
}

using TanhFn = void (*)(float*, size_t);

void tanh_portable(float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = std::tanh(values[i]);  // the C library's tanhf
}

#if VELKOR_SIMD_X86
VELKOR_AVX2 void tanh_avx2(float* values, size_t count) {
  tanh_span<simd::Vec8, simd::Int8, simd::Bits8>(values, count);
}
VELKOR_AVX512 void tanh_avx512(float* values, size_t count) {
  tanh_span<simd::Vec16, simd::Int16, simd::Bits16>(values, count);
}
#endif

constexpr simd::Variants<TanhFn> kTanh{tanh_portable, VELKOR_X86_ONLY(tanh_avx2), VELKOR_X86_ONLY(tanh_avx512)};

void relu(std::span<float> values) {
  for (float& v : values) v = v > 0.0f ? v : 0.0f;  // NaN and −0 become +0
}

}  // namespace

void apply_activation(Activation activation, std::span<float> values) {
  if (activation == Activation::Tanh) {
    static const TanhFn tanh = kTanh.best();
    tanh(values.data(), values.size());
  } else {
    relu(values);
  }
}

void apply_activation(Activation activation, std::span<float> values, SimdLevel level) {
  if (activation == Activation::Tanh) {
    kTanh.at(level)(values.data(), values.size());
  } else {
    relu(values);
  }
}

}  // namespace velkor
