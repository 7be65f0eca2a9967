#include "linear_function/synthesis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "testing/test.h"

using namespace velkor;

namespace {

/// A network for every model id whose logits are the constant `bias` of the
/// model's output count, whatever the input: a one-row hidden layer with zero
/// weights into a last layer that only adds the bias.
std::vector<PolicyNet> constant_nets(const std::vector<float>& (*bias_of)(size_t model_id)) {
  std::vector<PolicyNet> nets;
  for (size_t id = 0; id < kLinearFunctionModels; ++id) {
    const size_t n = LINEAR_MODEL_QUBITS[id];
    const std::vector<float>& bias = bias_of(id);
    PolicyNet net;
    net.input = InputKind::Dense;
    net.input_layer = LinearLayer(1, n * n, std::vector<float>(n * n, 0.0f), {0.0f});
    net.layers.emplace_back(1, 1, std::vector<float>{0.0f}, std::vector<float>{0.0f});
    net.layers.emplace_back(bias.size(), 1, std::vector<float>(bias.size(), 0.0f), bias);
    nets.push_back(std::move(net));
  }
  return nets;
}

/// Uniform logits: every output, the no-gate one included, equally likely.
const std::vector<float>& uniform_logits(size_t model_id) {
  static std::vector<std::vector<float>> all = [] {
    std::vector<std::vector<float>> v;
    for (size_t id = 0; id < kLinearFunctionModels; ++id) v.emplace_back(linear_actions(id) + 1, 0.0f);
    return v;
  }();
  return all[model_id];
}

/// Model 0 always picks slot 0, (0, 2); other models the no-gate output.
const std::vector<float>& first_slot_logits(size_t model_id) {
  static std::vector<std::vector<float>> all = [] {
    std::vector<std::vector<float>> v;
    for (size_t id = 0; id < kLinearFunctionModels; ++id) {
      std::vector<float> logits(linear_actions(id) + 1, -1e30f);
      logits[id == 0 ? 0 : linear_actions(id)] = 0.0f;
      v.push_back(logits);
    }
    return v;
  }();
  return all[model_id];
}

std::vector<float> identity(size_t n) {
  std::vector<float> m(n * n, 0.0f);
  for (size_t i = 0; i < n; ++i) m[i * n + i] = 1.0f;
  return m;
}

/// The identity with rows 0 and 1 exchanged.
std::vector<float> swapped_rows(size_t n) {
  std::vector<float> m = identity(n);
  std::swap_ranges(m.begin(), m.begin() + n, m.begin() + n);
  return m;
}

/// Applies the gates to the identity as row operations: row t ^= row c.
std::vector<float> rebuild(const CxList& gates, size_t n) {
  std::vector<float> m = identity(n);
  for (auto [c, t] : gates) {
    for (size_t k = 0; k < n; ++k) m[t * n + k] = m[c * n + k] == m[t * n + k] ? 0.0f : 1.0f;
  }
  return m;
}

/// The matrix that `gates`, read in reverse, reduce to the identity.
std::vector<float> product_of(const CxList& gates, size_t n) {
  CxList reversed(gates.rbegin(), gates.rend());
  return rebuild(reversed, n);
}

}  // namespace

TEST(catalogue_slots_are_each_edge_both_ways_then_padding) {
  // Model 0: edges 0-2 and 1-2.
  const LinearSlots& zero = LINEAR_MODEL_EDGES[0];
  const CxPair expected[] = {{0, 2}, {1, 2}, {2, 0}, {2, 1}};
  for (size_t k = 0; k < 4; ++k) EXPECT(zero[k] == expected[k]);
  for (size_t k = 4; k < kLinearSlots; ++k) EXPECT(zero[k] == (CxPair{0, 0}));
  // Model 2: the star around qubit 3, six slots and seven outputs.
  const CxPair star[] = {{0, 3}, {1, 3}, {2, 3}, {3, 0}, {3, 1}, {3, 2}};
  for (size_t k = 0; k < 6; ++k) EXPECT(LINEAR_MODEL_EDGES[2][k] == star[k]);
  EXPECT_EQ(linear_actions(2) + 1, 7u);
  const uint64_t first_of_n[] = {0, 1, 3, 5, 8, 13, 19};  // n = 3 .. 9
  for (size_t id = 0; id < kLinearFunctionModels; ++id) {
    const size_t n = LINEAR_MODEL_QUBITS[id];
    EXPECT(id >= first_of_n[n - 3] && (n == 9 || id < first_of_n[n - 2]));
    EXPECT_EQ(linear_actions(id), 2 * (n - 1));  // every graph is a tree
    const LinearSlots& slots = LINEAR_MODEL_EDGES[id];
    for (size_t k = 0; k < linear_actions(id); ++k) {
      auto [c, t] = slots[k];
      EXPECT(c != t && c < n && t < n);
      EXPECT(k == 0 || slots[k - 1] < slots[k]);  // sorted, so no pair twice
      EXPECT(std::find(slots.begin(), slots.end(), CxPair{t, c}) != slots.end());
    }
    for (size_t k = linear_actions(id); k < kLinearSlots; ++k) EXPECT(slots[k] == (CxPair{0, 0}));
  }
}

TEST(embedded_networks_fit_their_models) {
  LinearFunctionSynthesis synthesis;
  for (size_t id = 0; id < kLinearFunctionModels; ++id) {
    const size_t n = LINEAR_MODEL_QUBITS[id];
    EXPECT_EQ(synthesis.nets()[id].input_width(), n * n);
    EXPECT_EQ(synthesis.nets()[id].output_width(), linear_actions(id) + 1);
  }
}

TEST(identity_returns_nothing_without_drawing) {
  LinearFunctionSynthesis synthesis(constant_nets(uniform_logits));
  for (uint64_t id : {0u, 13u, 28u}) {
    Rng rng(1), untouched(1);
    auto one = synthesis.synthesize(id, identity(LINEAR_MODEL_QUBITS[id]), rng);
    EXPECT(one.ok() && one->empty());
    auto best = synthesis.run(id, 5, identity(LINEAR_MODEL_QUBITS[id]), rng);
    EXPECT(best.ok() && best->empty());
    EXPECT_EQ(rng.next_u32(), untouched.next_u32());
  }
}

TEST(one_gate_example_and_no_gate_steps) {
  // Identity but entry (2, 0): row 2 XOR row 0 restores it, so with slot 0
  // always chosen the result is [(0, 2)].
  LinearFunctionSynthesis synthesis(constant_nets(first_slot_logits));
  std::vector<float> m = identity(3);
  m[2 * 3 + 0] = 1.0f;
  Rng rng(2);
  auto result = synthesis.synthesize(0, m, rng);
  EXPECT(result.ok() && *result == (CxList{{0, 2}}));
  // Always the no-gate output: no gate is recorded, and the step limit ends the attempt.
  const std::vector<float> swap01 = swapped_rows(5);
  auto stuck = synthesis.synthesize(3, swap01, rng);
  EXPECT(!stuck.ok() && stuck.error().message == "Solution not found in linear function synthesis");
  auto none = synthesis.run(3, 2, swap01, rng);
  EXPECT(!none.ok() && none.error().message == "No solution found in 2 linear function synthesis runs.");
}

TEST(random_results_rebuild_their_matrix_and_use_only_the_model_slots) {
  // A uniform policy on the 3-qubit model: a random walk over GL(3, 2) reaches
  // the identity quickly.
  LinearFunctionSynthesis synthesis(constant_nets(uniform_logits));
  Rng rng(3);
  const CxList walk = {{0, 2}, {2, 1}, {1, 2}, {2, 0}, {0, 2}};
  const std::vector<float> m = product_of(walk, 3);
  const std::vector<float> original = m;
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto result = synthesis.synthesize(0, m, rng);
    EXPECT(result.ok());
    if (!result) continue;
    for (auto gate : *result) {
      EXPECT(std::find(LINEAR_MODEL_EDGES[0].begin(), LINEAR_MODEL_EDGES[0].begin() + 4, gate) !=
             LINEAR_MODEL_EDGES[0].begin() + 4);
    }
    // The gates reduce m to the identity, so applied in reverse order to the
    // identity they rebuild m.
    EXPECT(product_of(*result, 3) == m);
  }
  EXPECT(m == original);
}

/// What `run` does with the uniform policy of model 0 (all logits 0), step by
/// step, the Gumbel-max choice written out. An attempt still short of the identity when it holds as
/// many gates as the best so far can no longer win and ends there; one that
/// reaches the step limit is dropped.
CxList uniform_run(const std::vector<float>& m, uint64_t num_runs, Rng& rng) {
  const size_t outputs = linear_actions(0) + 1;
  CxList best;
  size_t best_size = SIZE_MAX;
  for (uint64_t k = 0; k < num_runs; ++k) {
    std::vector<float> rows = m;
    CxList gates;
    for (uint64_t step = 0; step <= kLinearStepLimit; ++step) {
      if (rows == identity(3)) {
        if (gates.size() < best_size) best = gates, best_size = gates.size();
        break;
      }
      if (gates.size() >= best_size || step == kLinearStepLimit) break;
      size_t action = 0;
      float largest = 0.0f;
      for (size_t o = 0; o < outputs; ++o) {
        const float u = std::bit_cast<float>(0x3f800000u | (rng.next_u32() >> 9)) - 1.0f;
        const float score = 0.0f - std::log(-std::log(u));
        if (o == 0 || score > largest) action = o, largest = score;
      }
      const auto [c, t] = LINEAR_MODEL_EDGES[0][action];
      if (c == t) continue;
      gates.emplace_back(c, t);
      for (size_t i = 0; i < 3; ++i) rows[t * 3 + i] = rows[c * 3 + i] == rows[t * 3 + i] ? 0.0f : 1.0f;
    }
  }
  return best;
}

TEST(run_keeps_the_shortest_and_the_first_of_equals) {
  LinearFunctionSynthesis synthesis(constant_nets(uniform_logits));
  const std::vector<float> m = product_of({{0, 2}, {2, 1}, {1, 2}}, 3);
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Rng engine(seed), replay(seed);
    auto best = synthesis.run(0, 6, m, engine, never_cancelled(), 1);
    const CxList expected = uniform_run(m, 6, replay);
    EXPECT(best.ok() && *best == expected);
    EXPECT(product_of(expected, 3) == m);
    // Both drew the same numbers: the cut attempts stopped at the same step.
    EXPECT_EQ(engine.next_u32(), replay.next_u32());
  }
  // A single attempt is `synthesize` itself.
  Rng one(7), again(7);
  auto single = synthesis.run(0, 1, m, one);
  auto plain = synthesis.synthesize(0, m, again);
  EXPECT(single.ok() && plain.ok() && *single == *plain);
}

TEST(attempts_in_lanes_each_run_to_their_own_end) {
  // Never finishing (model 3 always picks the no-gate output): every attempt
  // takes the whole step limit, one draw per output and step, however the
  // attempts share the lanes.
  LinearFunctionSynthesis stuck(constant_nets(first_slot_logits));
  const uint64_t draws = kLinearStepLimit * (linear_actions(3) + 1);
  for (size_t lanes : {size_t{1}, size_t{3}, kRunLanes}) {
    for (uint64_t runs : {1, 5, 12}) {
      Rng rng(7), counted(7);
      auto none = stuck.run(3, runs, swapped_rows(5), rng, never_cancelled(), lanes);
      EXPECT(!none.ok() && none.error().message ==
                               "No solution found in " + std::to_string(runs) + " linear function synthesis runs.");
      for (uint64_t k = 0; k < runs * draws; ++k) counted.next_u32();
      EXPECT_EQ(rng.next_u32(), counted.next_u32());
    }
  }
  // The uniform policy in every lane count: each result rebuilds its matrix,
  // and with forty attempts one gate away some lane finds that gate.
  LinearFunctionSynthesis uniform(constant_nets(uniform_logits));
  const std::vector<float> walk = product_of({{0, 2}, {2, 1}, {1, 2}, {2, 0}, {0, 2}}, 3);
  const std::vector<float> one_gate = product_of({{0, 2}}, 3);
  for (size_t lanes = 1; lanes <= kRunLanes; ++lanes) {
    Rng rng(lanes);
    auto result = uniform.run(0, 11, walk, rng, never_cancelled(), lanes);
    EXPECT(result.ok() && product_of(*result, 3) == walk);
    auto best = uniform.run(0, 40, one_gate, rng, never_cancelled(), lanes);
    EXPECT(best.ok() && *best == (CxList{{0, 2}}));
  }
  Rng rng(1);
  EXPECT_PRECONDITION(uniform.run(0, 3, walk, rng, never_cancelled(), 0));
  EXPECT_PRECONDITION(uniform.run(0, 3, walk, rng, never_cancelled(), kRunLanes + 1));
}

TEST(each_attempt_is_reported_once_with_its_gates_or_as_given_up) {
  LinearFunctionSynthesis uniform(constant_nets(uniform_logits)), stuck(constant_nets(first_slot_logits));
  const std::vector<float> walk = product_of({{0, 2}, {2, 1}, {1, 2}, {2, 0}, {0, 2}}, 3);
  const std::vector<float> one_gate = product_of({{0, 2}}, 3);
  const std::pair<const std::vector<float>*, uint64_t> cases[] = {{&walk, kLinearStepLimit}, {&one_gate, 3}};
  for (auto [m, limit] : cases) {
    Rng rng(3);
    std::vector<int> seen(20, 0);
    int finished = 0;
    auto done = uniform.each_attempt(0, 20, *m, rng, limit, [&](uint64_t k, const CxList* gates) {
      ++seen.at(k);
      if (gates == nullptr) return;
      ++finished;
      EXPECT(product_of(*gates, 3) == *m && gates->size() <= limit);
    });
    EXPECT(done.ok() && finished > 0);
    EXPECT(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
  }
  // Never finishing: each attempt gives up after exactly the given steps, one draw per output and step.
  Rng rng(4), counted(4);
  int given_up = 0;
  auto done = stuck.each_attempt(3, 5, swapped_rows(5), rng, 9, [&](uint64_t, const CxList* gates) {
    given_up += gates == nullptr;
  });
  EXPECT(done.ok() && given_up == 5);
  for (uint64_t k = 0; k < 5 * 9 * (linear_actions(3) + 1); ++k) counted.next_u32();
  EXPECT_EQ(rng.next_u32(), counted.next_u32());
}

TEST(malformed_input_is_refused_before_anything_runs) {
  LinearFunctionSynthesis synthesis(constant_nets(uniform_logits));
  Rng rng(4), untouched(4);
  std::vector<float> singular = {1, 0, 0, 0, 1, 0, 1, 1, 0};  // row 2 = row 0 + row 1
  std::vector<float> half = identity(3);
  half[1] = 0.5f;
  std::vector<float> nan = identity(3);
  nan[4] = NAN;
  std::vector<float> zero = std::vector<float>(9, 0.0f);
  for (const auto& data : {singular, half, nan, zero, identity(4), std::vector<float>{}}) {
    EXPECT_PRECONDITION(synthesis.synthesize(0, data, rng));
    EXPECT_PRECONDITION(synthesis.run(0, 3, data, rng));
  }
  EXPECT_PRECONDITION(synthesis.synthesize(29, identity(3), rng));
  EXPECT_PRECONDITION(synthesis.run(29, 1, identity(3), rng));
  // A network whose input is not the n² matrix entries is refused, not read short.
  std::vector<PolicyNet> narrow = constant_nets(uniform_logits);
  narrow[0].input_layer = LinearLayer(1, 4, std::vector<float>(4, 0.0f), {0.0f});
  LinearFunctionSynthesis misfit(std::move(narrow));
  EXPECT_PRECONDITION(misfit.synthesize(0, swapped_rows(3), rng));
  EXPECT_PRECONDITION(misfit.run(0, 3, swapped_rows(3), rng));
  // With no attempt nothing is looked at, not even the model id.
  EXPECT(synthesis.run(29, 0, singular, rng).ok());
  EXPECT_EQ(rng.next_u32(), untouched.next_u32());
}

TEST(a_stop_request_ends_the_attempts) {
  LinearFunctionSynthesis synthesis(constant_nets(first_slot_logits));
  const std::vector<float> swap01 = swapped_rows(5);
  Cancellation cancellation;
  cancellation.request_stop();
  Rng rng(5);
  auto one = synthesis.synthesize(3, swap01, rng, cancellation);
  EXPECT(!one.ok() && one.error().message == kCancelledMessage);
  auto many = synthesis.run(3, 1'000'000'000, swap01, rng, cancellation);
  EXPECT(!many.ok() && many.error().message == kCancelledMessage);
}
