// What stepping the attempts of a run together saves: one lane (the attempts
// one after another) against eight, with the trained networks of 6 to 9
// qubits. The model's every action is h on qubit 0, so no attempt finishes and
// each takes exactly default_n_steps + 1 network evaluations on a random
// Clifford's tableau: the figures are the time of those steps, free of the
// luck of when attempts end.

#include "clifford/synthesis.h"
#include "testing/perf.h"

using namespace velkor;

namespace {

void run_lanes(const char* name, uint64_t n) {
  CliffordModelInfo model;
  auto net = load_clifford_model(std::string("/models/clifford-ai-models/") + name + ".safetensors", n);
  if (!net) return;
  model.net = std::move(net.value());
  model.num_qubits = n;
  model.default_n_steps = 99;
  const size_t outputs = model.net.output_width();
  model.ops.assign(outputs - 1, CliffordOp::h(0));
  std::vector<uint64_t> cells(n * n), actions(outputs - 1, 0);
  for (uint64_t i = 0; i < n * n; ++i) cells[i] = i;
  model.valid_perms = {cells};
  model.act_perms = {actions};
  model.transpose_perm = transpose_perm(n);
  // A random Clifford: the identity after 20 n random h, s and cx gates.
  Rng rng(5);
  std::vector<uint8_t> random(n * n, 0);
  for (uint64_t i = 0; i < n; ++i) random[i * n + i] = 9;
  for (uint64_t k = 0; k < 20 * n; ++k) {
    const uint64_t q = rng.uniform_index(n), p = (q + 1 + rng.uniform_index(n - 1)) % n;
    const uint64_t kind = rng.uniform_index(3);
    apply_op_to_columns(random, n, kind == 0 ? CliffordOp::h(q) : kind == 1 ? CliffordOp::s(q) : CliffordOp::cx(q, p));
  }
  const std::vector<uint64_t> tableau(random.begin(), random.end());
  std::printf(" %s, 16 attempts of 100 steps\n", name);
  for (size_t lanes : {size_t{1}, kRunLanes}) {
    perf::measure(lanes == 1 ? "one lane" : "eight lanes", lanes == 1 ? "the reference" : "well below one lane",
                  [&] { perf::keep(run_clifford_in_lanes(model, 16, tableau, lanes, rng)); });
  }
}

}  // namespace

BENCHMARK(clifford_run_lanes) {
  run_lanes("vec_ft_6qL_v1", 6);
  run_lanes("mc_ft_7qH_v3", 7);
  run_lanes("vec_ft_8qH_v1", 8);
  run_lanes("vec_9qT_v2", 9);
}
