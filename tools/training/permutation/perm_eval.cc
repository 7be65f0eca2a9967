// Training tool: synthesizes permutations with the module's own search and a
// candidate policy file, so that a training run is judged by what `run` and
// `synthesize` will do with the file once it is embedded.
//
// Usage:
//   perm_eval --edges E --symmetries S --model FILE --steps N --attempts K --seed SEED
// E: edges "0-1,1-2,..." in action order; S: the symmetries, ';' between
// permutations, ',' inside one ("0,1,2;2,1,0"); N: the step limit of one
// attempt (default_n_steps). Reads permutations on standard input, n bytes
// each, and writes for each its K attempts in order, three little-endian
// uint32 per attempt: the swap count (0xFFFFFFFF for an attempt that found no
// solution), the depth (layers of swaps placed as early as possible) and 1 if
// the swaps rebuild the permutation from the identity (else 0). Attempt a of
// permutation i draws from a generator seeded with (SEED, i, a).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/permutations.h"
#include "common/rng.h"
#include "models/policy_net.h"
#include "permutation/synthesis.h"

using namespace velkor;

namespace {

/// The value after option `name`, or empty.
std::string arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return "";
}

/// Splits "a<sep>b<sep>c" into its parts (an empty text gives none).
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string edges = arg(argc, argv, "--edges"), symmetries = arg(argc, argv, "--symmetries");
  const std::string model = arg(argc, argv, "--model");
  if (edges.empty() || symmetries.empty() || model.empty() || arg(argc, argv, "--steps").empty()) {
    std::cerr << "usage: perm_eval --edges E --symmetries S --model FILE --steps N [--attempts K] [--seed SEED]\n";
    return 2;
  }
  PermModelInfo info;
  for (const std::string& e : split(edges, ',')) {
    const auto ends = split(e, '-');
    info.cmap.emplace_back(std::stoull(ends.at(0)), std::stoull(ends.at(1)));
  }
  for (const std::string& s : split(symmetries, ';')) {
    std::vector<uint64_t> p;
    for (const std::string& v : split(s, ',')) p.push_back(std::stoull(v));
    info.inverse_perms.push_back(stable_inverse(p));
    info.valid_perms.push_back(std::move(p));
  }
  info.num_qubits = info.valid_perms.at(0).size();
  info.default_n_steps = std::stoull(arg(argc, argv, "--steps"));
  const std::string attempts_text = arg(argc, argv, "--attempts"), seed_text = arg(argc, argv, "--seed");
  const uint64_t attempts = attempts_text.empty() ? 1 : std::stoull(attempts_text);
  const uint64_t seed = seed_text.empty() ? 1 : std::stoull(seed_text);

  std::ifstream in(model, std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto net = load_policy_net(kPermutationNet, Blob(blob));
  if (!net) {
    std::cerr << "perm_eval: " << net.error().message << "\n";
    return 1;
  }
  info.net = std::move(net.value());

  const size_t n = info.num_qubits;
  std::vector<uint8_t> bytes(n);
  std::vector<uint64_t> data(n), rebuilt(n);
  for (uint64_t index = 0; std::fread(bytes.data(), 1, n, stdin) == n; ++index) {
    data.assign(bytes.begin(), bytes.end());
    for (uint64_t a = 0; a < attempts; ++a) {
      Rng rng(seed * 1000003ULL + index * 131ULL + a);
      uint32_t out[3] = {0xFFFFFFFFu, 0, 0};
      auto swaps = synthesize_permutation(info, data, rng);
      if (swaps) {
        auto metrics = swap_metrics(*swaps, n);
        for (uint64_t q = 0; q < n; ++q) rebuilt[q] = q;
        for (auto [x, y] : *swaps) std::swap(rebuilt[x], rebuilt[y]);
        out[0] = static_cast<uint32_t>(swaps->size());
        out[1] = metrics ? static_cast<uint32_t>(metrics->depth) : 0xFFFFFFFFu;
        out[2] = metrics && rebuilt == data ? 1 : 0;
      }
      std::fwrite(out, sizeof(uint32_t), 3, stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
