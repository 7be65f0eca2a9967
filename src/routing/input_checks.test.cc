/*
 * Tests the input checks on small devices built from straight lines of qubits. Helpers make a
 * valid device and then spoil one aspect of it, such as a single distance, the whole matrix or an
 * error rate. `verdict` runs the checks in the order a caller needs and turns the outcome into
 * text, so a table of cases can state both how an input is refused and which cause the message
 * names. Two further tests cover the shape check on raw rows and the component labels.
 */
#include "routing/input_checks.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "testing/test.h"

using namespace velkor;

namespace {

/// Qubits first .. first+count-1 joined in a line, with their distances |i - j|;
/// qubits of different lines get `apart`.
RoutingInputs lines(std::vector<std::pair<uint64_t, uint64_t>> spans, uint64_t n, int32_t apart = 1000) {
  RoutingInputs in;
  in.num_qubits = n;
  std::vector<int32_t> values(n * n, apart);
  for (auto [first, count] : spans) {
    // A span of one qubit adds no edge and leaves that qubit isolated.
    for (uint64_t i = first; i + 1 < first + count; ++i) in.coupling_map.push_back({i, i + 1});
    // The larger index is put first because the subtraction is unsigned and would wrap otherwise.
    for (uint64_t i = first; i < first + count; ++i)
      for (uint64_t j = first; j < first + count; ++j) values[i * n + j] = static_cast<int32_t>(i > j ? i - j : j - i);
  }
  in.dists = DistanceMatrix(n, values);
  in.metrics_names = {"n_cnots"};
  return in;
}

RoutingInputs with_distance(RoutingInputs in, uint64_t p, uint64_t q, int32_t value) {
  // Reads the whole matrix through its first row, which relies on the rows lying back to back in
  // memory.
  std::vector<int32_t> values(in.dists.row(0), in.dists.row(0) + in.num_qubits * in.num_qubits);
  // Only the entry [p][q] changes and [q][p] keeps its value, so a case can show that each
  // direction is checked by itself.
  values[p * in.num_qubits + q] = value;
  in.dists = DistanceMatrix(in.num_qubits, values);
  return in;
}

/// Distances 0 to itself, 1 to a neighbour and `far` to everything else.
RoutingInputs only_edges(RoutingInputs in, int32_t far) {
  const uint64_t n = in.num_qubits;
  std::vector<int32_t> values(n * n, far);
  for (uint64_t p = 0; p < n; ++p) values[p * n + p] = 0;
  for (auto [a, b] : in.coupling_map) values[a * n + b] = values[b * n + a] = 1;
  in.dists = DistanceMatrix(n, values);
  return in;
}

RoutingInputs filled(RoutingInputs in, int32_t value) {
  // The diagonal is overwritten too, so any value above 1 is already refused at dists[0][0].
  in.dists = DistanceMatrix(in.num_qubits, std::vector<int32_t>(in.num_qubits * in.num_qubits, value));
  return in;
}

/// "" when the inputs and operations pass; otherwise the message of the first refusal.
std::string verdict(const RoutingInputs& in, std::vector<Operation> ops = {}, bool scored = true) {
  try {
    check_routing_inputs(in, scored);
    Status s = check_operations(ops, in, coupling_components(in));
    // The two prefixes keep a returned error apart from a thrown precondition, so a case also
    // fixes which way a refusal arrives.
    return s ? std::string() : "error: " + s.error().message;
  } catch (const PreconditionViolation& e) {
    return std::string("precondition: ") + e.what();
  }
}

Operation cx(uint64_t a, uint64_t b) { return op_from_code(0, a, b, 0); }

}  // namespace

TEST(input_checks_refuse_what_no_run_can_route_and_name_the_cause) {
  const RoutingInputs line5 = lines({{0, 5}}, 5);
  // The largest int32_t. The distance check only compares entries and never adds to them, so this
  // value cannot overflow there.
  const int32_t max = 2147483647;
  struct Case {
    const char* what;
    RoutingInputs inputs;
    std::vector<Operation> ops;
    const char* expected;  // "" passes; otherwise a prefix of the verdict, then a part of it
    const char* mentions;
  };
  RoutingInputs outside_map = line5;
  // The line has edges 0 to 3, so this one is edge 4, and qubit 5 is the first one past the
  // device.
  outside_map.coupling_map.push_back({4, 5});
  RoutingInputs nan_rate = line5, negative_rate = line5, infinite_rate = line5, huge_rate = line5;
  nan_rate.err_map[{0, 1}] = std::nan("");
  negative_rate.err_map[{0, 1}] = -0.01;
  // The key is ordered, and the message must show it as (1, 0).
  infinite_rate.err_map[{1, 0}] = std::numeric_limits<double>::infinity();
  huge_rate.err_map[{0, 1}] = 1e14;
  RoutingInputs unknown_metric = line5;
  // Names are matched without regard to case, so it is the word that is unknown here, not its
  // capital letter.
  unknown_metric.metrics_names = {"n_cnots", "Depth"};
  RoutingInputs small = line5;
  // The size is refused before any entry is read, so the zeros play no part.
  small.dists = DistanceMatrix(4, std::vector<int32_t>(16, 0));
  // Any distance along the edges passes: here every hop costs 3 after the first.
  RoutingInputs scaled = line5;
  {
    std::vector<int32_t> values(25);
    // Hop counts 1, 2, 3 and 4 become 1, 4, 7 and 10: neighbours stay at 1, and each hop towards
    // the target still lowers the distance.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) values[i * 5 + j] = i == j ? 0 : 3 * std::abs(i - j) - 2;
    scaled.dists = DistanceMatrix(5, values);
  }
  // Two cases turn on the closer-neighbour rule. With dists[0][3] = 2, qubit 0 has only neighbour
  // 1, itself at 2 from qubit 3, which is not less. With the largest value beyond the edges, pair
  // (0, 2) passes because 1 is adjacent to 2, but (0, 3) fails since 1 is equally far from 3. Two
  // separate pairs pass, having no non-adjacent qubits within a component.
  const Case cases[] = {
      {"a line with its distances", line5, {cx(0, 4), op_from_code(5, 2, 2, 1)}, "", ""},
      {"a gate across two lines", lines({{0, 3}, {3, 3}}, 6), {cx(0, 1), cx(2, 3)}, "error: Operation 1", "components"},
      {"a one-qubit operation naming the other line", lines({{0, 3}, {3, 3}}, 6), {op_from_code(5, 0, 4, 0)},
       "error: Operation 0", "components"},
      {"unreachable pairs at the largest distance", lines({{0, 3}, {3, 3}}, 6, max), {cx(0, 2), cx(5, 3)}, "", ""},
      {"no coupling map, all distances 0", filled(lines({}, 5), 0), {cx(0, 4)}, "precondition: Thread panicked",
       "dists[0][1] = 0"},
      {"all distances 0 on a line", filled(line5, 0), {cx(0, 4)}, "precondition: Thread panicked", "not adjacent"},
      {"all distances 2", filled(line5, 2), {}, "precondition: Thread panicked", "itself"},
      {"all distances at the largest value", filled(line5, max), {}, "precondition: Thread panicked", "itself"},
      {"an adjacent pair at distance 2", with_distance(lines({{0, 2}}, 2), 1, 0, 2), {},
       "precondition: Thread panicked", "dists[1][0] = 2, above 1 for adjacent"},
      {"a distant pair at distance 1", with_distance(line5, 4, 0, 1), {}, "precondition: Thread panicked",
       "dists[4][0] = 1"},
      {"a negative distant pair", with_distance(line5, 0, 2, -5), {}, "precondition: Thread panicked", "dists[0][2]"},
      {"no neighbour closer", with_distance(line5, 0, 3, 2), {}, "precondition: Thread panicked",
       "dists[0][3] = 2, but no neighbour of qubit 0 is closer to qubit 3"},
      {"a connected map marked unreachable beyond its edges", only_edges(line5, max), {cx(0, 2)},
       "precondition: Thread panicked", "no neighbour of qubit"},
      {"two lines marked unreachable between them", only_edges(lines({{0, 2}, {2, 2}}, 4), max), {cx(2, 3)}, "",
       ""},
      {"scaled distances", scaled, {cx(0, 4)}, "", ""},
      {"a smaller distance matrix", small, {}, "precondition: Thread panicked", "4 x 4 for 5 qubits"},
      {"a coupling-map end outside the device", outside_map, {}, "precondition: Thread panicked", "edge 4 (4, 5)"},
      {"a qubit outside the device", line5, {cx(0, 5)}, "precondition: Thread panicked", "names qubit 5"},
      {"a NaN error rate", nan_rate, {}, "precondition: Thread panicked", "error rate of the pair (0, 1)"},
      {"a negative error rate", negative_rate, {}, "precondition: Thread panicked", "not negative"},
      {"an infinite error rate", infinite_rate, {}, "precondition: Thread panicked", "(1, 0) is inf"},
      {"a huge but finite error rate", huge_rate, {cx(0, 1)}, "", ""},
      {"an unknown metric name", unknown_metric, {}, "precondition: Thread panicked", "This should be impossible"},
  };
  for (const Case& c : cases) {
    const std::string got = verdict(c.inputs, c.ops);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool ok = std::string(c.expected).empty() ? got.empty()
                                                    : got.rfind(c.expected, 0) == 0 && got.find(c.mentions) != std::string::npos;
    // Reached only for a failing case; the case name is put on both sides so the mismatch tells
    // which row it came from.
    if (!ok) EXPECT_EQ(std::string(c.what) + ": " + got, std::string(c.what) + ": " + c.expected + "…" + c.mentions);
  }
  // Metric names matter only when some run will be scored.
  EXPECT_EQ(verdict(unknown_metric, {}, false), std::string());
}

TEST(input_checks_refuse_a_distance_shape_before_copying_it) {
  const std::vector<std::vector<int32_t>> square = {{0, 1}, {1, 0}};
  check_distance_shape(square, 2);
  // Two rows against ten million qubits are refused on the row count alone, so no matrix of that
  // size is ever built.
  EXPECT_PRECONDITION(check_distance_shape(square, 10'000'000));
  EXPECT_PRECONDITION(check_distance_shape(square, 1));
  // Here the row count is right and a single row is too short; the next call has one too long.
  EXPECT_PRECONDITION(check_distance_shape({{0, 1}, {1}}, 2));
  EXPECT_PRECONDITION(check_distance_shape({{0, 1, 2}, {1, 0, 1}}, 2));
  // No rows for no qubits is a valid shape.
  check_distance_shape({}, 0);
}

TEST(input_checks_find_the_components_of_the_coupling_map) {
  RoutingInputs in = lines({{0, 2}, {2, 1}, {3, 3}}, 6);
  // The distances no longer match the map after this, which is harmless because the component
  // search reads only the edges.
  in.coupling_map.push_back({5, 0});  // joins the first and the last line
  const std::vector<uint32_t> c = coupling_components(in);
  // Labels are compared with each other and not with fixed numbers, since which qubit ends up as
  // the label depends on the order of the edges; here it is qubit 1.
  EXPECT(c[0] == c[1] && c[1] == c[3] && c[3] == c[4] && c[4] == c[5]);
  EXPECT(c[2] != c[0]);
}
