/*
 * Checks the swap search with small hand-made networks whose choice is known in advance, and with
 * random networks whose results are verified by replaying them. Helpers build a network, wrap it
 * in a model record and apply a swap list to the identity. Generators with equal seeds are paired
 * throughout: one goes through the code under test, the other shows what was drawn or repeats the
 * same attempts. The remaining tests cover model loading, where the reported lines are compared
 * word for word, as well as refused data, failed metrics and stop requests.
 */
#include "permutation/synthesis.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "testing/test.h"

using namespace velkor;

namespace {

/// Applies swaps by position to the identity list, as a caller checks a result.
std::vector<uint64_t> apply_swaps(const SwapList& swaps, size_t size) {
  // Each swap exchanges whatever now stands at the two positions, so order matters: (0, 2), (0, 1)
  // gives [1, 2, 0], while the reverse order gives [2, 0, 1].
  std::vector<uint64_t> state(size);
  std::iota(state.begin(), state.end(), 0);
  for (auto [x, y] : swaps) std::swap(state[x], state[y]);
  return state;
}

/// A net with 1-wide hidden layers whose last layer maps h to `weights`·h + `bias`.
PermNet tiny_net(std::vector<float> input_weights, float input_bias, std::vector<float> out_weights,
                 std::vector<float> out_bias) {
  PermNet net;
  // One weight per input cell, so a model over c positions needs c² of them: 9 for three
  // positions.
  const size_t inputs = input_weights.size();
  net.input_layer = LinearLayer(1, inputs, input_weights, {input_bias});
  net.layers.emplace_back(1, 1, std::vector<float>{1.0f}, std::vector<float>{0.0f});
  // One output per action, so the list must hold one weight more than the coupling map has edges.
  // With all output weights zero the bias alone decides: {1, 0} picks action 0 for any input.
  const size_t outs = out_weights.size();
  net.layers.emplace_back(outs, 1, out_weights, std::move(out_bias));
  return net;
}

PermModelInfo model_with(PermNet net, std::vector<QubitPair> cmap, std::vector<std::vector<uint64_t>> perms,
                         uint64_t n, uint64_t steps) {
  PermModelInfo info;
  info.cmap = std::move(cmap);
  // The inverses have to be computed before the next line moves `perms` away.
  for (const auto& p : perms) info.inverse_perms.push_back(stable_inverse(p));
  info.valid_perms = std::move(perms);
  info.net = std::move(net);
  info.num_qubits = n;
  info.default_n_steps = steps;
  return info;
}

/// A random net on the 4-qubit ring with its 8 symmetries.
PermModelInfo random_ring_model(uint64_t seed, uint64_t steps) {
  Rng weights(seed);
  auto random = [&](size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = 2.0f * weights.uniform_float() - 1.0f;
    return v;
  };
  PermNet net;
  // The sizes follow from the ring: 16 inputs for the 4 × 4 grid of position and value, and 5
  // outputs for four edges plus the no-swap action.
  net.input_layer = LinearLayer(32, 16, random(32 * 16), random(32));
  net.layers.emplace_back(16, 32, random(16 * 32), random(16));
  net.layers.emplace_back(5, 16, random(5 * 16), random(5));
  // Four rotations and four reflections, each taking ring edges to ring edges. The quarter turns
  // [1, 2, 3, 0] and [3, 0, 1, 2] invert each other, so with them a symmetry and its inverse
  // really differ.
  std::vector<std::vector<uint64_t>> symmetries = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2},
                                                   {3, 2, 1, 0}, {0, 3, 2, 1}, {1, 0, 3, 2}, {2, 1, 0, 3}};
  return model_with(std::move(net), {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, symmetries, 4, steps);
}

}  // namespace

TEST(stable_inverse_of_permutations_and_repeated_values) {
  EXPECT_EQ(stable_inverse(std::vector<uint64_t>{2, 0, 1}), (std::vector<uint64_t>{1, 2, 0}));
  // With repeats the result lists the positions in order of value, equal values keeping their
  // order: the 0 is at position 2 and the 1s are at 0 and 1, hence [2, 0, 1].
  EXPECT_EQ(stable_inverse(std::vector<uint64_t>{1, 1, 0}), (std::vector<uint64_t>{2, 0, 1}));
  EXPECT_EQ(stable_inverse(std::vector<uint64_t>{7, 6, 5, 4, 3, 2, 1, 0}), (std::vector<uint64_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(worked_step_relabels_the_view_and_maps_the_swap_back) {
  // The input layer fires only for active positions {0, 5, 7}: the view [0, 2, 1]
  // of state [1, 0, 2] under the reversal σ = [2, 1, 0]. Then action 1 (edge (1, 2))
  // wins; otherwise action 2, the no-swap action.
  std::vector<float> w(9, -1.0f);
  // The three matching cells sum to 3, which the bias of -2 lowers to 1. Another view of three
  // positions matches at most one cell, giving 1 - 2 - 2 = -3 at best.
  w[0] = w[5] = w[7] = 1.0f;
  // A step limit of 0 leaves room for a single evaluation, so a wrong first choice would fail the
  // attempt instead of being repaired later.
  PermModelInfo model = model_with(tiny_net(w, -2.0f, {0, 1, -1}, {0, 0, 0}), {{0, 1}, {1, 2}}, {{2, 1, 0}}, 3, 0);
  for (uint64_t seed = 0; seed < 8; ++seed) {  // both orientations: [1, 0, 2] is its own inverse
    Rng rng(seed);
    auto result = synthesize_permutation(model, std::vector<uint64_t>{1, 0, 2}, rng);
    EXPECT(result.ok());
    // Edge (1, 2) goes through σ to (σ[1], σ[2]) = (1, 0), and the pair is stored in that order. A
    // lone swap gives the same result from either of the two lists.
    if (result.ok()) EXPECT(*result == (SwapList{{1, 0}}));
  }
}

TEST(solved_inputs_and_empty_models_return_no_swaps_without_drawing) {
  // The model has no symmetries, which an unsolved input would trip over; the identity passes
  // because the solved test comes first.
  PermModelInfo model = model_with(tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0}, {0, 0}), {{0, 1}}, {}, 3, 5);
  Rng rng(1), untouched(1);
  auto result = synthesize_permutation(model, std::vector<uint64_t>{0, 1, 2}, rng);
  EXPECT(result.ok() && result->empty());
  EXPECT_EQ(rng.next_u32(), untouched.next_u32());  // nothing was drawn
  // With zero qubits both the data check and the attempt return early, so even an unsorted list
  // succeeds with no swaps.
  PermModelInfo empty = model;
  empty.num_qubits = 0;
  EXPECT(synthesize_permutation(empty, std::vector<uint64_t>{2, 0, 1}, rng).ok());
}

TEST(step_limit_allows_exactly_limit_plus_one_evaluations) {
  // Always picks edge 0: one swap solves [1, 0, 2]; two swaps never do.
  PermModelInfo model =
      model_with(tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0}, {1, 0}), {{0, 1}}, {{0, 1, 2}}, 3, 0);
  Rng rng(2);
  auto one = synthesize_permutation(model, std::vector<uint64_t>{1, 0, 2}, rng);
  EXPECT(one.ok() && *one == (SwapList{{0, 1}}));
  // Repeating the swap (0, 1) can build only [0, 1, 2] or [1, 0, 2], so this input stays unsolved
  // in either orientation and step 1 exceeds the limit of 0.
  auto two = synthesize_permutation(model, std::vector<uint64_t>{1, 2, 0}, rng);
  EXPECT(!two.ok());
  if (!two.ok()) EXPECT_EQ(two.error().message, std::string("Solution not found in permutation synthesis"));
}

TEST(random_policy_results_always_rebuild_their_permutation) {
  PermModelInfo model = random_ring_model(9, 200);
  Rng rng(4);
  int successes = 0;
  std::vector<uint64_t> p = {0, 1, 2, 3};
  // Starting from sorted order, the loop visits the 23 other arrangements and stops when it would
  // wrap around, so the identity is left out.
  while (std::next_permutation(p.begin(), p.end())) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto result = synthesize_permutation(model, p, rng);
      if (!result) continue;
      ++successes;
      // Holds only if the swaps made on the inverse and those made on the state itself are joined
      // in the right order, since attempts toss between the two.
      EXPECT_EQ(apply_swaps(*result, 4), p);
    }
  }
  // Failed attempts are skipped above, so without this the test would pass even if no attempt
  // succeeded.
  EXPECT(successes > 0);
}

TEST(malformed_inputs_are_preconditions) {
  PermModelInfo model =
      model_with(tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0}, {1, 0}), {{0, 1}}, {{0, 1, 2}}, 3, 4);
  Rng rng(3);
  EXPECT_PRECONDITION(synthesize_permutation(model, std::vector<uint64_t>{0, 1}, rng));        // shorter than n
  // A true permutation that is long enough, so it passes the data check and fails inside the
  // attempt, where 4² = 16 is compared with 9 inputs.
  EXPECT_PRECONDITION(synthesize_permutation(model, std::vector<uint64_t>{1, 0, 2, 3}, rng));  // c² ≠ input width
  PermModelInfo fewer_qubits = model;  // 2 positions under a 9-wide net: the layout would be wrong
  fewer_qubits.num_qubits = 2;
  // Shortened to two entries as well; a symmetry of length 3 would break the earlier length check
  // and the width check would not be reached.
  fewer_qubits.valid_perms = fewer_qubits.inverse_perms = {{0, 1}};
  EXPECT_PRECONDITION(synthesize_permutation(fewer_qubits, std::vector<uint64_t>{1, 0}, rng));
  PermModelInfo short_symmetry = model;  // state values beyond the symmetry's length
  short_symmetry.valid_perms = {{0, 1}};
  short_symmetry.inverse_perms = {{0, 1}};
  // The value 2 lies within the first two positions in both orientations, [2, 0, 1] and [1, 2, 0],
  // so the check fires whichever way the coin falls.
  EXPECT_PRECONDITION(synthesize_permutation(short_symmetry, std::vector<uint64_t>{2, 0, 1}, rng));
  PermModelInfo no_symmetry = model;
  no_symmetry.valid_perms.clear();
  no_symmetry.inverse_perms.clear();
  EXPECT_PRECONDITION(synthesize_permutation(no_symmetry, std::vector<uint64_t>{1, 0, 2}, rng));
  PermModelInfo wide_output = model;  // the net offers an action beyond no-swap
  // The largest bias belongs to action 2, while one edge leaves only actions 0 and 1 valid.
  wide_output.net = tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0, 0}, {0, 0, 1});
  EXPECT_PRECONDITION(synthesize_permutation(wide_output, std::vector<uint64_t>{1, 0, 2}, rng));
}

TEST(swap_metrics_depth_count_and_invalid_qubits) {
  // The layers come out as 1, 1, 2, 3: the first two swaps share no qubit, (1, 2) waits for both
  // of them, and the last (0, 1) waits for (1, 2).
  auto m = swap_metrics({{0, 1}, {2, 3}, {1, 2}, {0, 1}}, 4);
  EXPECT(m.ok() && m->depth == 3 && m->count == 4);
  EXPECT_EQ(swap_metrics({{0, 1}, {5, 1}}, 4).error().message, std::string("Invalid qubit 5"));
  EXPECT_EQ(swap_metrics({{0, 7}}, 4).error().message, std::string("Invalid qubit 7"));
}

TEST(construction_reports_unusable_entries_in_order_of_precedence) {
  const std::string name = "permutation_sb3_8qL_v1";
  std::vector<QubitPair> line;
  for (uint64_t i = 0; i < 7; ++i) line.emplace_back(i, i + 1);
  // "nowhere" has a coupling map and symmetries but no model file, so its entry gets through the
  // earlier checks and fails at loading.
  PermutationSynthesis::CouplingMaps cmap = {{name, line}, {"nowhere", line}};
  PermutationSynthesis::Symmetries perms = {{name, {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}}},
                                            {"nowhere", {{0, 1, 2, 3, 4, 5, 6, 7}}}};
  ModelEntry good = {{"model_name", name}, {"qubits", "8"}, {"default_n_steps", "40"}, {"coupling_map_hash", "h"}};
  // Each call edits a fresh copy of the good entry. With `erase` set the named keys are removed
  // and the values given beside them are ignored.
  auto with = [&](std::initializer_list<std::pair<const char*, const char*>> changes, bool erase = false) {
    ModelEntry e = good;
    for (auto [k, v] : changes) {
      if (erase) e.erase(k);
      else e[k] = v;
    }
    return e;
  };
  struct Case {
    ModelEntry entry;
    std::string line;
  };
  const std::string prefix = "Error loading model infor for ";
  // The "unknown" entry carries two faults, an absent coupling map and an empty qubit count, and
  // the coupling map must be the one reported. An entry without a name gets a line without the
  // prefix.
  std::vector<Case> cases = {
      {with({{"model_name", ""}}, true), "Error getting model_name"},
      {with({{"model_name", "unknown"}, {"qubits", ""}}), prefix + "unknown: Mising coupling map"},
      {with({{"qubits", "8 "}}), prefix + name + ": invalid digit found in string"},
      {with({{"qubits", ""}}, true), prefix + name + ": Mising num qubits"},
      {with({{"coupling_map_hash", ""}}, true), prefix + name + ": Missing coupling map hash"},
      {with({{"default_n_steps", ""}}, true), prefix + name + ": Missing default_n_steps"},
      {with({{"default_n_steps", "-1"}}), prefix + name + ": invalid digit found in string"},
      {with({{"model_name", "nowhere"}}),
       prefix + "nowhere: Model not found: /models/permutation-ai-models/nowhere.safetensors"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    PermutationSynthesis synthesis({c.entry}, cmap, perms, "/models/permutation-ai-models",
                                   [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT(synthesis.models().empty());
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  // Tested apart from the table because those cases share one set of symmetries, and here that set
  // has to be empty.
  PermutationSynthesis::Symmetries no_perms;
  std::vector<std::string> lines;
  PermutationSynthesis missing_perms({good}, cmap, no_perms, "/models/permutation-ai-models",
                                     [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{prefix + name + ": Mising valid perms"});
}

TEST(construction_keeps_the_last_entry_of_a_name_and_lookups_are_exact) {
  const std::string name = "permutation_sb3_8qL_v1";
  std::vector<QubitPair> line;
  for (uint64_t i = 0; i < 7; ++i) line.emplace_back(i, i + 1);
  ModelEntry first = {{"model_name", name}, {"qubits", "8"}, {"default_n_steps", "40"}, {"coupling_map_hash", "h"}};
  ModelEntry second = first;
  // The leading plus sign is accepted, and 12 differs from the first entry's 40, so the stored
  // limit shows which entry was kept.
  second["default_n_steps"] = "+12";
  std::vector<std::string> lines;
  PermutationSynthesis synthesis({first, second}, {{name, line}},
                                 {{name, {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}}}},
                                 "/models/permutation-ai-models", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT(lines.empty());
  auto model = synthesis.get_model(name);
  EXPECT(model.ok());
  if (!model) return;
  EXPECT_EQ((*model)->default_n_steps, 12u);
  // Both symmetries, the identity and the full reversal, are their own inverses.
  EXPECT((*model)->inverse_perms == (*model)->valid_perms);
  EXPECT_EQ(synthesis.get_model(name + " ").error().message, "Model " + name + "  not found");
  Rng rng(1);
  // The model is looked up before the data is examined, so empty data does not matter here.
  EXPECT_EQ(synthesis.run("nope", 3, std::vector<uint64_t>{}, rng, [](std::string_view) {}).error().message,
            std::string("Model nope not found"));
  auto none = synthesis.run(name, 0, std::vector<uint64_t>{1, 0, 2, 3, 4, 5, 6, 7}, rng, [](std::string_view) {});
  EXPECT_EQ(none.error().message, std::string("No solution found in 0 permutation synthesis runs."));
  auto identity = synthesis.run(name, 2, std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}, rng, [](std::string_view) {});
  EXPECT(identity.ok() && identity->empty());
}

TEST(run_keeps_the_first_attempt_of_least_depth_then_count) {
  // run draws from the generator exactly as the same number of single attempts
  // would, so replaying the attempts shows which one it had to keep.
  PermModelInfo model = random_ring_model(21, 60);
  const std::vector<uint64_t> data = {3, 2, 0, 1};
  int compared = 0;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    // The replay builds a new attempt for each call, whereas the run reuses one object; equal
    // results also show that nothing leaks from one attempt into the next.
    Rng replay(seed);
    std::optional<SwapList> expected;
    SwapMetrics best{10'000'000, 10'000'000};
    for (int k = 0; k < 12; ++k) {
      auto attempt = synthesize_permutation(model, data, replay);
      // A failed attempt has still used up its draws, so the replay stays in step with the run.
      if (!attempt) continue;
      SwapMetrics m = *swap_metrics(*attempt, 4);
      // Strictly better only, so of two attempts with equal depth and count the earlier one stays.
      if (m.depth < best.depth || (m.depth == best.depth && m.count < best.count)) {
        best = m;
        expected = *attempt;
      }
    }
    Rng rng(seed);
    auto result = run_permutation(model, 12, data, rng, [](std::string_view) {});
    EXPECT_EQ(result.ok(), expected.has_value());
    if (result.ok() && expected) {
      EXPECT(*result == *expected);
      ++compared;
    }
  }
  EXPECT(compared > 0);
}

TEST(run_reports_metric_failures_and_drops_the_attempt) {
  // The model claims 2 qubits, but its edge (1, 2) swaps position 2 of the
  // 3-position state: the result is found, and its metrics then fail.
  PermModelInfo model =
      model_with(tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0}, {1, 0}), {{1, 2}}, {{0, 1, 2}}, 2, 0);
  std::vector<std::string> lines;
  Rng rng(5);
  auto result = run_permutation(model, 3, std::vector<uint64_t>{0, 2, 1}, rng,
                                [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(result.error().message, std::string("No solution found in 3 permutation synthesis runs."));
  // One line per run: [0, 2, 1] is its own inverse, so each of the three attempts finds the swap
  // (1, 2) in one step and then fails on qubit 2.
  EXPECT_EQ(lines, std::vector<std::string>(3, "Something went wrong getting permutation metrics: \"Invalid qubit 2\""));
  Rng again(5);
  auto single = synthesize_permutation(model, std::vector<uint64_t>{0, 2, 1}, again);
  EXPECT(single.ok() && *single == (SwapList{{1, 2}}));  // synthesize returns it unchecked
}

TEST(data_that_is_not_a_permutation_is_refused_before_any_attempt) {
  PermModelInfo model = random_ring_model(3, 50);
  const std::vector<std::vector<uint64_t>> faulty = {
      {0, 0, 2, 3},  // a repeated value
      {4, 1, 2, 3},  // a value past the end
      {1, 0, 2},     // shorter than the model's qubits
  };
  for (const auto& data : faulty) {
    Rng rng(6), untouched(6);
    EXPECT_PRECONDITION(synthesize_permutation(model, data, rng));
    EXPECT_PRECONDITION(run_permutation(model, 4, data, rng, [](std::string_view) {}));
    // Even with zero runs the data is refused, as the check comes before the loop.
    EXPECT_PRECONDITION(run_permutation(model, 0, data, rng, [](std::string_view) {}));
    EXPECT_EQ(rng.next_u32(), untouched.next_u32());  // refused before anything was drawn
  }
}

TEST(a_stop_request_ends_attempts_and_runs) {
  // Never solves [1, 2, 0] (it only ever swaps edge 0), with a step limit far
  // beyond any wait.
  PermModelInfo model =
      model_with(tiny_net(std::vector<float>(9, 0.0f), 0, {0, 0}, {1, 0}), {{0, 1}}, {{0, 1, 2}}, 3, UINT64_MAX - 1);
  Cancellation cancellation;
  // Requested before the attempts start, so the outcome does not depend on timing.
  cancellation.request_stop();
  Rng rng(7);
  auto one = synthesize_permutation(model, std::vector<uint64_t>{1, 2, 0}, rng, cancellation);
  EXPECT(!one.ok() && one.error().message == kCancelledMessage);
  // The identity is solved at once, so no attempt gets as far as its own stop check; the check
  // between attempts has to end this run.
  auto many = run_permutation(model, UINT64_MAX, std::vector<uint64_t>{0, 1, 2}, rng, [](std::string_view) {},
                              cancellation);
  EXPECT(!many.ok() && many.error().message == kCancelledMessage);
}
