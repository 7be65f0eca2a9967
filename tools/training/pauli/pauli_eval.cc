// Training tool: synthesizes Pauli networks with the module's own search and a
// candidate policy file, and prints the metrics of every attempt and the gates of
// the cheapest one; or, with `trace`, the observations the search builds along a
// given gate sequence (to check the trainer's copy of the network against it).
//
// Usage:
//   pauli_eval <model file> <policy.safetensors | embedded:<store path>> <attempts> <seed>
//   pauli_eval <model file> trace
// The model file holds the catalogue entry as whitespace-separated integers:
//   n  default_n_steps  horizon  ops  then per op: kind q0 q1 (0 = h, 1 = s, 2 = sx, 3 = cx)
//   symmetries  then per symmetry: n valid_perms values, then ops act_perms values
// (tools/training/pauli/catalogue.py writes it).
// Problems arrive on standard input one per line: the Clifford block as (2n)²
// characters 0/1 row after row, then the rotation labels, separated by blanks;
// in trace mode the line goes on with "|" and model op indices.
// Search output per problem, little-endian uint32: `attempts` records of
// (cx_depth, cx_count, depth, gate_count), all four 0xFFFFFFFF for an attempt
// that reached the step limit; then the op indices of the finished attempt of
// least (cx_count, cx_depth, depth, gate_count), the earliest among equals, as a
// count followed by that many indices (count 0 when none finished).
// Trace output per problem: before every op and after the last, for every
// symmetry, the observation's active positions as a count and the positions;
// then 1 when the network is done at the end, else 0.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/rng.h"
#include "pauli/synthesis.h"
#include "../trainkit/model_actions_text.h"

using namespace velkor;

namespace {

/// Reads the model description; false when the file is short or malformed.
bool read_model(const char* path, PauliNetworkModelInfo& model) {
  std::ifstream in(path);
  uint64_t n = 0, steps = 0, horizon = 0, ops = 0;
  if (!(in >> n >> steps >> horizon >> ops) || n == 0 || n > 16) return false;
  model.num_qubits = n;
  model.default_n_steps = steps;
  model.horizon = horizon;
  return read_actions_text(in, n, ops, n, /*with_sx=*/true, model);
}

/// One problem line: the block's bits, the labels and (trace mode) op indices.
struct Problem {
  std::vector<uint8_t> tableau;
  std::vector<std::string> labels;
  std::vector<uint64_t> ops;
};

/// Parses a problem line; false when it is malformed.
bool parse_problem(const std::string& line, Problem& problem) {
  std::istringstream words(line);
  std::string bits, word;
  if (!(words >> bits)) return false;
  problem.tableau.clear();
  for (char c : bits) {
    if (c != '0' && c != '1') return false;
    problem.tableau.push_back(static_cast<uint8_t>(c - '0'));
  }
  problem.labels.clear();
  problem.ops.clear();
  bool in_ops = false;
  while (words >> word) {
    if (word == "|") {
      in_ops = true;
    } else if (in_ops) {
      problem.ops.push_back(std::strtoull(word.c_str(), nullptr, 10));
    } else {
      problem.labels.push_back(word);
    }
  }
  return true;
}

void put(uint32_t v) { std::fwrite(&v, sizeof v, 1, stdout); }

/// The model op index of each gate of a circuit (rotation gates skipped).
std::vector<uint32_t> op_indices(const GateList& gates, const std::map<std::pair<std::string, std::pair<uint64_t, uint64_t>>, uint32_t>& index) {
  std::vector<uint32_t> out;
  for (const GateTuple& g : gates) {
    auto it = index.find({g.name, g.qubits});
    if (it != index.end()) out.push_back(it->second);
  }
  return out;
}

/// Trace mode: the observations along each line's ops.
int trace(const PauliNetworkModelInfo& model) {
  const uint64_t n = model.num_qubits;
  std::vector<uint64_t> pending(model.horizon);
  std::vector<size_t> active(2 * n * (2 * n + model.horizon));
  std::string line;
  Problem problem;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (!parse_problem(line, problem)) {
      std::fprintf(stderr, "pauli_eval: malformed line\n");
      return 2;
    }
    PauliNetwork network(problem.tableau, problem.labels);
    for (size_t k = 0; k <= problem.ops.size(); ++k) {
      for (const auto& perm : model.valid_perms) {
        const size_t count = observation_positions(network, perm, model.horizon, pending, active);
        put(static_cast<uint32_t>(count));
        for (size_t p = 0; p < count; ++p) put(static_cast<uint32_t>(active[p]));
      }
      if (k == problem.ops.size()) break;
      const CliffordOp& op = model.ops.at(problem.ops[k]);
      network.apply_op(op);
      if (op.kind == CliffordOp::Kind::CX) network.absorb_rotations();
    }
    put(network.is_done() ? 1 : 0);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tracing = argc == 3 && std::string(argv[2]) == "trace";
  if (argc != 5 && !tracing) {
    std::fprintf(stderr,
                 "usage: pauli_eval <model file> <policy.safetensors|embedded:<path>> <attempts> <seed>\n"
                 "       pauli_eval <model file> trace\n");
    return 2;
  }
  PauliNetworkModelInfo model;
  if (!read_model(argv[1], model)) {
    std::fprintf(stderr, "%s: not a model description\n", argv[1]);
    return 2;
  }
  if (tracing) return trace(model);
  const uint64_t n = model.num_qubits;
  const std::string policy = argv[2];
  const std::string embedded = "embedded:";
  std::vector<uint8_t> bytes;
  auto net = [&]() -> Result<PermNet> {
    if (policy.rfind(embedded, 0) == 0) return load_pauli_model(policy.substr(embedded.size()));
    std::ifstream file(policy, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
    return load_policy_net(kPauliNet, Blob(bytes));
  }();
  if (!net) {
    std::fprintf(stderr, "%s: %s\n", policy.c_str(), net.error().message.c_str());
    return 1;
  }
  model.net = std::move(net.value());
  const uint64_t attempts = std::strtoull(argv[3], nullptr, 10);
  Rng rng(std::strtoull(argv[4], nullptr, 10));

  std::map<std::pair<std::string, std::pair<uint64_t, uint64_t>>, uint32_t> index;
  for (size_t a = 0; a < model.ops.size(); ++a) {
    const GateTuple g = from_op_to_gate(model.ops[a]);
    index[{g.name, g.qubits}] = static_cast<uint32_t>(a);
  }
  std::string line;
  Problem problem;
  std::vector<std::array<uint32_t, 4>> records(attempts);
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (!parse_problem(line, problem)) {
      std::fprintf(stderr, "pauli_eval: malformed line\n");
      return 2;
    }
    GateList best;
    std::array<uint32_t, 4> best_key{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    bool found = false;
    for (uint64_t k = 0; k < attempts; ++k) {
      auto gates = synthesize_pauli(model, problem.tableau, problem.labels, rng);
      if (!gates) {
        records[k] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
        continue;
      }
      const GateMetrics m = metrics_from_circuit(*gates, n);
      records[k] = {static_cast<uint32_t>(m.cx_depth), static_cast<uint32_t>(m.cx_count),
                    static_cast<uint32_t>(m.depth), static_cast<uint32_t>(m.gate_count)};
      const std::array<uint32_t, 4> key{records[k][1], records[k][0], records[k][2], records[k][3]};
      if (!found || key < best_key) {
        found = true;
        best_key = key;
        best = std::move(*gates);
      }
    }
    std::fwrite(records.data(), sizeof(records[0]), records.size(), stdout);
    const std::vector<uint32_t> ops = found ? op_indices(best, index) : std::vector<uint32_t>{};
    put(static_cast<uint32_t>(ops.size()));
    std::fwrite(ops.data(), sizeof(uint32_t), ops.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
