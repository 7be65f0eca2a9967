#pragma once
/// The core's one way of using vector instructions. Kernels are written once on
/// the GCC vector types below (or, where a type cannot say it, on intrinsics),
/// compiled once per instruction-set level with `VELKOR_AVX2` / `VELKOR_AVX512`,
/// and called through a `simd::Variants` table that picks the widest variant
/// the processor runs. Plain function pointers, chosen on first use: no ifunc
/// resolver, so the same code runs under ThreadSanitizer, and a test or a
/// benchmark can ask for any narrower level.
///
/// The build never contracts a product and a sum (-ffp-contract=off), also in
/// the AVX-512 variants whose target has FMA, so every float kernel rounds as
/// its scalar statement order says.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/precondition.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELKOR_SIMD_X86 1
#include <immintrin.h>
/// Compiles a function for processors with AVX2 (without FMA).
#define VELKOR_AVX2 __attribute__((target("avx2")))
/// Compiles a function for processors with AVX-512F.
#define VELKOR_AVX512 __attribute__((target("avx512f")))
/// A variant that exists only on x86-64; elsewhere the table holds null.
#define VELKOR_X86_ONLY(fn) fn
#else
#define VELKOR_SIMD_X86 0
#define VELKOR_X86_ONLY(fn) nullptr
#endif

namespace velkor {

/// The instruction-set levels of the vector kernels, narrowest first. Every
/// level gives the same results bit for bit.
enum class SimdLevel { Portable, Avx2, Avx512 };

/// The widest level this processor runs, detected once.
SimdLevel best_simd_level();

namespace simd {

/// Eight floats: one AVX register, the unit of the dense layers' rows.
typedef float Vec8 __attribute__((vector_size(32)));
/// Eight signed / unsigned 32-bit lanes: comparison masks, exponent and sign bits.
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef uint32_t Bits8 __attribute__((vector_size(32)));

/// The SSE and AVX-512 widths of the same family, for kernels that keep their
/// accumulators in exactly one native register per variant.
typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t Bits4 __attribute__((vector_size(16)));
typedef float Vec16 __attribute__((vector_size(64)));
typedef int32_t Int16 __attribute__((vector_size(64)));
typedef uint32_t Bits16 __attribute__((vector_size(64)));

/// Number of lanes of a vector type.
template <class V>
inline constexpr size_t kLanes = sizeof(V) / 4;

/// An unaligned load / store of a whole vector.
template <class V, class T>
__attribute__((always_inline)) inline V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
__attribute__((always_inline)) inline void store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

/// The same bits seen as another vector type of equal size.
template <class To, class From>
__attribute__((always_inline)) inline To bit_cast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

/// One function in its compiled variants. `at(level)` gives the widest one
/// not above `level` (a null entry falls back to the next narrower); callers
/// keep `best()` in a function-local static so it is looked up once.
template <class Fn>
struct Variants {
  Fn portable;
  Fn avx2 = nullptr;
  Fn avx512 = nullptr;

  /// The variant for `level`, which this processor must run.
  Fn at(SimdLevel level) const {
    require(level <= best_simd_level(), "this processor lacks the requested vector instructions");
    if (level >= SimdLevel::Avx512 && avx512 != nullptr) return avx512;
    if (level >= SimdLevel::Avx2 && avx2 != nullptr) return avx2;
    return portable;
  }
  Fn best() const { return at(best_simd_level()); }
};

}  // namespace simd
}  // namespace velkor
