// Training tool: synthesizes Clifford tableaux with the module's own search and
// a candidate policy file, and prints the metrics of every attempt.
//
// Usage:
//   clifford_eval <model file> <policy.safetensors | embedded> <attempts> <seed> [gates [beam=<width>]]
// The model file holds the catalogue entry as whitespace-separated integers:
//   n  default_n_steps  ops  then per op: kind q0 q1 (kind 0 = h, 1 = s, 3 = cx)
//   symmetries  then per symmetry: n² valid_perms values, then ops act_perms values
// (tools/training/clifford/catalogue.py writes it). "embedded:<store path>", such as
// embedded:/models/clifford-ai-models/mc_ft_3qL_v2.safetensors, takes the network
// the module embeds instead of a file.
// Reads tableaux on standard input, n² cell codes of one byte each, and writes for
// each tableau `attempts` records of four little-endian uint32 values: the
// (cx_depth, cx_count, depth, gate_count) of every `synthesize` attempt in order,
// all four 0xFFFFFFFF for an attempt that reached the step limit. The attempts
// are the engine's (`each_attempt_clifford`: eight at a time in lockstep, none
// cut short) and independent, so the least of the first k records (the earliest
// among equals) is distributed as what `run` with k attempts returns.
// With "gates", each tableau's records are followed by two lists of 256 bytes:
// the action ids (the model file's op order) of the attempt with the fewest cx,
// then the fewest gates (the earliest among equals), and those of the first
// attempt, each padded with 0xFF (all 0xFF when that attempt failed). The
// circuit of an attempt applied in order on the column side of the tableau
// leaves the identity, so the ids are a column-side solution.
// With "beam=<width>" as well, a beam search guided by the same network joins
// the attempts for the first list: depth by depth every kept tableau is
// expanded by every action on either side (the network's log-softmax over the
// actions of the tableau, or of its inverse for the other side), the `width`
// most probable distinct tableaux are kept, and the first identity reached
// (the most probable at its depth) is a candidate beside the attempts.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clifford/synthesis.h"
#include "common/rng.h"
#include "../trainkit/model_actions_text.h"

using namespace velkor;

namespace {

/// Reads the model description; false when the file is short or malformed.
bool read_model(const char* path, CliffordModelInfo& model) {
  std::ifstream in(path);
  uint64_t n = 0, steps = 0, ops = 0;
  if (!(in >> n >> steps >> ops) || n == 0 || n > 16) return false;
  model.num_qubits = n;
  model.default_n_steps = steps;
  if (!read_actions_text(in, n, ops, n * n, /*with_sx=*/false, model)) return false;
  model.transpose_perm = transpose_perm(n);
  return true;
}

/// Bytes per action-id list in the gates output.
constexpr size_t kGateRecord = 256;

/// The action ids of `gates` (each gate is one of the model's ops) into `ids`,
/// padded with 0xFF; a list too long for the record is left all 0xFF.
void write_ids(const CliffordModelInfo& model, const GateList& gates, std::vector<uint8_t>& ids) {
  std::fill(ids.begin(), ids.end(), 0xFF);
  if (gates.size() >= ids.size()) return;
  for (size_t i = 0; i < gates.size(); ++i) {
    for (size_t a = 0; a < model.ops.size(); ++a) {
      if (from_op_to_gate(model.ops[a]) == gates[i]) {
        ids[i] = static_cast<uint8_t>(a);
        break;
      }
    }
  }
}

/// One tableau of the beam with the actions that led to it on either side.
struct BeamNode {
  std::vector<uint8_t> tableau;
  std::vector<uint8_t> front, back;
  double score = 0.0;
};

/// The column-side action ids of the policy-guided beam search's solution, or
/// nothing when no identity is reached within the step horizon.
std::optional<std::vector<uint8_t>> beam_search(const CliffordModelInfo& model, const std::vector<uint8_t>& start,
                                                size_t width, NetWorkspace& workspace) {
  const uint64_t n = model.num_qubits;
  const size_t actions = model.ops.size();
  std::vector<BeamNode> beam{BeamNode{start, {}, {}, 0.0}};
  std::vector<uint8_t> inverse(n * n);
  std::vector<double> logp(actions);
  for (uint64_t depth = 0; depth <= model.default_n_steps && !beam.empty(); ++depth) {
    std::vector<BeamNode> children;
    std::unordered_map<std::string, size_t> seen;
    const BeamNode* done = nullptr;
    BeamNode finished;
    for (const BeamNode& node : beam) {
      for (int side = 0; side < 2; ++side) {
        if (side == 1) inverse_cells(node.tableau, model.transpose_perm, inverse);
        std::span<const float> logits = model.net.forward_cells(side == 1 ? inverse : node.tableau, workspace);
        double top = logits[0];
        for (size_t a = 1; a < actions; ++a) top = std::max(top, static_cast<double>(logits[a]));
        double sum = 0.0;
        for (size_t a = 0; a < actions; ++a) sum += std::exp(static_cast<double>(logits[a]) - top);
        for (size_t a = 0; a < actions; ++a) logp[a] = static_cast<double>(logits[a]) - top - std::log(sum);
        for (size_t a = 0; a < actions; ++a) {
          BeamNode child{node.tableau, node.front, node.back, node.score + logp[a]};
          if (side == 0) {
            apply_op_to_columns(child.tableau, n, model.ops[a]);
            child.front.push_back(static_cast<uint8_t>(a));
          } else {
            apply_op_to_rows(child.tableau, n, model.ops[a]);
            child.back.push_back(static_cast<uint8_t>(a));
          }
          if (is_identity(std::span<const uint8_t>(child.tableau), n)) {
            if (done == nullptr || child.score > finished.score) {
              finished = child;
              done = &finished;
            }
            continue;
          }
          std::string key(child.tableau.begin(), child.tableau.end());
          auto [it, inserted] = seen.try_emplace(key, children.size());
          if (inserted) {
            children.push_back(std::move(child));
          } else if (child.score > children[it->second].score) {
            children[it->second] = std::move(child);
          }
        }
      }
    }
    if (done != nullptr) {
      std::vector<uint8_t> ids = finished.front;
      ids.insert(ids.end(), finished.back.rbegin(), finished.back.rend());
      return ids;
    }
    const size_t keep = std::min(width, children.size());
    std::partial_sort(children.begin(), children.begin() + keep, children.end(),
                      [](const BeamNode& x, const BeamNode& y) { return x.score > y.score; });
    children.resize(keep);
    beam = std::move(children);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_gates = (argc == 6 || argc == 7) && std::string(argv[5]) == "gates";
  size_t beam_width = 0;
  if (with_gates && argc == 7) {
    const std::string word = argv[6];
    if (word.rfind("beam=", 0) != 0) {
      std::fprintf(stderr, "expected beam=<width>, got %s\n", argv[6]);
      return 2;
    }
    beam_width = std::strtoull(word.c_str() + 5, nullptr, 10);
  }
  if (argc != 5 && !with_gates) {
    std::fprintf(stderr,
                 "usage: clifford_eval <model file> <policy.safetensors|embedded:<path>> <attempts> <seed> [gates]\n");
    return 2;
  }
  CliffordModelInfo model;
  if (!read_model(argv[1], model)) {
    std::fprintf(stderr, "%s: not a model description\n", argv[1]);
    return 2;
  }
  const uint64_t n = model.num_qubits;
  const std::string policy = argv[2];
  const std::string embedded = "embedded:";
  std::vector<uint8_t> bytes;
  auto net = [&]() -> Result<PolicyNet> {
    if (policy.rfind(embedded, 0) == 0) return load_clifford_model(policy.substr(embedded.size()), n);
    std::ifstream file(policy, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
    return load_policy_net(kCliffordNet, Blob(bytes), n * n);
  }();
  if (!net) {
    std::fprintf(stderr, "%s: %s\n", policy.c_str(), net.error().message.c_str());
    return 1;
  }
  model.net = std::move(net.value());
  if (model.net.output_width() != model.ops.size() + 1) {
    std::fprintf(stderr, "%s: %zu outputs for %zu ops\n", policy.c_str(), model.net.output_width(), model.ops.size());
    return 1;
  }
  const uint64_t attempts = std::strtoull(argv[3], nullptr, 10);
  Rng rng(std::strtoull(argv[4], nullptr, 10));

  std::vector<uint8_t> codes(n * n);
  std::vector<uint64_t> cells(n * n);
  std::vector<std::array<uint32_t, 4>> records(attempts);
  std::vector<uint8_t> best_ids(kGateRecord), first_ids(kGateRecord);
  NetWorkspace workspace;
  while (std::fread(codes.data(), 1, codes.size(), stdin) == codes.size()) {
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = codes[i];
    std::fill(best_ids.begin(), best_ids.end(), 0xFF);
    std::fill(first_ids.begin(), first_ids.end(), 0xFF);
    // The attempts step in lockstep and end in any order: the earliest among
    // equals is the one of the smallest attempt number.
    std::pair<uint64_t, uint64_t> best_key{UINT64_MAX, UINT64_MAX};
    uint64_t best_attempt = UINT64_MAX;
    auto record = [&](uint64_t k, const GateList* gates) {
      if (gates == nullptr) {
        records[k] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
        return;
      }
      const GateMetrics m = metrics_from_circuit(*gates, n);
      records[k] = {static_cast<uint32_t>(m.cx_depth), static_cast<uint32_t>(m.cx_count),
                    static_cast<uint32_t>(m.depth), static_cast<uint32_t>(m.gate_count)};
      if (!with_gates) return;
      const std::pair<uint64_t, uint64_t> key{m.cx_count, m.gate_count};
      if (key < best_key || (key == best_key && k < best_attempt)) {
        best_key = key;
        best_attempt = k;
        write_ids(model, *gates, best_ids);
      }
      if (k == 0) write_ids(model, *gates, first_ids);
    };
    if (!each_attempt_clifford(model, attempts, cells, rng, record)) return 1;
    if (beam_width > 0 && !is_identity(std::span<const uint8_t>(codes), n)) {
      if (auto ids = beam_search(model, codes, beam_width, workspace)) {
        uint64_t cx = 0;
        for (uint8_t a : *ids) cx += model.ops[a].kind == CliffordOp::Kind::CX;
        if (ids->size() < kGateRecord && std::pair<uint64_t, uint64_t>{cx, ids->size()} < best_key) {
          std::fill(best_ids.begin(), best_ids.end(), 0xFF);
          std::copy(ids->begin(), ids->end(), best_ids.begin());
        }
      }
    }
    std::fwrite(records.data(), sizeof(records[0]), records.size(), stdout);
    if (with_gates) {
      std::fwrite(best_ids.data(), 1, best_ids.size(), stdout);
      std::fwrite(first_ids.data(), 1, first_ids.size(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
