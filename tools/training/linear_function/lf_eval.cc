// Training tool: synthesizes linear functions with the module's own search and
// a candidate policy file, and prints the gate count of every attempt.
//
// Usage:
//   lf_eval <model id> <policy.safetensors | embedded> <attempts> <seed>
// Reads matrices on standard input, 9 little-endian uint16 rows each (bit c of
// row r is entry (r, c); rows past the model's n are zero), and writes for each
// matrix `attempts` little-endian uint32 values: the gate count of every
// `synthesize` attempt in order, 0xFFFFFFFF for one that gave up. The best of
// the first k values is what `run` with k attempts returns.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/rng.h"
#include "linear_function/synthesis.h"

using namespace velkor;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lf_eval <model id> <policy.safetensors|embedded> <attempts> <seed>\n");
    return 2;
  }
  const uint64_t model_id = std::strtoull(argv[1], nullptr, 10);
  const std::string policy = argv[2];
  const uint64_t attempts = std::strtoull(argv[3], nullptr, 10);
  if (model_id >= kLinearFunctionModels) {
    std::fprintf(stderr, "model id %s is not below %zu\n", argv[1], kLinearFunctionModels);
    return 2;
  }
  std::vector<PolicyNet> nets = load_linear_function_models();
  std::vector<uint8_t> bytes;
  if (policy != "embedded") {
    std::ifstream file(policy, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
    auto net = load_policy_net(kLinearFunctionNet, Blob(bytes));
    if (!net) {
      std::fprintf(stderr, "%s: %s\n", policy.c_str(), net.error().message.c_str());
      return 1;
    }
    nets[model_id] = std::move(net.value());
  }
  const LinearFunctionSynthesis synthesis(std::move(nets));
  Rng rng(std::strtoull(argv[4], nullptr, 10));

  const size_t n = LINEAR_MODEL_QUBITS[model_id];
  std::vector<float> matrix(n * n);
  uint16_t rows[kLinearMaxQubits];
  std::vector<uint32_t> counts(attempts);
  while (std::fread(rows, sizeof rows, 1, stdin) == 1) {
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < n; ++c) matrix[r * n + c] = (rows[r] >> c & 1) ? 1.0f : 0.0f;
    }
    for (uint64_t k = 0; k < attempts; ++k) {
      auto gates = synthesis.synthesize(model_id, matrix, rng);
      counts[k] = gates ? static_cast<uint32_t>(gates->size()) : UINT32_MAX;
    }
    std::fwrite(counts.data(), sizeof(uint32_t), counts.size(), stdout);
  }
  return 0;
}
