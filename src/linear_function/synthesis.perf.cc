// What stepping the attempts of a run together saves: one lane (the attempts
// one after another) against eight, 16 attempts with the trained networks of 8
// and 9 qubits on fixed random invertible matrices.

#include "linear_function/synthesis.h"
#include "testing/perf.h"

using namespace velkor;

namespace {

/// `count` random invertible n×n matrices (products of random row additions).
std::vector<std::vector<float>> random_matrices(size_t n, size_t count, Rng& rng) {
  std::vector<std::vector<float>> matrices;
  for (size_t k = 0; k < count; ++k) {
    std::vector<uint16_t> rows(n);
    for (size_t r = 0; r < n; ++r) rows[r] = uint16_t(1u << r);
    for (size_t s = 0; s < 4 * n * n; ++s) {
      const size_t c = rng.uniform_index(n), t = rng.uniform_index(n);
      if (c != t) rows[t] ^= rows[c];
    }
    std::vector<float> m(n * n);
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < n; ++c) m[r * n + c] = (rows[r] >> c & 1) ? 1.0f : 0.0f;
    }
    matrices.push_back(m);
  }
  return matrices;
}

}  // namespace

BENCHMARK(linear_function_run_lanes) {
  const LinearFunctionSynthesis synthesis;
  Rng rng(6);
  for (uint64_t id : {13, 24, 28}) {
    const auto matrices = random_matrices(LINEAR_MODEL_QUBITS[id], 16, rng);
    std::printf(" model %llu, 16 attempts on each of 16 matrices\n", static_cast<unsigned long long>(id));
    for (size_t lanes : {size_t{1}, kRunLanes}) {
      perf::measure(lanes == 1 ? "one lane" : "eight lanes", lanes == 1 ? "the reference" : "well below one lane", [&] {
        for (const auto& m : matrices) perf::keep(synthesis.run(id, 16, m, rng, never_cancelled(), lanes));
      });
    }
  }
}
