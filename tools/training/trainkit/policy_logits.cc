// Training tool: the logits the module computes for a policy file read from disk,
// through the core's own loader and evaluation, so that an exported file is checked
// against the core before it is embedded (trainkit/export.py compares them with a
// float32 replica bit for bit).
//
// Usage:
//   policy_logits <family> <file> [--cells N]
// family: permutation | pauli | linear_function | clifford (clifford needs --cells, the
// tableau's cell count). Observations arrive on standard input, one after another:
//   permutation, pauli    uint32 k, then k uint32 active input positions
//   linear_function       input width float32 values
//   clifford              --cells uint8 cell codes
// and each one's logits leave on standard output as float32 values.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "models/policy_net.h"

using namespace velkor;

namespace {

/// The family of a command-line name, or null.
const NetFamily* family_of(const std::string& name) {
  if (name == "permutation") return &kPermutationNet;
  if (name == "pauli") return &kPauliNet;
  if (name == "linear_function") return &kLinearFunctionNet;
  if (name == "clifford") return &kCliffordNet;
  return nullptr;
}

/// Reads `count` values from standard input; false at its end.
template <class T>
bool read_values(std::vector<T>& out, size_t count) {
  out.resize(count);
  return std::fread(out.data(), sizeof(T), count, stdin) == count;
}

/// Writes one observation's logits to standard output.
void write_logits(std::span<const float> logits) {
  std::fwrite(logits.data(), sizeof(float), logits.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--cells")) {
    std::cerr << "usage: policy_logits permutation|pauli|linear_function|clifford <file> [--cells N]\n";
    return 2;
  }
  const NetFamily* family = family_of(argv[1]);
  if (!family) {
    std::cerr << "policy_logits: unknown family " << argv[1] << "\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::cerr << "policy_logits: cannot read " << argv[2] << "\n";
    return 1;
  }
  const size_t cells = argc == 5 ? std::stoull(argv[4]) : 0;
  auto net = load_policy_net(*family, Blob(blob), cells);
  if (!net) {
    std::cerr << "policy_logits: " << net.error().message << "\n";
    return 1;
  }
  NetWorkspace workspace;
  switch (family->input) {
    case InputKind::Active:
    case InputKind::ActiveBiasFirst: {
      std::vector<uint32_t> header, positions;
      std::vector<size_t> active;
      while (read_values(header, 1) && read_values(positions, header[0])) {
        active.assign(positions.begin(), positions.end());
        for (size_t p : active)
          if (p >= net->input_width()) {
            std::cerr << "policy_logits: position " << p << " past the input width\n";
            return 1;
          }
        write_logits(net->forward_active(active, workspace));
      }
      break;
    }
    case InputKind::Dense: {
      std::vector<float> x;
      while (read_values(x, net->input_width())) write_logits(net->forward_dense(x, workspace));
      break;
    }
    case InputKind::Cells: {
      std::vector<uint8_t> codes;
      while (read_values(codes, net->input_width())) write_logits(net->forward_cells(codes, workspace));
      break;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
