// Training tool: synthesizes linear functions with the module's own search and
// a candidate policy file, and prints the gate count of every attempt.
//
// Usage:
//   lf_eval <model id> <policy.safetensors | embedded> <attempts> <seed> [gates] [<max steps>]
// Reads matrices on standard input, 9 little-endian uint16 rows each (bit c of
// row r is entry (r, c); rows past the model's n are zero), and writes for each
// matrix `attempts` little-endian uint32 values: the gate count of every
// `synthesize` attempt in order, 0xFFFFFFFF for one that gave up. The best of
// the first k values is what `run` with k attempts returns.
//
// With `gates`, each matrix's counts are followed by two gate records of
// kGateRecord (control, target) byte pairs, padded with 0xFF: the first
// shortest attempt (the one `run` would return) and the first attempt (a plain
// sample of the policy, whose states a training round revisits). A list longer
// than the record is cut; its count says so.
//
// With <max steps>, an attempt gives up after about that many steps (rounded
// up to the search's cancellation check, every 16 steps) instead of the
// search's own bound: a young policy that wanders costs no more than that.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "common/rng.h"
#include "linear_function/synthesis.h"

using namespace velkor;

namespace {

/// Gate pairs per record in the `gates` output.
constexpr size_t kGateRecord = 256;

/// The steps between two cancellation checks of the search (its Checkpoint).
constexpr uint64_t kCheckEvery = 16;

void write_gates(const CxList* gates, std::vector<uint8_t>& record) {
  std::fill(record.begin(), record.end(), uint8_t{0xFF});
  for (size_t k = 0; gates != nullptr && k < gates->size() && k < kGateRecord; ++k) {
    record[2 * k] = static_cast<uint8_t>((*gates)[k].first);
    record[2 * k + 1] = static_cast<uint8_t>((*gates)[k].second);
  }
  std::fwrite(record.data(), 1, record.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr,
                 "usage: lf_eval <model id> <policy.safetensors|embedded> <attempts> <seed> [gates] [<max steps>]\n");
    return 2;
  }
  const uint64_t model_id = std::strtoull(argv[1], nullptr, 10);
  const std::string policy = argv[2];
  const uint64_t attempts = std::strtoull(argv[3], nullptr, 10);
  bool with_gates = false;
  uint64_t max_steps = 0;  // 0: the search's own bound
  for (int k = 5; k < argc; ++k) {
    if (std::strcmp(argv[k], "gates") == 0) {
      with_gates = true;
    } else {
      max_steps = std::strtoull(argv[k], nullptr, 10);
    }
  }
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
  std::vector<uint8_t> record(2 * kGateRecord);
  std::optional<CxList> best, first;
  while (std::fread(rows, sizeof rows, 1, stdin) == 1) {
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < n; ++c) matrix[r * n + c] = (rows[r] >> c & 1) ? 1.0f : 0.0f;
    }
    best.reset();
    first.reset();
    for (uint64_t k = 0; k < attempts; ++k) {
      // The search polls its cancellation every kCheckEvery steps; counting the
      // polls bounds the attempt without touching the search itself.
      uint64_t polls = 0;
      Cancellation bound([&] { return ++polls * kCheckEvery >= max_steps; }, std::chrono::nanoseconds(0));
      auto gates = max_steps ? synthesis.synthesize(model_id, matrix, rng, bound)
                             : synthesis.synthesize(model_id, matrix, rng);
      counts[k] = gates ? static_cast<uint32_t>(gates->size()) : UINT32_MAX;
      if (with_gates && gates) {
        if (k == 0) first = *gates;
        if (!best || gates->size() < best->size()) best = std::move(*gates);
      }
    }
    std::fwrite(counts.data(), sizeof(uint32_t), counts.size(), stdout);
    if (with_gates) {
      write_gates(best ? &*best : nullptr, record);
      write_gates(first ? &*first : nullptr, record);
    }
  }
  return 0;
}
