// Training tool: routes a circuit suite with the module's own routing search
// and candidate swap-policy tables read from files, and prints the added CNOTs.
//
// Usage:
//   routing_eval <suite> <seed> <runs> <tables>...
//   routing_eval outputs <tables>
// Prints one line per table set: for each circuit, the fewest added CNOTs
// (routed CNOT cost minus input CNOT cost) over `runs` single runs, each seeded
// from (seed, circuit, run) so every table set sees the same random draws.
// A run that gives up (no operations) prints -1. The word "embedded" in place
// of a file name uses the tables compiled into the module.
// Suite format: suite_file.h. Gates are CNOTs (code 0).
// The `outputs` form reads 16×8 score matrices (128 float32 each) on standard
// input and writes the 16 float32 outputs the router computes for each, with
// the evaluation it uses on these tables: the export check of a tables file.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/rng.h"
#include "graphs/coupling_maps.h"
#include "routing/routing.h"
#include "routing/swap_policy.h"
#include "suite_file.h"

using namespace velkor;

namespace {

struct Suite {
  std::vector<RoutingInputs> maps;
  std::vector<std::pair<size_t, std::vector<Operation>>> circuits;
};

RoutingInputs map_inputs(uint64_t n, std::vector<CouplingEdge> edges) {
  const std::vector<int32_t> hops = graphs::CouplingGraph("suite map", n, edges).distances();
  std::vector<std::vector<int32_t>> rows(n, std::vector<int32_t>(n));
  for (uint64_t a = 0; a < n; ++a)
    for (uint64_t b = 0; b < n; ++b) {
      const int32_t d = hops[a * n + b];
      rows[a][b] = d == graphs::kUnreachable ? 2147483647 : d;
    }
  RoutingInputs in;
  in.coupling_map = std::move(edges);
  in.dists = DistanceMatrix(rows);
  in.metrics_names = {"n_cnots", "layers"};
  in.num_qubits = n;
  return in;
}

bool read_suite(const char* path, Suite& suite) {
  training::SuiteFile file;
  if (!training::read_suite_file(path, file)) return false;
  for (auto& m : file.maps) suite.maps.push_back(map_inputs(m.n, std::move(m.edges)));
  for (const auto& c : file.circuits) {
    std::vector<Operation> ops(c.gates.size());
    for (size_t g = 0; g < ops.size(); ++g) ops[g] = op_from_code(0, c.gates[g].first, c.gates[g].second, g);
    suite.circuits.emplace_back(c.map, std::move(ops));
  }
  return true;
}

bool read_policy(const std::string& path, SwapPolicy& policy) {
  if (path == "embedded") {
    policy = embedded_swap_policy();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = SwapPolicy::from_safetensors(blob);
  if (!parsed) return false;
  policy = std::move(parsed.value());
  return true;
}

uint64_t cnots(const std::vector<Operation>& ops) {
  uint64_t total = 0;
  for (const Operation& op : ops) total += cnot_cost(op);
  return total;
}

int print_outputs(const std::string& tables) {
  auto policy = std::make_unique<SwapPolicy>();
  if (!read_policy(tables, *policy)) {
    std::cerr << "cannot read tables " << tables << "\n";
    return 1;
  }
  SwapPolicyEvaluator evaluator(*policy);
  std::array<float, SwapPolicy::kInputs> scores;
  std::array<float, SwapPolicy::kOutputs> out;
  while (std::fread(scores.data(), sizeof(float), scores.size(), stdin) == scores.size()) {
    evaluator.outputs(scores.data(), out.data());
    std::fwrite(out.data(), sizeof(float), out.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "outputs") return print_outputs(argv[2]);
  if (argc < 5) {
    std::cerr << "usage: routing_eval <suite> <seed> <runs> <tables|embedded>...\n"
                 "       routing_eval outputs <tables|embedded>\n";
    return 2;
  }
  Suite suite;
  if (!read_suite(argv[1], suite)) {
    std::cerr << "cannot read suite " << argv[1] << "\n";
    return 1;
  }
  uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  int runs = std::atoi(argv[3]);
  auto policy = std::make_unique<SwapPolicy>();
  for (int k = 4; k < argc; ++k) {
    if (!read_policy(argv[k], *policy)) {
      std::cerr << "cannot read tables " << argv[k] << "\n";
      return 1;
    }
    std::ostringstream line;
    for (size_t c = 0; c < suite.circuits.size(); ++c) {
      const auto& [map, ops] = suite.circuits[c];
      long best = -1;
      for (int run = 0; run < runs; ++run) {
        Rng rng(seed * 1000003ULL + c * 131ULL + run);
        RoutedResult r = Routing::_route(false, ops, suite.maps[map], *policy, rng);
        if (r.ops.empty() && !ops.empty()) continue;
        long added = long(cnots(r.ops)) - long(cnots(ops));
        if (best < 0 || added < best) best = added;
      }
      line << (c ? " " : "") << best;
    }
    std::cout << line.str() << std::endl;
  }
  return 0;
}
