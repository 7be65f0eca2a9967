// Training tool: synthesizes linear functions with the module's own search and
// a candidate policy file, and prints the gate count of every attempt.
//
// Usage:
//   lf_eval <model id> <policy.safetensors | embedded> <attempts> <seed> [gates] [beam=<width>] [<max steps>]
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
// With beam=<width> (gates output only), a beam search guided by the same
// policy also looks for a solution: each depth expands every kept state by
// every gate, scores a child by the summed log-probabilities of its gates, and
// keeps the `width` best distinct states; the first identity reached is its
// answer. The best record holds it when it is shorter than every attempt.
//
// With <max steps>, an attempt gives up after that many steps instead of the
// search's own bound: a young policy that wanders costs no more than that.
// The attempts are the engine's (`each_attempt`: eight at a time in lockstep,
// none cut short) and independent.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/rng.h"
#include "linear_function/synthesis.h"

using namespace velkor;

namespace {

/// Gate pairs per record in the `gates` output.
constexpr size_t kGateRecord = 256;

void write_gates(const CxList* gates, std::vector<uint8_t>& record) {
  std::fill(record.begin(), record.end(), uint8_t{0xFF});
  for (size_t k = 0; gates != nullptr && k < gates->size() && k < kGateRecord; ++k) {
    record[2 * k] = static_cast<uint8_t>((*gates)[k].first);
    record[2 * k + 1] = static_cast<uint8_t>((*gates)[k].second);
  }
  std::fwrite(record.data(), 1, record.size(), stdout);
}

using Rows = std::array<uint16_t, kLinearMaxQubits>;

bool is_identity(const Rows& rows, size_t n) {
  for (size_t r = 0; r < n; ++r) {
    if (rows[r] != (1u << r)) return false;
  }
  return true;
}

struct RowsHash {
  size_t operator()(const Rows& rows) const {
    uint64_t h = 1469598103934665603ull;
    for (uint16_t r : rows) h = (h ^ r) * 1099511628211ull;
    return h;
  }
};

/// The policy-guided beam search described above; nothing when no kept state
/// reaches the identity within `max_depth` gates.
std::optional<CxList> beam_search(const PolicyNet& net, uint64_t model_id, const Rows& start, size_t width,
                                  uint64_t max_depth) {
  struct Node {
    Rows rows;
    double score;
    CxList gates;
  };
  const size_t n = LINEAR_MODEL_QUBITS[model_id];
  const LinearSlots& slots = LINEAR_MODEL_EDGES[model_id];
  if (is_identity(start, n)) return CxList{};
  std::vector<float> input(n * n);
  NetWorkspace workspace;
  std::vector<Node> beam{{start, 0.0, {}}}, children;
  std::unordered_set<Rows, RowsHash> seen;
  for (uint64_t depth = 0; depth < max_depth && !beam.empty(); ++depth) {
    children.clear();
    for (const Node& node : beam) {
      for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) input[r * n + c] = (node.rows[r] >> c & 1) ? 1.0f : 0.0f;
      }
      std::span<const float> logits = net.forward_dense(input, workspace);
      const float top = *std::max_element(logits.begin(), logits.end());
      double sum = 0.0;
      for (float l : logits) sum += std::exp(double(l) - top);
      const double log_z = top + std::log(sum);
      for (size_t k = 0; k < logits.size() && k < kLinearSlots; ++k) {
        const auto [c, t] = slots[k];
        if (c == t) continue;
        Node child{node.rows, node.score + double(logits[k]) - log_z, node.gates};
        child.rows[t] ^= child.rows[c];
        child.gates.emplace_back(c, t);
        if (is_identity(child.rows, n)) return child.gates;
        children.push_back(std::move(child));
      }
    }
    std::sort(children.begin(), children.end(), [](const Node& a, const Node& b) { return a.score > b.score; });
    beam.clear();
    seen.clear();
    for (Node& child : children) {
      if (beam.size() == width) break;
      if (seen.insert(child.rows).second) beam.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 8) {
    std::fprintf(stderr,
                 "usage: lf_eval <model id> <policy.safetensors|embedded> <attempts> <seed> [gates] [beam=<width>] "
                 "[<max steps>]\n");
    return 2;
  }
  const uint64_t model_id = std::strtoull(argv[1], nullptr, 10);
  const std::string policy = argv[2];
  const uint64_t attempts = std::strtoull(argv[3], nullptr, 10);
  bool with_gates = false;
  uint64_t max_steps = 0;  // 0: the search's own bound
  size_t beam_width = 0;   // 0: no beam search
  for (int k = 5; k < argc; ++k) {
    if (std::strcmp(argv[k], "gates") == 0) {
      with_gates = true;
    } else if (std::strncmp(argv[k], "beam=", 5) == 0) {
      beam_width = std::strtoull(argv[k] + 5, nullptr, 10);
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
    // The attempts step in lockstep and end in any order: the first shortest
    // is the one of the smallest attempt number.
    uint64_t best_attempt = UINT64_MAX;
    auto note = [&](uint64_t k, const CxList* gates) {
      counts[k] = gates ? static_cast<uint32_t>(gates->size()) : UINT32_MAX;
      if (!with_gates || gates == nullptr) return;
      if (k == 0) first = *gates;
      if (!best || gates->size() < best->size() || (gates->size() == best->size() && k < best_attempt)) {
        best = *gates;
        best_attempt = k;
      }
    };
    if (!synthesis.each_attempt(model_id, attempts, matrix, rng, max_steps ? max_steps : kLinearStepLimit, note)) {
      return 1;
    }
    if (with_gates && beam_width) {
      Rows start{};
      std::copy(rows, rows + kLinearMaxQubits, start.begin());
      auto found = beam_search(synthesis.nets()[model_id], model_id, start, beam_width,
                               max_steps ? max_steps : kLinearStepLimit);
      if (found && (!best || found->size() < best->size())) best = std::move(found);
    }
    std::fwrite(counts.data(), sizeof(uint32_t), counts.size(), stdout);
    if (with_gates) {
      write_gates(best ? &*best : nullptr, record);
      write_gates(first ? &*first : nullptr, record);
    }
  }
  return 0;
}
