#include "clifford/synthesis.h"

#include <algorithm>
#include <optional>
#include <string>

#include "testing/test.h"

using namespace velkor;

namespace {

using Cells = std::vector<uint64_t>;

/// Every h, s and both cx directions on two qubits.
std::vector<CliffordOp> two_qubit_ops() {
  // Tests refer to these by position: index 4 is cx(0, 1), and index 6, one past the end, is the
  // no-gate output.
  return {CliffordOp::h(0), CliffordOp::h(1), CliffordOp::s(0), CliffordOp::s(1), CliffordOp::cx(0, 1),
          CliffordOp::cx(1, 0)};
}

/// A 2-qubit model over `ops` whose network gives `logits` plus random weights
/// scaled by `noise` (0: the same choice at every step).
CliffordModelInfo model_with(std::vector<CliffordOp> ops, std::vector<float> logits, float noise, uint64_t steps,
                             uint64_t seed = 1) {
  Rng rng(seed);
  auto random = [&](size_t count) {
    std::vector<float> v(count);
    for (float& x : v) x = noise * (2.0f * rng.uniform_float() - 1.0f);
    return v;
  };
  CliffordModelInfo info;
  const uint64_t n = 2, cells = n * n;
  info.num_qubits = n;
  info.default_n_steps = steps;
  info.ops = std::move(ops);
  info.valid_perms = {{0, 1, 2, 3}, {3, 2, 1, 0}};  // the identity and the qubit swap
  std::vector<uint64_t> identity_map(info.ops.size()), swapped(info.ops.size());
  for (size_t a = 0; a < info.ops.size(); ++a) identity_map[a] = a;
  // Builds the action map of the swap symmetry by looking up each op with its qubits exchanged;
  // two_qubit_ops() gives {1, 0, 3, 2, 5, 4}.
  for (size_t a = 0; a < info.ops.size(); ++a) {
    CliffordOp op = info.ops[a];
    op.q0 = 1 - op.q0;
    if (op.kind == CliffordOp::Kind::CX) op.q1 = 1 - op.q1;
    // An op with no partner in the list gets ops.size(), which require_consistent refuses as an
    // action.
    swapped[a] = std::find(info.ops.begin(), info.ops.end(), op) - info.ops.begin();
  }
  info.act_perms = {identity_map, swapped};
  info.transpose_perm = transpose_perm(n);
  PolicyNet& net = info.net;
  net.input = InputKind::Cells;
  net.first_activation = Activation::Relu;
  net.hidden_activation = Activation::Tanh;
  net.cells.cells = cells;
  const std::vector<float> table = random(CellTable::kChannels * CellTable::kCodes);
  std::copy(table.begin(), table.end(), net.cells.table.begin());
  net.cells.base.assign(CellTable::kChannels * cells, 0.1f);
  // Four cells with 16 codes each make 64 inputs, the width require_consistent expects. The output
  // count is taken here because logits is moved from below.
  const size_t width = 16 * cells, outputs = logits.size();
  net.layers.emplace_back(8, width, random(8 * width), random(8));
  // The given logits become the biases of the last layer, so at zero noise they are the network's
  // output whatever the tableau.
  net.layers.emplace_back(outputs, 8, random(outputs * 8), std::move(logits));
  return info;
}

/// The cells of the tableau that `gates` (applied on the column side) make from the identity.
std::vector<uint8_t> from_gates(const GateList& gates, uint64_t n) {
  std::vector<uint8_t> t(n * n, 0);
  for (uint64_t i = 0; i < n; ++i) t[i * n + i] = 9;
  for (const GateTuple& g : gates) {
    const CliffordOp op = g.name == "h"   ? CliffordOp::h(g.qubits.first)
                          : g.name == "s" ? CliffordOp::s(g.qubits.first)
                                          : CliffordOp::cx(g.qubits.first, g.qubits.second);
    apply_op_to_columns(t, n, op);
  }
  return t;
}

std::vector<uint8_t> inverse_of(const Cells& cells, uint64_t n) {
  std::vector<uint8_t> in(cells.begin(), cells.end()), out(n * n);
  inverse_cells(in, transpose_perm(n), out);
  return out;
}

const Cells kIdentity2 = {9, 0, 0, 9};
// In row 0 the cx turns cells 9, 0 into 9, 1, since 9 & 0101 is 1; in row 1 it turns 0, 9 into 8,
// 9, since 9 & 1010 is 8.
const Cells kCx01 = {9, 1, 8, 9};  // one cx(0, 1) from the identity
const Cells kTwoGates = {6, 1, 8, 9};  // h(0) after cx(0, 1)

}  // namespace

TEST(identity_returns_nothing_without_drawing) {
  CliffordModelInfo model = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 0.0f, 5);
  Rng rng(1), untouched(1);
  auto one = synthesize_clifford(model, kIdentity2, rng);
  EXPECT(one.ok() && one->empty());
  auto best = run_clifford(model, 3, kIdentity2, rng);
  EXPECT(best.ok() && best->empty());
  // Both generators started from one seed, so equal next values show that neither search drew from
  // rng.
  EXPECT_EQ(rng.next_u32(), untouched.next_u32());
  // Zero runs offer no circuit, so even the identity gets the error.
  auto none = run_clifford(model, 0, kIdentity2, rng);
  EXPECT(!none.ok() && none.error().message == "No solution found in 0 clifford synthesis runs.");
}

TEST(horizon_and_no_gate_steps) {
  // Always the no-gate output (index 6 = len(ops)): steps pass, nothing changes.
  std::vector<float> no_gate(7, 0.0f);
  no_gate[6] = 1.0f;
  // With horizon 3 the no-gate output is taken at steps 0 to 3, and step 4 fails.
  CliffordModelInfo model = model_with(two_qubit_ops(), no_gate, 0.0f, 3);
  Rng rng(2);
  auto one = synthesize_clifford(model, kCx01, rng);
  EXPECT(!one.ok() && one.error().message == "Solution not found in clifford synthesis");
  auto many = run_clifford(model, 4, kCx01, rng);
  EXPECT(!many.ok() && many.error().message == "No solution found in 4 clifford synthesis runs.");
  // A horizon of 0 allows one step: one gate can finish, two cannot.
  std::vector<float> cx01(7, 0.0f);
  cx01[4] = 1.0f;
  CliffordModelInfo one_step = model_with(two_qubit_ops(), cx01, 0.0f, 0);
  for (int k = 0; k < 8; ++k) {
    // Through the identity symmetry either side works: cx(0, 1) on rows or on columns takes {9, 1,
    // 8, 9} back to {9, 0, 0, 9}.
    auto result = synthesize_clifford(one_step, kCx01, rng);
    // Through the swap symmetry the network's cx(0, 1) becomes cx(1, 0), which does not solve it.
    EXPECT(!result.ok() || *result == (GateList{{"cx", {0, 1}, {0, 0}}}));
    EXPECT(!synthesize_clifford(one_step, kTwoGates, rng).ok());
  }
}

TEST(results_rebuild_the_inverse_of_the_tableau_from_both_sides) {
  // A noisy network wanders; whatever it finds, the front gates then the back
  // gates reversed, applied to the identity, make the tableau's inverse.
  CliffordModelInfo model = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 3.0f, 3000, 7);
  Rng rng(3);
  int found = 0;
  for (const Cells& tableau : {kCx01, kTwoGates, Cells{6, 8, 1, 6}, Cells{11, 0, 0, 6}}) {
    for (int k = 0; k < 10; ++k) {
      auto result = synthesize_clifford(model, tableau, rng);
      if (!result) continue;
      ++found;
      EXPECT(from_gates(*result, 2) == inverse_of(tableau, 2));
    }
  }
  // Failed attempts are skipped above, so without this the test could pass having compared
  // nothing.
  EXPECT(found > 0);
}

/// A policy that always picks cx(0, 1), which the swap symmetry turns into
/// cx(1, 0) half of the time, on either side: a random walk over the six
/// products of the two cx gates, so attempts from one cx away finish with 1,
/// 3, 5, ... gates.
CliffordModelInfo cx_walk() {
  std::vector<float> cx01(7, 0.0f);
  cx01[4] = 1.0f;
  return model_with(two_qubit_ops(), cx01, 0.0f, 60);
}

TEST(run_in_one_lane_keeps_the_first_attempt_of_least_metrics) {
  const CliffordModelInfo model = cx_walk();
  for (uint64_t seed = 0; seed < 20; ++seed) {
    // The same attempts one by one, each told the best so far.
    Rng attempts(seed);
    std::optional<GateList> expected;
    GateMetrics best = kUnbeaten;
    GateList gates;
    for (int k = 0; k < 5; ++k) {
      auto solved = attempt_clifford(model, kCx01, best, attempts, gates);
      if (!solved || !*solved) continue;
      GateMetrics m = metrics_from_circuit(gates, 2);
      if (m < best) best = m, expected = gates;
    }
    Rng replay(seed);
    auto got = run_clifford_in_lanes(model, 5, kCx01, 1, replay);
    EXPECT(got.ok() && expected && *got == *expected);
    EXPECT_EQ(attempts.next_u32(), replay.next_u32());  // the cut attempts stopped at the same step
  }
}

TEST(attempts_in_lanes_each_run_to_their_own_end) {
  // Never finishing: every attempt takes the whole horizon, two draws a step,
  // however the attempts share the lanes.
  const uint64_t horizon = 6;
  CliffordModelInfo stuck = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 0.0f, horizon);
  stuck.net.layers.back().set_bias({0, 0, 0, 0, 0, 0, 1});  // the no-gate output
  for (size_t lanes : {size_t{1}, size_t{3}, kRunLanes}) {
    for (uint64_t runs : {1, 5, 12}) {
      Rng rng(7), counted(7);
      auto none = run_clifford_in_lanes(stuck, runs, kCx01, lanes, rng);
      EXPECT(!none.ok() && none.error().message ==
                               "No solution found in " + std::to_string(runs) + " clifford synthesis runs.");
      for (uint64_t k = 0; k < runs * (horizon + 1) * 2; ++k) counted.next_u32();
      EXPECT_EQ(rng.next_u32(), counted.next_u32());
    }
  }
  // A wandering network in every lane count: each result rebuilds its tableau,
  // and with forty attempts from one cx away some lane finds the single gate.
  const CliffordModelInfo noisy = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 3.0f, 3000, 7);
  const CliffordModelInfo walk = cx_walk();
  for (size_t lanes = 1; lanes <= kRunLanes; ++lanes) {
    Rng rng(lanes);
    int found = 0;
    for (const Cells& tableau : {kCx01, kTwoGates, Cells{6, 8, 1, 6}, Cells{11, 0, 0, 6}}) {
      auto result = run_clifford_in_lanes(noisy, 11, tableau, lanes, rng);
      if (!result) continue;
      ++found;
      EXPECT(from_gates(*result, 2) == inverse_of(tableau, 2));
    }
    EXPECT(found > 0);
    auto best = run_clifford_in_lanes(walk, 40, kCx01, lanes, rng);
    EXPECT(best.ok() && *best == (GateList{{"cx", {0, 1}, {0, 0}}}));
  }
  Rng rng(1);
  EXPECT_PRECONDITION(run_clifford_in_lanes(walk, 3, kCx01, 0, rng));
  EXPECT_PRECONDITION(run_clifford_in_lanes(walk, 3, kCx01, kRunLanes + 1, rng));
}

TEST(each_attempt_is_reported_once_with_its_circuit_or_as_failed) {
  const CliffordModelInfo noisy = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 3.0f, 40, 7);
  const CliffordModelInfo stuck = [] {
    CliffordModelInfo model = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 0.0f, 6);
    model.net.layers.back().set_bias({0, 0, 0, 0, 0, 0, 1});  // the no-gate output
    return model;
  }();
  for (const Cells& tableau : {kCx01, kTwoGates, kIdentity2}) {
    for (const CliffordModelInfo* model : {&noisy, &stuck}) {
      Rng rng(9);
      std::vector<int> seen(20, 0);
      int finished = 0;
      auto done = each_attempt_clifford(*model, 20, tableau, rng, [&](uint64_t k, const GateList* gates) {
        ++seen.at(k);
        if (gates == nullptr) return;
        ++finished;
        EXPECT(from_gates(*gates, 2) == inverse_of(tableau, 2));
      });
      EXPECT(done.ok());
      EXPECT(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
      // The identity needs nothing; the stuck model finishes nothing else.
      if (tableau == kIdentity2) EXPECT_EQ(finished, 20);
      if (model == &stuck && tableau != kIdentity2) EXPECT_EQ(finished, 0);
    }
  }
}

TEST(an_attempt_gives_up_only_when_it_could_not_be_kept) {
  // From the same generator state, the attempt that is told what to beat and
  // the plain one agree until the first can no longer win; a plain attempt
  // that the other gave up on fails or is not below the metrics to beat.
  const CliffordModelInfo model = cx_walk();
  const GateMetrics beats[] = {{1, 1, 1, 1}, {1, 1, 0, 0}, {3, 3, 9, 9}, {0, 0, 0, 0}, kUnbeaten};
  int cut = 0, finished = 0;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    for (const GateMetrics& beat : beats) {
      Rng bounded(seed), plain(seed);
      GateList gates;
      auto solved = attempt_clifford(model, kCx01, beat, bounded, gates);
      auto full = synthesize_clifford(model, kCx01, plain);
      if (!solved) {
        EXPECT(!full.ok());
      } else if (*solved) {
        ++finished;
        EXPECT(full.ok() && *full == gates);
        EXPECT_EQ(bounded.next_u32(), plain.next_u32());
      } else {
        ++cut;
        EXPECT(!full.ok() || !(metrics_from_circuit(*full, 2) < beat));
      }
    }
  }
  EXPECT(cut > 0 && finished > 0);  // the fixture reaches both ends
}

TEST(a_chosen_sx_and_inconsistent_calls_are_preconditions) {
  std::vector<CliffordOp> ops = two_qubit_ops();
  ops[0] = CliffordOp::sx(0);
  std::vector<float> first(7, 0.0f);
  first[0] = 1.0f;
  CliffordModelInfo sx = model_with(ops, first, 0.0f, 5);
  Rng rng(4);
  EXPECT_PRECONDITION(synthesize_clifford(sx, kCx01, rng));
  EXPECT_PRECONDITION(run_clifford(sx, 3, kCx01, rng));

  // Each broken model is a copy of this one with a single field changed, so the refusal comes from
  // that change.
  const CliffordModelInfo good = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 1.0f, 5);
  std::vector<std::pair<const char*, CliffordModelInfo>> broken;
  broken.emplace_back("no symmetry", good);
  broken.back().second.valid_perms.clear();
  broken.emplace_back("short symmetry", good);
  broken.back().second.valid_perms[1] = {3, 2, 1};
  broken.emplace_back("symmetry beyond the tableau", good);
  // The length of 4 is right here, but the largest cell index is 3.
  broken.back().second.valid_perms[1] = {3, 2, 1, 4};
  broken.emplace_back("short action map", good);
  broken.back().second.act_perms[1].resize(5);
  broken.emplace_back("action beyond the ops", good);
  // 6 equals ops.size(), one past the last op.
  broken.back().second.act_perms[0][2] = 6;
  broken.emplace_back("more qubits than the tableau", good);
  broken.back().second.num_qubits = 3;
  broken.emplace_back("op outside the tableau", good);
  broken.back().second.ops[1] = CliffordOp::h(2);
  for (auto& [what, model] : broken) EXPECT_PRECONDITION(synthesize_clifford(model, kCx01, rng));
  EXPECT_PRECONDITION(synthesize_clifford(good, Cells{9, 1, 8, 16}, rng));  // a code above 15
  // The last cell is 8, not 9, because an identity tableau would return before the qubit counts
  // are compared.
  EXPECT_PRECONDITION(synthesize_clifford(good, Cells{9, 0, 0, 0, 9, 0, 0, 0, 8}, rng));  // 3 qubits, model 2
}

TEST(get_ops_names_and_short_qubit_lists) {
  // The spare qubits 7 and 6 are dropped, and the unknown name x becomes sx.
  auto ops = get_ops({{"h", {2}}, {"cnot", {0, 1}}, {"x", {3}}, {"s", {1, 7}}, {"cx", {4, 5, 6}}});
  EXPECT(ops == (std::vector<CliffordOp>{CliffordOp::h(2), CliffordOp::cx(0, 1), CliffordOp::sx(3), CliffordOp::s(1),
                                         CliffordOp::cx(4, 5)}));
  EXPECT_PRECONDITION(get_ops({{"cx", {0}}}));
  EXPECT_PRECONDITION(get_ops({{"h", {}}}));
}

TEST(construction_reports_unusable_entries_in_order_of_precedence) {
  const std::string name = "vec_4qL_v1", path = "/models/clifford-ai-models";
  std::vector<GateSpec> gates;
  for (uint64_t q = 0; q < 4; ++q) gates.push_back({"h", {q}}), gates.push_back({"s", {q}});
  for (uint64_t q = 0; q < 3; ++q) gates.push_back({"cx", {q, q + 1}}), gates.push_back({"cx", {q + 1, q}});
  const ActionGates act_gates = {{name, gates}};
  std::vector<uint64_t> cells(16), actions(14);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = i;
  for (size_t i = 0; i < actions.size(); ++i) actions[i] = i;
  const Permutations valid = {{name, {cells}}}, act = {{name, {actions}}};
  const ModelEntry full = {{"model_name", name}, {"qubits", "4"}, {"default_n_steps", "50"}, {"topology", "line"}};
  auto lines_of = [&](std::vector<ModelEntry> entries, const ActionGates& g,
                      const Permutations& v, const Permutations& a,
                      const std::string& models_path) {
    std::vector<std::string> lines;
    CliffordSynthesis synthesis(entries, g, v, a, models_path, [&](std::string_view l) { lines.emplace_back(l); });
    return std::make_pair(lines, synthesis.models().size());
  };
  const std::string prefix = "Error loading model infor for " + name + ": ";
  auto without = [&](const char* key) {
    ModelEntry e = full;
    e.erase(key);
    return e;
  };
  ModelEntry plus5 = full;
  // The line expected for this entry is about the network, so a leading plus must pass as a
  // number.
  plus5["qubits"] = "+5";
  // Where several parts are missing, the expected line names the earliest in the loading order.
  // The cases under /tmp have no model to find there, so they end at the network step unless an
  // earlier part is missing.
  const std::pair<std::pair<std::vector<std::string>, size_t>, std::vector<std::string>> cases[] = {
      {lines_of({full}, act_gates, valid, act, path), {}},
      {lines_of({full}, act_gates, valid, act, "/tmp"), {prefix + "Model not found: /tmp/" + name + ".safetensors"}},
      {lines_of({{{"qubits", "4"}}}, act_gates, valid, act, path), {"Error getting model_name"}},
      {lines_of({without("qubits")}, {}, {}, {}, path), {prefix + "Mising num qubits"}},
      {lines_of({full}, {}, {}, {}, path), {prefix + "Mising action gates"}},
      {lines_of({full}, act_gates, {}, {}, path), {prefix + "Mising action permutations"}},
      {lines_of({full}, act_gates, {}, act, path), {prefix + "Mising valid permutations"}},
      {lines_of({without("default_n_steps")}, act_gates, valid, act, "/tmp"), {prefix + "Missing default_n_steps"}},
      {lines_of({plus5}, act_gates, valid, act, "/tmp"), {prefix + "Model not found: /tmp/" + name + ".safetensors"}},
  };
  for (const auto& [got, expected] : cases) EXPECT(got.first == expected);
  // The empty diagnostics of the first case could also come from loading nothing, so the model
  // count is checked as well.
  EXPECT_EQ(cases[0].first.second, 1u);
  // A second entry of the same name replaces the first only when it loads.
  CliffordSynthesis kept({full, without("qubits")}, act_gates, valid, act, path, [](std::string_view) {});
  EXPECT_EQ(kept.models().at(name).topology, std::string("line"));
  EXPECT(!kept.get_model("abc").ok() && kept.get_model("abc").error().message == "Model abc not found");
  // A gate with too few qubits fails the whole construction.
  const ActionGates short_gate = {{name, {{"cx", {1}}}}};
  EXPECT_PRECONDITION(CliffordSynthesis({full}, short_gate, valid, act, path, [](std::string_view) {}));
}
