/*
 * Asks for the widest level first, so the first supported one wins, and keeps the answer for later
 * calls.
 */
#include "common/simd.h"

namespace velkor {

SimdLevel best_simd_level() {
  static const SimdLevel level = [] {
#if VELKOR_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
#endif
    return SimdLevel::Portable;
  }();
  return level;
}

}  // namespace velkor
