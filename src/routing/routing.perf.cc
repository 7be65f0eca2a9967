// Where routing time goes. Goals: one policy evaluation costs about a dense
// 128×256 first layer's worth of row additions or less; a decision step stays
// in the microseconds; routing time per gate stays flat from 1,000 to 100,000
// gates (linear in circuit size), next to the floor of building the input DAG.

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/rng.h"
#include "graphs/coupling_maps.h"
#include "routing/env.h"
#include "routing/routing.h"
#include "testing/perf.h"

using namespace velkor;

namespace {

RoutingInputs grid_inputs(uint64_t rows, uint64_t cols) {
  const graphs::CouplingGraph grid = graphs::grid(rows, cols);
  RoutingInputs in;
  in.coupling_map = grid.edges;
  in.dists = DistanceMatrix(grid.num_qubits, grid.distances());
  in.metrics_names = {"n_cnots", "layers"};
  in.num_qubits = grid.num_qubits;
  return in;
}

// Draws `count` CNOTs on ordered pairs of distinct qubits, each pair equally likely. `n` must be
// at least 2, since the second draw ranges over n - 1 values.
std::vector<Operation> random_cnots(Rng& rng, uint64_t n, size_t count) {
  std::vector<Operation> ops(count);
  for (size_t i = 0; i < count; ++i) {
    uint64_t a = rng.uniform_index(n), b = rng.uniform_index(n - 1);
    // Shifting past `a` rules out equal qubits without a redraw: with n = 4 and a = 1, draws 0, 1,
    // 2 become 0, 2, 3.
    if (b >= a) ++b;
    ops[i] = op_from_code(0, a, b, i);
  }
  return ops;
}

// Times a single call with no warm-up or averaging. The clock is read again after `fn` returns, so
// destroying the callable's local objects is part of the result.
double seconds_of(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

BENCHMARK(routing_policy) {
  const SwapPolicy& policy = embedded_swap_policy();
  Rng rng(1);
  float scores[128];
  // Scores are -1, 0 or 1. The cast to int must come before the subtraction, because an unsigned 0
  // - 1 would wrap to a huge value.
  for (float& s : scores) s = static_cast<float>(static_cast<int>(rng.uniform_index(3)) - 1);
  std::vector<float> x(128), y(256);
  perf::measure("swap policy choice (signed row additions)", "about the dense product below or less",
                [&] { perf::keep(policy.choose(scores)); });
  const SwapPolicyEvaluator evaluator(policy);
  perf::measure(evaluator.tabulated() ? "same choice, looked up (what a run uses)"
                : evaluator.sparse()    ? "same choice, sparse evaluator (what a run uses)"
                                        : "same choice, evaluator (dense tables)",
                "a small fraction of the line above", [&] { perf::keep(evaluator.choose(scores)); });
  // A step's scores change every time; cycling through many matrices keeps
  // the lookups from hitting one warm cache line.
  std::vector<float> many(128 * 4096);
  for (float& s : many) s = static_cast<float>(static_cast<int>(rng.uniform_index(3)) - 1);
  size_t next = 0;
  perf::measure("same, a different score matrix each call", "close to the line above",
                [&] {
                  perf::keep(evaluator.choose(many.data() + 128 * next));
                  // Wraps after the last of the 4096 matrices, so the 128 floats read always lie
                  // inside `many`.
                  next = (next + 1) % 4096;
                });
  perf::measure("reference: dense 128x256 product", "same run, same machine", [&] {
    // Restarting from the biases keeps sums from piling up across repeated calls.
    for (size_t j = 0; j < 256; ++j) y[j] = policy.b1[j];
    for (size_t i = 0; i < 128; ++i) {
      const float xi = scores[i];
      // Weights are stored 256 per input, so input 2 and output 5 meet at index 517. Zero scores
      // are multiplied too, which keeps the reference cost independent of the input.
      for (size_t j = 0; j < 256; ++j) y[j] = y[j] + xi * policy.W1[i * 256 + j];
    }
    perf::keep(y);
  });
}

BENCHMARK(routing_scaling) {
  RoutingInputs in = grid_inputs(11, 11);
  const SwapPolicy& policy = embedded_swap_policy();
  std::printf("  random CNOTs on an 11x11 grid, one run each     ns/gate (route)   ns/gate (DAG build floor)\n");
  for (size_t count : {1000, 10000, 100000}) {
    // Reseeding for each size makes a shorter circuit the exact beginning of a longer one.
    Rng rng(7);
    std::vector<Operation> ops = random_cnots(rng, in.num_qubits, count);
    size_t swaps = 0;
    double route = seconds_of([&] {
      // The input holds only CNOTs, so swaps counted here come from routing.
      RoutedResult r = Routing::_route(false, ops, in, policy, rng);
      for (const Operation& op : r.ops) swaps += op.kind == OpKind::Swap;
    });
    // Setting up the environment is timed along with loading, so its fixed cost weighs most per
    // gate at 1,000 gates.
    double build = seconds_of([&] {
      Env env(in.coupling_map, in.num_qubits, false);
      env.load(ops);
      perf::keep(env);
    });
    std::printf("  %8zu gates, %8zu swaps                      %10.0f        %10.0f\n", count, swaps,
                route / count * 1e9, build / count * 1e9);
  }
}
