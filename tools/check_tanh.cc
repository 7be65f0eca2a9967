// Checks the vector tanh against the C library's tanhf on every one of the
// 2^32 float inputs, at each vector level this processor runs. A NaN result
// must be a NaN; its payload and sign are compared too and reported apart.
// Takes about a minute per level; not part of the test run.
//
//     build/<dir>/tools/check_tanh            # exit status 0 when every input agrees

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/simd.h"
#include "models/activation.h"

using namespace velkor;

namespace {

const char* level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::Portable: return "portable";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
  }
  return "?";
}

}  // namespace

int main() {
  constexpr size_t kChunk = size_t(1) << 16;
  std::vector<float> input(kChunk), want(kChunk), got(kChunk);
  const auto start = std::chrono::steady_clock::now();
  // tanhf once per input; every level compared against it.
  std::vector<SimdLevel> levels;
  for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512}) {
    if (level <= best_simd_level()) levels.push_back(level);
  }
  std::vector<uint64_t> wrong(levels.size(), 0), nan_payload(levels.size(), 0);
  std::vector<uint32_t> first_wrong(levels.size(), 0);
  double library_seconds = 0, vector_seconds = 0;
  for (uint64_t base = 0; base < (uint64_t(1) << 32); base += kChunk) {
    for (size_t i = 0; i < kChunk; ++i) {
      const uint32_t bits = static_cast<uint32_t>(base + i);
      std::memcpy(&input[i], &bits, sizeof bits);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kChunk; ++i) want[i] = tanhf(input[i]);
    library_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t l = 0; l < levels.size(); ++l) {
      got = input;
      const auto t1 = std::chrono::steady_clock::now();
      apply_activation(Activation::Tanh, got, levels[l]);
      vector_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
      for (size_t i = 0; i < kChunk; ++i) {
        uint32_t w, g;
        std::memcpy(&w, &want[i], sizeof w);
        std::memcpy(&g, &got[i], sizeof g);
        if (w == g) continue;
        if (std::isnan(want[i]) && std::isnan(got[i])) {
          ++nan_payload[l];
          continue;
        }
        if (wrong[l]++ == 0) first_wrong[l] = static_cast<uint32_t>(base + i);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool ok = true;
  for (size_t l = 0; l < levels.size(); ++l) {
    std::printf("%-8s %llu of 4294967296 inputs differ from tanhf", level_name(levels[l]),
                static_cast<unsigned long long>(wrong[l]));
    if (wrong[l]) std::printf(" (first at 0x%08x)", first_wrong[l]);
    std::printf("; NaN results with another payload or sign: %llu\n", static_cast<unsigned long long>(nan_payload[l]));
    ok = ok && wrong[l] == 0;
  }
  if (levels.empty()) std::printf("this processor has no vector level to check\n");
  std::printf("%.1f s in all: tanhf %.1f s, vector variants %.1f s\n", seconds, library_seconds, vector_seconds);
  return ok ? 0 : 1;
}
