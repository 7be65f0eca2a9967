#include "routing/routing.h"

#include <cstdio>

#include <bitset>
#include <memory>
#include <set>
#include <string>

#include "graphs/coupling_maps.h"
#include "testing/test.h"

using namespace velkor;

namespace {

/// Inputs for a coupling map, with breadth-first distances.
RoutingInputs inputs_for(const graphs::CouplingGraph& g, std::vector<std::string> names = {"n_cnots"}) {
  RoutingInputs inputs;
  inputs.coupling_map = g.edges;
  inputs.dists = DistanceMatrix(g.num_qubits, g.distances());
  inputs.metrics_names = std::move(names);
  inputs.num_qubits = g.num_qubits;
  return inputs;
}

struct Device {
  const char* name;
  graphs::CouplingGraph graph;
  uint64_t n;

  Device(const char* name_, graphs::CouplingGraph g) : name(name_), graph(std::move(g)), n(graph.num_qubits) {}
};

/// The wheel's hub has more edges than the candidate walk's fixed slots hold.
std::vector<Device> devices() {
  return {{"line", graphs::line(9)},
          {"grid", graphs::grid(4, 4)},
          {"heavy-hex", graphs::heavy_hex_27()},
          {"tree", graphs::binary_tree(15)},
          {"wheel", graphs::wheel(10)}};
}

/// A random circuit of CNOTs and swaps on `labels` qubits; pairs come from a
/// small pool so that neighbouring gates often share their pair and merge.
std::vector<Operation> random_cnot_swap_circuit(Rng& rng, uint64_t labels, size_t length) {
  std::vector<std::pair<uint64_t, uint64_t>> pool;
  for (int k = 0; k < 6; ++k) {
    uint64_t a = rng.uniform_index(labels), b = rng.uniform_index(labels - 1);
    if (b >= a) ++b;
    pool.push_back({a, b});
  }
  std::vector<Operation> ops;
  for (size_t i = 0; i < length; ++i) {
    uint64_t a, b;
    if (rng.uniform_index(3) == 0) {
      std::tie(a, b) = pool[rng.uniform_index(pool.size())];
      if (rng.uniform_index(2)) std::swap(a, b);
    } else {
      a = rng.uniform_index(labels);
      b = rng.uniform_index(labels - 1);
      if (b >= a) ++b;
    }
    ops.push_back(op_from_code(rng.uniform_index(5) == 0 ? 1 : 0, a, b, i));
  }
  return ops;
}

using Bits = std::bitset<128>;

/// The input circuit's linear map over GF(2): final value of each label.
std::vector<Bits> linear_map(const std::vector<Operation>& ops, uint64_t n) {
  std::vector<Bits> rows(n);
  for (uint64_t l = 0; l < n; ++l) rows[l].set(l);
  for (const Operation& op : ops) {
    if (op.kind == OpKind::Cnot) rows[op.q1] ^= rows[op.q0];
    else if (op.kind == OpKind::Swap) std::swap(rows[op.q0], rows[op.q1]);
  }
  return rows;
}

/// Checks that the routed operations act on coupling-map edges and, started
/// with circuit qubit initial[p] on physical p, leave circuit qubit l on
/// log_to_phys[l] holding the input circuit's value of l.
std::string routing_fault(const std::vector<Operation>& input, const RoutedResult& result, const RoutingInputs& in,
                          bool check_phys_to_log = true) {
  const uint64_t n = in.num_qubits;
  std::set<std::pair<uint64_t, uint64_t>> edges;
  for (auto [a, b] : in.coupling_map) {
    edges.insert({a, b});
    edges.insert({b, a});
  }
  std::vector<Bits> wires(n);
  const Layout& layout = result.layout;
  if (layout.initial.size() != n || layout.log_to_phys.size() != n) return "layout size";
  for (uint64_t p = 0; p < n; ++p) wires[p].set(layout.initial[p]);
  for (const Operation& op : result.ops) {
    if (!edges.count({op.q0, op.q1})) return "operation off the coupling map";
    if (op.kind == OpKind::Cnot) wires[op.q1] ^= wires[op.q0];
    else if (op.kind == OpKind::Swap) std::swap(wires[op.q0], wires[op.q1]);
    else return "unexpected operation kind";
  }
  std::vector<Bits> expected = linear_map(input, n);
  for (uint64_t l = 0; l < n; ++l) {
    if (wires[layout.log_to_phys[l]] != expected[l]) return "wrong linear map for qubit " + std::to_string(l);
    if (check_phys_to_log && layout.phys_to_log[layout.log_to_phys[l]] != l) return "phys_to_log not inverse";
  }
  return "";
}

std::vector<Operation> ops_of(std::initializer_list<std::tuple<uint64_t, uint64_t, uint64_t>> codes) {
  std::vector<Operation> ops;
  for (auto [code, a, b] : codes) ops.push_back(op_from_code(code, a, b, ops.size()));
  return ops;
}

}  // namespace

TEST(routing_route_empty_and_adjacent_circuits) {
  RoutingInputs in = inputs_for(graphs::line(5), {"n_cnots", "noise"});
  Rng rng(42);
  RoutedResult empty = Routing::_route(false, {}, in, embedded_swap_policy(), rng);
  EXPECT(empty.ops.empty());
  EXPECT(empty.values == (std::vector<uint64_t>{0, 0}));
  EXPECT(empty.layout.log_to_phys == Layout::identity(5).log_to_phys);
  std::vector<Operation> adjacent = ops_of({{0, 0, 1}, {2, 2, 1}, {5, 4, 4}, {0, 3, 4}});
  RoutedResult r = Routing::_route(false, adjacent, in, embedded_swap_policy(), rng);
  EXPECT_EQ(r.ops.size(), 4u);
  EXPECT(r.values == (std::vector<uint64_t>{3, 0}));
  EXPECT(r.layout.initial == Layout::identity(5).initial && r.layout.log_to_phys == Layout::identity(5).log_to_phys);
  // With several runs an empty circuit still returns the starting value.
  RoutedResult loop = Routing::_route_loop(false, {}, 4, in, embedded_swap_policy(), never_cancelled()).value();
  EXPECT(loop.finished && loop.ops.empty() && loop.values == (std::vector<uint64_t>{0, 0}));
}

TEST(routing_route_line_example) {
  // cx(0, 2) on 0-1-2: both edges gain in generation 0, the policy picks output 1.
  RoutingInputs in = inputs_for(graphs::line(3));
  for (uint64_t seed = 0; seed < 10; ++seed) {
    Rng rng(seed);
    RoutedResult r = Routing::_route(false, ops_of({{0, 0, 2}}), in, embedded_swap_policy(), rng);
    EXPECT_EQ(r.ops.size(), 2u);
    EXPECT(r.ops[0].kind == OpKind::Swap);
    EXPECT(r.ops[1].kind == OpKind::Cnot);
    EXPECT(r.values == (std::vector<uint64_t>{4}));
    EXPECT_EQ(routing_fault(ops_of({{0, 0, 2}}), r, in), std::string());
    // One label moved onto qubit 1.
    EXPECT(r.layout.log_to_phys == (std::vector<uint64_t>{1, 0, 2}) ||
           r.layout.log_to_phys == (std::vector<uint64_t>{0, 2, 1}));
  }
}

TEST(routing_route_preserves_linear_map_on_many_devices) {
  Rng rng(42);
  for (const Device& device : devices()) {
    RoutingInputs in = inputs_for(device.graph);
    for (int trial = 0; trial < 25; ++trial) {
      std::vector<Operation> ops = random_cnot_swap_circuit(rng, device.n, 5 + 20 * trial);
      for (bool absorb : {false, true}) {
        RoutedResult r = Routing::_route(absorb, ops, in, embedded_swap_policy(), rng);
        std::string fault = routing_fault(ops, r, in);
        if (!fault.empty()) EXPECT_EQ(std::string(device.name) + ": " + fault, std::string(device.name));
        if (!absorb) EXPECT(r.layout.initial == Layout::identity(device.n).initial);
      }
    }
  }
}

TEST(routing_route_keeps_one_qubit_order_and_barriers) {
  // Ordered one-qubit operations and barriers give some input nodes more than
  // two successors, which the lookahead handles on its general path. Each
  // must land on the wire that holds its qubit's value at that point of the
  // input circuit (over GF(2)), in input order among its own kind.
  Rng rng(9);
  for (const Device& device : devices()) {
    RoutingInputs in = inputs_for(device.graph);
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<Operation> mixed;
      std::vector<Bits> rows(device.n), want_ordered, want_barriers;
      for (uint64_t l = 0; l < device.n; ++l) rows[l].set(l);
      for (const Operation& op : random_cnot_swap_circuit(rng, device.n, 20 + 10 * trial)) {
        mixed.push_back(op);
        if (op.kind == OpKind::Cnot) rows[op.q1] ^= rows[op.q0];
        if (op.kind == OpKind::Swap) std::swap(rows[op.q0], rows[op.q1]);
        if (rng.uniform_index(4) == 0) {
          const uint64_t q = rng.uniform_index(device.n);
          const bool barrier = rng.uniform_index(3) == 0;
          mixed.push_back(op_from_code(barrier ? 6 : 5, q, q, mixed.size()));
          (barrier ? want_barriers : want_ordered).push_back(rows[q]);
        }
      }
      RoutedResult r = Routing::_route(false, mixed, in, embedded_swap_policy(), rng);
      std::set<std::pair<uint64_t, uint64_t>> edges;
      for (auto [a, b] : in.coupling_map) {
        edges.insert({a, b});
        edges.insert({b, a});
      }
      std::vector<Bits> wires(device.n), got_ordered, got_barriers;
      for (uint64_t p = 0; p < device.n; ++p) wires[p].set(r.layout.initial[p]);
      bool on_edges = true;
      for (const Operation& op : r.ops) {
        if (op.kind == OpKind::OrderedOneQubit || op.kind == OpKind::Barrier) {
          (op.kind == OpKind::Barrier ? got_barriers : got_ordered).push_back(wires[op.q0]);
          continue;
        }
        on_edges &= edges.count({op.q0, op.q1}) == 1;
        if (op.kind == OpKind::Cnot) wires[op.q1] ^= wires[op.q0];
        if (op.kind == OpKind::Swap) std::swap(wires[op.q0], wires[op.q1]);
      }
      bool same_map = true;
      for (uint64_t l = 0; l < device.n; ++l) same_map &= wires[r.layout.log_to_phys[l]] == rows[l];
      EXPECT(!r.ops.empty());
      EXPECT(on_edges);
      EXPECT(same_map);
      EXPECT(got_ordered == want_ordered);
      EXPECT(got_barriers == want_barriers);
    }
  }
}

TEST(routing_route_loop_and_circuit_routing) {
  Rng rng(7);
  CircuitRouting router;
  for (const Device& device : devices()) {
    RoutingInputs in = inputs_for(device.graph, {"n_cnots", "layers"});
    std::vector<Operation> ops = random_cnot_swap_circuit(rng, device.n, 150);
    RoutedResult best = router.route(ops, 3, in).value();
    EXPECT_EQ(routing_fault(ops, best, in), std::string());
    EXPECT(best.layout.initial == Layout::identity(device.n).initial);
    // The winner's score is what its operations cost.
    CircuitMetrics metrics(device.n, {"n_cnots", "layers"}, {});
    for (const Operation& op : best.ops) metrics.apply(op);
    EXPECT(metrics.metric_values() == best.values);
  }
}

TEST(routing_transpile_preserves_linear_map) {
  Rng rng(11);
  CircuitRouting router;
  for (const Device& device : devices()) {
    RoutingInputs in = inputs_for(device.graph);
    for (uint64_t inner_its : {1, 2, 3, 4}) {
      std::vector<Operation> ops = random_cnot_swap_circuit(rng, device.n, 120);
      std::vector<std::vector<uint64_t>> layouts(2, Layout::identity(device.n).initial);
      rng.shuffle(layouts[1].data(), layouts[1].size());
      for (uint64_t shots : {1, 2}) {
        RoutedResult r = router.transpile(ops, 2, inner_its, 2, shots, layouts, in, 1000).value();
        EXPECT(!r.ops.empty());
        std::string fault = routing_fault(ops, r, in, /*check_phys_to_log=*/false);
        if (!fault.empty()) {
          EXPECT_EQ(std::string(device.name) + " inner_its " + std::to_string(inner_its) + ": " + fault,
                    std::string(device.name));
        }
      }
    }
  }
}

TEST(routing_transpile_single_pass_returns_the_run_layout) {
  // One forward pass from the identity: the lists are the run's own layout,
  // with absorbed leading swaps recorded in `initial`.
  RoutingInputs in = inputs_for(graphs::line(3));
  CircuitRouting router;
  std::vector<Operation> ops = ops_of({{1, 0, 1}, {0, 1, 2}});
  RoutedResult r = router.transpile(ops, 1, 1, 1, 1, {{0, 1, 2}}, in, 1000).value();
  EXPECT_EQ(routing_fault(ops, r, in), std::string());
  EXPECT_EQ(r.ops.size(), 1u);  // the leading swap became the layout
  EXPECT(r.layout.initial == (std::vector<uint64_t>{1, 0, 2}));
  EXPECT(r.layout.log_to_phys == (std::vector<uint64_t>{0, 1, 2}));
  ops = ops_of({{1, 0, 1}, {0, 0, 2}, {0, 2, 1}, {1, 1, 2}});
  // Permutation [2, 0, 1]: circuit qubit q is placed on label L[q].
  std::vector<std::vector<uint64_t>> perm = {{2, 0, 1}};
  RoutedResult p = router.transpile(ops, 2, 2, 2, 1, perm, in, 1000).value();
  EXPECT_EQ(routing_fault(ops, p, in, false), std::string());
}

TEST(routing_transpile_degenerate_arguments) {
  RoutingInputs in = inputs_for(graphs::line(4));
  CircuitRouting router;
  std::vector<Operation> ops = ops_of({{0, 0, 3}});
  const std::vector<std::vector<uint64_t>> id = {{0, 1, 2, 3}};
  // No pass at all: an error, not an empty circuit; an empty circuit needs none.
  for (auto [shots, its, inner] : {std::tuple<uint64_t, uint64_t, uint64_t>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}) {
    auto r = router.transpile(ops, 2, inner, its, shots, id, in, 0);
    EXPECT(!r.ok() && r.error().message == "No routing run was made for a circuit of 1 operations: no pass finished");
    RoutedResult empty = router.transpile({}, 2, inner, its, shots, id, in, 0).value();
    EXPECT(empty.ops.empty() && empty.layout.initial == Layout::identity(4).initial);
  }
  auto none = router.route(ops, 0, in);
  EXPECT(!none.ok() && none.error().message == "No routing run was made for a circuit of 1 operations: runs is 0");
  // A zero budget stops after the first pass, which still counts.
  RoutedResult first = router.transpile(ops, 1, 4, 100, 1, id, in, 0).value();
  EXPECT(!first.ops.empty());
  // Layout problems surface when their shot is reached.
  EXPECT_PRECONDITION(router.transpile(ops, 1, 1, 1, 2, id, in, 1000));
  EXPECT_PRECONDITION(router.transpile(ops, 1, 1, 1, 1, {{0, 1, 2}}, in, 1000));
  EXPECT_PRECONDITION(router.transpile(ops_of({{0, 0, 5}}), 1, 1, 1, 1, {{0, 1, 2, 3, 4}}, in, 1000));
  // A layout entry past 32 bits names no qubit; it must not wrap onto one.
  EXPECT_PRECONDITION(router.transpile(ops, 1, 1, 1, 1, {{0, 1, 2, (uint64_t(1) << 32) + 3}}, in, 1000));
}

TEST(routing_bad_input_fails_the_run) {
  RoutingInputs in = inputs_for(graphs::line(4));
  Rng rng(42);
  const SwapPolicy& policy = embedded_swap_policy();
  // A qubit outside the device, a coupling-map end outside it, a small matrix, an unknown metric.
  EXPECT_PRECONDITION(Routing::_route(false, ops_of({{0, 0, 4}}), in, policy, rng));
  RoutingInputs bad_map = in;
  bad_map.coupling_map.push_back({3, 9});
  EXPECT_PRECONDITION(Routing::_route(false, ops_of({{0, 0, 1}}), bad_map, policy, rng));
  RoutingInputs small = in;
  small.dists = DistanceMatrix(std::vector<std::vector<int32_t>>{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}});
  EXPECT_PRECONDITION(Routing::_route(false, ops_of({{0, 0, 1}}), small, policy, rng));
  RoutingInputs unknown = in;
  unknown.metrics_names = {"depth"};
  EXPECT_PRECONDITION(Routing::_route(false, ops_of({{0, 0, 1}}), unknown, policy, rng));

  // In parallel runs every failure becomes "Thread panicked", after all threads joined.
  std::string message;
  try {
    (void)Routing::_route_loop(false, ops_of({{0, 0, 1}}), 3, unknown, policy, never_cancelled());
  } catch (const PreconditionViolation& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Thread panicked", 0), 0u);
  EXPECT(message.find("This should be impossible") != std::string::npos);
  // No runs: nothing is routed or scored.
  RoutedResult none = Routing::_route_loop(false, ops_of({{0, 0, 1}}), 0, unknown, policy, never_cancelled()).value();
  EXPECT(none.ops.empty() && none.layout.log_to_phys == Layout::identity(4).log_to_phys);
}

TEST(routing_selection_order) {
  EXPECT(metric_less({5, 2}, {5, 3}));
  EXPECT(!metric_less({5, 2}, {5, 2}));
  EXPECT(metric_less({}, {UINT64_MAX}));
  EXPECT(metric_less({5}, {5, 0}));
  EXPECT(!metric_less({6}, {5, 9}));
  // Runs finish in any order; folding each into the best so far must pick what
  // a scan in start order picks: the smallest values, the earliest among equals.
  struct Case {
    std::vector<uint64_t> values;
    uint64_t index;
    std::vector<uint64_t> best;
    uint64_t best_index;
    bool wins;
  };
  const Case cases[] = {{{5, 2}, 7, {5, 3}, 0, true},   {{5, 3}, 0, {5, 2}, 7, false},
                        {{5, 2}, 1, {5, 2}, 4, true},   {{5, 2}, 4, {5, 2}, 1, false},
                        {{5}, 3, {5, 0}, 2, true},      {{5, 0}, 2, {5}, 3, false},
                        {{}, 6, {}, 5, false},          {{}, 5, {}, 6, true}};
  for (const Case& c : cases) EXPECT_EQ(ranks_before(c.values, c.index, c.best, c.best_index), c.wins);
  // An empty metric list beats the start value: the first run with operations wins.
  RoutingInputs in = inputs_for(graphs::line(3), {});
  RoutedResult r = Routing::_route_loop(false, ops_of({{0, 0, 2}}), 2, in, embedded_swap_policy(), never_cancelled()).value();
  EXPECT(!r.ops.empty() && r.values.empty());
}

TEST(routing_step_limit_gives_no_operations) {
  // A policy that always picks output 15 never swaps with fewer than 16 candidates.
  auto idle = std::make_unique<SwapPolicy>();
  idle->b2[15] = 1.0f;
  RoutingInputs in = inputs_for(graphs::line(4));
  Rng rng(42);
  RoutedResult r = Routing::_route(false, ops_of({{0, 0, 3}}), in, *idle, rng, 1000);
  EXPECT(r.ops.empty());
  EXPECT(r.values == (std::vector<uint64_t>{0}));
}

TEST(routing_layout_helpers) {
  EXPECT(stable_inverse(std::vector<uint64_t>{5, 5, 1}) == (std::vector<uint64_t>{2, 0, 1}));  // stable on ties
  EXPECT(gather(std::vector<uint64_t>{2, 0}, std::vector<uint64_t>{7, 8, 9}) == (std::vector<uint64_t>{9, 7}));
  EXPECT_PRECONDITION(gather(std::vector<uint64_t>{3}, std::vector<uint64_t>{7, 8, 9}));
  EXPECT_EQ(CircuitRouting::get_dists_max_value(), 2147483647);
}

TEST(routing_candidates_come_from_a_uniformly_shuffled_front) {
  // Twelve blocked CNOTs far apart on an 11x11 grid offer about 90 edges, of
  // which a step keeps 16. With a policy that always takes candidate 0, the
  // first swap shows which front operations fed the list: every one of them
  // must be reached about equally often, not just the first few in DAG order.
  const uint64_t side = 11;
  RoutingInputs in = inputs_for(graphs::grid(side, side));
  std::vector<Operation> ops;
  std::vector<uint64_t> gate_of(side * side, 99);
  for (uint64_t r = 0; r < side; r += 2)
    for (uint64_t c : {0, 6}) {
      uint64_t a = r * side + c, b = a + 2;
      gate_of[a] = gate_of[b] = ops.size();
      ops.push_back(op_from_code(0, a, b, ops.size()));
    }
  auto first = std::make_unique<SwapPolicy>();
  first->b2[0] = 1.0f;
  std::vector<int> hits(ops.size(), 0);
  Rng rng(42);
  const int trials = 600;
  for (int t = 0; t < trials; ++t) {
    RoutedResult r = Routing::_route(false, ops, in, *first, rng, 1);
    for (uint64_t p = 0; p < side * side; ++p) {
      if (r.layout.phys_to_log[p] != p && gate_of[p] != 99) ++hits[gate_of[p]];
    }
  }
  // Expected 50 per gate; a front walked in a fixed order would leave most at 0.
  for (size_t g = 0; g < hits.size(); ++g) EXPECT(hits[g] > 20 && hits[g] < 90);
}

TEST(routing_score_paths_agree) {
  // Stretching every distance d >= 1 to k·d − (k − 1) keeps which operations
  // can run (distance 1 stays 1) and multiplies every gain of a two-qubit
  // operation by k, so every score keeps its sign while sums stay exact. With
  // k = 300 the per-edge gains no longer fit a byte and with k = 5000 the
  // distances no longer fit 16 bits, so each k scores on a different path;
  // the same seed must then give the very same routed circuit.
  Rng circuits(17);
  for (const Device& device : devices()) {
    const RoutingInputs base = inputs_for(device.graph);
    const std::vector<Operation> ops = random_cnot_swap_circuit(circuits, device.n, 80);
    Rng reference_rng(99);
    const RoutedResult reference = Routing::_route(false, ops, base, embedded_swap_policy(), reference_rng);
    for (int32_t k : {300, 5000}) {
      RoutingInputs stretched = base;
      std::vector<int32_t> values(device.n * device.n);
      for (uint64_t p = 0; p < device.n; ++p)
        for (uint64_t q = 0; q < device.n; ++q) {
          const int32_t d = base.dists.at(p, q);
          values[p * device.n + q] = d == 0 ? 0 : k * d - (k - 1);
        }
      stretched.dists = DistanceMatrix(device.n, values);
      Rng rng(99);
      const RoutedResult r = Routing::_route(false, ops, stretched, embedded_swap_policy(), rng);
      bool same = r.ops.size() == reference.ops.size() && r.layout.phys_to_log == reference.layout.phys_to_log;
      for (size_t i = 0; same && i < r.ops.size(); ++i) {
        same = r.ops[i].kind == reference.ops[i].kind && r.ops[i].q0 == reference.ops[i].q0 &&
               r.ops[i].q1 == reference.ops[i].q1;
      }
      if (!same) std::fprintf(stderr, "%s, k = %d: routed circuit differs\n", device.name, k);
      EXPECT(same);
    }
  }
}

TEST(routing_route_with_scaled_distances) {
  // Far pairs scaled: by 300, per-edge gains no longer fit a byte, so scores
  // come from the label lists instead of the vector loop; by 2^22, score sums
  // are no longer exact small integers, so the search takes its fully
  // shuffled, float-summing path. Routing must stay correct on every path.
  Rng rng(5);
  for (int32_t scale : {300, 1 << 22}) {
    for (const Device& device : devices()) {
      RoutingInputs in = inputs_for(device.graph);
      std::vector<int32_t> values(device.n * device.n);
      for (uint64_t p = 0; p < device.n; ++p)
        for (uint64_t q = 0; q < device.n; ++q) {
          int32_t d = in.dists.at(p, q);
          values[p * device.n + q] = d <= 1 ? d : d * scale;
        }
      in.dists = DistanceMatrix(device.n, values);
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<Operation> ops = random_cnot_swap_circuit(rng, device.n, 60);
        RoutedResult r = Routing::_route(false, ops, in, embedded_swap_policy(), rng);
        std::string fault = routing_fault(ops, r, in);
        if (!fault.empty()) EXPECT_EQ(std::string(device.name) + ": " + fault, std::string(device.name));
      }
    }
  }
}

namespace {

/// A line (0–1, 1–2, …, each edge listed once) or a ring of n qubits, with exact distances.
RoutingInputs ring_or_line(uint64_t n, bool ring) {
  RoutingInputs in;
  in.num_qubits = n;
  for (uint64_t i = 0; i + 1 < n; ++i) in.coupling_map.push_back({i, i + 1});
  if (ring) in.coupling_map.push_back({n - 1, 0});
  std::vector<int32_t> values(n * n);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t d = i > j ? i - j : j - i;
      values[i * n + j] = static_cast<int32_t>(ring ? std::min(d, n - d) : d);
    }
  in.dists = DistanceMatrix(n, values);
  in.metrics_names = {"n_cnots"};
  return in;
}

/// "" when every emitted operation acts on qubits at distance at most 1.
std::string off_the_map(const RoutedResult& r, const RoutingInputs& in) {
  for (const Operation& op : r.ops) {
    if (in.dists.at(op.q0, op.q1) > 1) return "operation on " + std::to_string(op.q0) + ", " + std::to_string(op.q1);
  }
  return "";
}

}  // namespace

TEST(routing_one_qubit_operations_naming_another_qubit_are_routed) {
  // A one-qubit operation whose second field names another qubit can run only
  // once the two are adjacent; it leaves that qubit's chain, so another ready
  // operation may name the same label. Its rows of the vector score loop's
  // partner slots were then left behind, and the stale partners cancelled the
  // gains of the next operation: the run stalled to the step limit in most
  // seeds (the three gates below, 8-qubit line).
  const RoutingInputs line8 = ring_or_line(8, false);
  const std::vector<Operation> three = {op_from_code(0, 5, 0, 0), op_from_code(5, 4, 0, 1), op_from_code(1, 2, 0, 2)};
  int stalled = 0;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Rng rng(seed);
    const RoutedResult r = Routing::_route(false, three, line8, embedded_swap_policy(), rng, 10'000);
    stalled += !r.finished;
    EXPECT_EQ(off_the_map(r, line8), std::string());
  }
  EXPECT_EQ(stalled, 0);
  // Random circuits full of such operations (and barriers naming two qubits).
  Rng rng(5);
  for (bool ring : {false, true}) {
    const RoutingInputs in = ring_or_line(11, ring);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<Operation> ops;
      for (uint64_t i = 0; i < 30; ++i) {
        const uint64_t a = rng.uniform_index(11), b = (a + 1 + rng.uniform_index(10)) % 11;
        const uint64_t codes[] = {0, 1, 5, 5, 6};
        ops.push_back(op_from_code(codes[rng.uniform_index(5)], a, b, i));
      }
      const RoutedResult r = Routing::_route(false, ops, in, embedded_swap_policy(), rng, 100'000);
      EXPECT(r.finished);
      EXPECT_EQ(off_the_map(r, in), std::string());
    }
  }
}

TEST(routing_runs_end_with_an_error_not_an_empty_result) {
  // A policy that always picks output 15 never swaps with fewer than 16
  // candidates, so no run of a blocked CNOT finishes.
  auto idle = std::make_unique<SwapPolicy>();
  idle->b2[15] = 1.0f;
  const RoutingInputs in = ring_or_line(4, false);
  const std::vector<Operation> blocked = {op_from_code(0, 0, 3, 0)};
  // Every run reaches the step limit: an error that says so.
  Result<RoutedResult> limited = Routing::_route_loop(false, blocked, 5, in, *idle, never_cancelled(), 1000);
  EXPECT(!limited.ok());
  if (!limited.ok()) EXPECT(limited.error().message.rfind("No routing run finished", 0) == 0);
  // A stop requested while the runs search: every worker ends at its next
  // step and the call reports the cancellation, long before the step limit.
  for (uint64_t runs : {1, 3, 40}) {
    const auto start = Cancellation::Clock::now();
    Cancellation cancel([&] { return Cancellation::Clock::now() - start > std::chrono::milliseconds(30); },
                        std::chrono::milliseconds(5));
    Result<RoutedResult> stopped = Routing::_route_loop(false, blocked, runs, in, *idle, cancel);
    EXPECT(!stopped.ok() && stopped.error().message == kCancelledMessage);
    EXPECT(Cancellation::Clock::now() - start < std::chrono::seconds(20));  // the limit would take minutes
  }
  // Through route and transpile alike.
  Cancellation stop_now([] { return true; }, std::chrono::nanoseconds(0));
  Result<RoutedResult> routed = CircuitRouting().route(blocked, 2, in, *idle, stop_now);
  EXPECT(!routed.ok() && routed.error().message == kCancelledMessage);
  Cancellation stop_soon([] { return true; }, std::chrono::nanoseconds(0));
  Result<RoutedResult> transpiled =
      CircuitRouting().transpile(blocked, 2, 2, 1'000'000, 1, {{0, 1, 2, 3}}, in, 1000, *idle, stop_soon);
  EXPECT(!transpiled.ok() && transpiled.error().message == kCancelledMessage);
}

TEST(routing_a_saturated_noise_value_still_wins_over_no_result) {
  // (1 - 1e14) * 10^6 is past 2^64 and saturates at 2^64-1, the start value's
  // own score; a finished run must still be chosen over the empty start.
  RoutingInputs in = ring_or_line(4, false);
  in.metrics_names = {"noise"};
  in.err_map[{0, 1}] = 1e14;
  const std::vector<Operation> one = {op_from_code(0, 0, 1, 0)};  // one factor (1 - 1e14): saturated
  const RoutedResult r = CircuitRouting().route(one, 2, in).value();
  EXPECT(r.finished && r.ops.size() == 1 && r.values == (std::vector<uint64_t>{UINT64_MAX}));
  const RoutedResult t = CircuitRouting().transpile(one, 2, 2, 1, 1, {{0, 1, 2, 3}}, in, 100).value();
  EXPECT(t.finished && t.ops.size() == 1);
  // Routed circuits whose factors overflow to either infinity are kept as well.
  const std::vector<Operation> ops = {op_from_code(0, 0, 1, 0), op_from_code(0, 0, 3, 1), op_from_code(0, 1, 0, 2)};
  for (int k = 0; k < 20; ++k) {
    EXPECT(!CircuitRouting().route(ops, 2, in).value().ops.empty());
    EXPECT(!CircuitRouting().transpile(ops, 2, 2, 1, 1, {{0, 1, 2, 3}}, in, 100).value().ops.empty());
  }
}

TEST(routing_nothing_left_to_route_takes_one_run_however_many_are_asked) {
  // Every run would give the same result without drawing a random number;
  // 2^63 of them must not be made one by one.
  const RoutingInputs in = ring_or_line(4, false);
  const std::vector<Operation> adjacent = {op_from_code(0, 0, 1, 0), op_from_code(5, 2, 3, 1)};
  for (const std::vector<Operation>& ops : {std::vector<Operation>{}, adjacent}) {
    const RoutedResult r = CircuitRouting().route(ops, uint64_t(1) << 63, in).value();
    EXPECT(r.finished && r.ops.size() == ops.size());
  }
}
