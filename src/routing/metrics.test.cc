/*
 * Feeds short operation lists to `CircuitMetrics` and compares the whole score vector, so both the
 * values and their order are pinned. Most checks go through one helper that builds a fresh metrics
 * object per call. `noise_value` is also called directly, where its results at the ends of the
 * range are easier to reach.
 */
#include "routing/metrics.h"

#include <cmath>
#include <limits>

#include "testing/test.h"

using namespace velkor;

namespace {

std::vector<uint64_t> values_of(std::vector<Operation> ops, std::vector<std::string> names, ErrorMap err = {}) {
  CircuitMetrics metrics(4, std::move(names), std::move(err));
  for (const Operation& op : ops) metrics.apply(op);
  return metrics.metric_values();
}

}  // namespace

TEST(routing_metrics_counts_and_depth) {
  const Operation c01 = make_op(OpKind::Cnot, 0, 1), c12 = make_op(OpKind::Cnot, 1, 2),
                  c23 = make_op(OpKind::Cnot, 2, 3);
  const std::vector<std::string> all = {"n_cnots", "layers", "cnot_layers", "n_gates", "noise"};
  EXPECT(values_of({c01, c12, c01}, all) == (std::vector<uint64_t>{3, 3, 3, 3, 0}));
  // Disjoint pairs share a layer, so two gates give depth 1. In the chain above, each gate shares
  // a qubit with the one before and depth reaches 3.
  EXPECT(values_of({c01, c23}, all) == (std::vector<uint64_t>{2, 1, 1, 2, 0}));
  // Names match whatever their case; an empty list gives an empty score.
  EXPECT(values_of({c01, c12, c01}, {"N_CNOTS", "Layers"}) == (std::vector<uint64_t>{3, 3}));
  EXPECT(values_of({c01}, {}).empty());
  EXPECT(values_of({}, all) == (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  // CNOT cost per kind: swap and block 3, two-CNOT block 2, opaque its count, one-qubit kinds 0.
  Operation opaque = make_op(OpKind::Opaque, 2, 3);
  opaque.cnot_count = 5;
  // 3 + 2 + 5 + 0 + 0 = 10. Layers reach 10 too, because each two-qubit operation shares a qubit
  // with the previous one and has to wait for it.
  EXPECT(values_of({make_op(OpKind::Swap, 0, 1), make_op(OpKind::TwoCnotBlock, 1, 2), opaque,
                    make_op(OpKind::OrderedOneQubit, 0, 0), make_op(OpKind::Barrier, 3, 3)},
                   {"n_cnots", "layers"}) == (std::vector<uint64_t>{10, 10}));
}

TEST(routing_metrics_noise) {
  ErrorMap err = {{{0, 1}, 0.01}};
  // (1 - 0.99^3) * 10^6 = 29701, truncated.
  EXPECT(values_of({make_op(OpKind::Swap, 0, 1)}, {"noise"}, err) == (std::vector<uint64_t>{29701}));
  // The reversed pair is another key.
  EXPECT(values_of({make_op(OpKind::Cnot, 1, 0)}, {"noise"}, err) == (std::vector<uint64_t>{0}));
  // Saturation: a negative result and NaN give 0, a huge one 2^64-1.
  EXPECT_EQ(noise_value(1.5), 0u);
  EXPECT_EQ(noise_value(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(noise_value(-1e300), UINT64_MAX);
  // The argument is the success probability: 0.0 gives the full (1 - 0) * 10^6.
  EXPECT_EQ(noise_value(0.0), 1000000u);
  EXPECT(values_of({make_op(OpKind::Cnot, 0, 1)}, {"noise"}, ErrorMap{{{0, 1}, 1e300}}) ==
         (std::vector<uint64_t>{UINT64_MAX}));
}

TEST(routing_metrics_unknown_name) {
  CircuitMetrics metrics(2, {"n_cnots", "depth"}, {});
  EXPECT_PRECONDITION(metrics.metric_values());
  // A device of 2 has qubits 0 and 1, so 2 is the first index outside it.
  EXPECT_PRECONDITION(CircuitMetrics(2, {}, {}).apply(make_op(OpKind::Cnot, 0, 2)));
}
