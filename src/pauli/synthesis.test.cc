#include "pauli/synthesis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "pauli/pauli_matrix.test.h"
#include "testing/test.h"

using namespace velkor;
using namespace velkor::testing;

namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<std::string>;
// Every ordered comparison with NaN is false, so in the argmax it can neither be replaced once
// chosen at index 0 nor win at a later index.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Every h, s and both cx directions on two qubits.
std::vector<CliffordOp> two_qubit_ops() {
  // The order is part of the tests: the position is the action number, so `pick(0)` means h(0),
  // `pick(4)` means cx(0, 1), and output 6 is the first one past the ops.
  return {CliffordOp::h(0), CliffordOp::h(1), CliffordOp::s(0), CliffordOp::s(1), CliffordOp::cx(0, 1),
          CliffordOp::cx(1, 0)};
}

/// A 2-qubit model over `ops` whose network gives `logits` plus random weights
/// scaled by `noise` (0: the same output at every step). `swap` adds the qubit
/// swap as a second symmetry.
PauliNetworkModelInfo model_with(std::vector<CliffordOp> ops, std::vector<float> logits, float noise, uint64_t steps,
                                 uint64_t horizon = 2, bool swap = false, uint64_t seed = 1) {
  // A generator of its own keeps the weights reproducible and leaves the draws of the test's
  // search generator untouched.
  Rng rng(seed);
  // A scale of 0 gives zero weights, so a layer built that way outputs its bias alone, whatever
  // its inputs are.
  auto random = [&](size_t count, float scale) {
    std::vector<float> v(count);
    for (float& x : v) x = scale * (2.0f * rng.uniform_float() - 1.0f);
    return v;
  };
  PauliNetworkModelInfo info;
  const uint64_t n = 2;
  info.num_qubits = n;
  info.default_n_steps = steps;
  info.horizon = horizon;
  info.ops = std::move(ops);
  // `act_perms[j][a]` turns output a under symmetry j into an op index; the trivial symmetry needs
  // the map that sends every index to itself.
  std::vector<uint64_t> identity_map(info.ops.size());
  for (size_t a = 0; a < info.ops.size(); ++a) identity_map[a] = a;
  info.valid_perms = {{0, 1}};
  info.act_perms = {identity_map};
  if (swap) {
    std::vector<uint64_t> swapped(info.ops.size());
    // Finds, for each op, the index of the same op with its qubits exchanged. The six ops of
    // `two_qubit_ops` give {1, 0, 3, 2, 5, 4}. The op list must contain each mirrored op: a failed
    // search yields `ops.size()`, which the consistency check refuses.
    for (size_t a = 0; a < info.ops.size(); ++a) {
      CliffordOp op = info.ops[a];
      op.q0 = 1 - op.q0;
      // Only a cx uses its second qubit, so a one-qubit op keeps the q1 it was built with and can
      // still equal its mirrored entry.
      if (op.kind == CliffordOp::Kind::CX) op.q1 = 1 - op.q1;
      swapped[a] = std::find(info.ops.begin(), info.ops.end(), op) - info.ops.begin();
    }
    info.valid_perms.push_back({1, 0});
    info.act_perms.push_back(swapped);
  }
  PermNet& net = info.net;
  // The search refuses a model with any other input kind, because it hands over positions of ones
  // rather than a dense vector.
  net.input = InputKind::ActiveBiasFirst;
  net.first_activation = Activation::Relu;
  net.hidden_activation = Activation::Relu;
  // The input is exactly as wide as the observation: horizon 2 gives 4·(4 + 2) = 24. Raising
  // `horizon` on a finished model therefore breaks the width check. The output count is read here,
  // before `logits` is moved away below.
  const size_t width = 2 * n * (2 * n + horizon), hidden = 16, outputs = logits.size();
  net.input_layer = LinearLayer(hidden, width, random(hidden * width, 1.0f), random(hidden, 1.0f));
  net.layers.emplace_back(hidden, hidden, random(hidden * hidden, 1.0f), random(hidden, 1.0f));
  // The requested logits are the bias of the last layer, and `noise` scales only its weights. With
  // zero noise the hidden layers cannot influence the choice; with more noise the observation
  // does.
  net.layers.emplace_back(outputs, hidden, random(outputs * hidden, noise), std::move(logits));
  return info;
}

/// Logits of 7 outputs (6 ops and the no-gate output), zero but for `index` = 1.
std::vector<float> pick(size_t index, size_t outputs = 7) {
  // `index` must be below `outputs`. An index at or past the number of ops selects an output that
  // applies no gate.
  std::vector<float> logits(outputs, 0.0f);
  logits[index] = 1.0f;
  return logits;
}

Bytes identity_tableau(uint64_t n) {
  // A tableau has (2n)² = 4n² bytes. For n = 2 the ones sit at 0, 5, 10 and 15.
  Bytes t(4 * n * n, 0);
  for (uint64_t i = 0; i < 2 * n; ++i) t[i * 2 * n + i] = 1;
  return t;
}

/// The tableau that `ops` make from the identity (row after row).
Bytes tableau_after(const std::vector<CliffordOp>& ops, uint64_t n) {
  // Without rotations the network is just the Clifford block, so its bits after the ops are the
  // tableau wanted.
  PauliNetwork net(identity_tableau(n), {});
  for (const CliffordOp& op : ops) net.apply_op(op);
  Bytes t(4 * n * n);
  for (uint64_t r = 0; r < 2 * n; ++r)
    for (uint64_t c = 0; c < 2 * n; ++c) t[r * 2 * n + c] = net.bit(r, c);
  return t;
}

/// The operator of a label, built from its letters alone.
QMatrix label_matrix(const std::string& label, int qubits) {
  std::complex<double> coefficient = 1.0;
  size_t k = 0;
  for (; k < label.size() && std::string("+-ij1").find(label[k]) != std::string::npos; ++k) {
    if (label[k] == '-') coefficient *= -1.0;
    if (label[k] == 'i' || label[k] == 'j') coefficient *= std::complex<double>(0, 1);
  }
  QMatrix m = QMatrix::identity(qubits);
  const std::string letters = label.substr(k);
  for (size_t p = 0; p < letters.size(); ++p) {
    // The last letter belongs to qubit 0: in "ZI" the Z at p = 0 gets q = 2 - 1 - 0 = 1.
    const int q = static_cast<int>(letters.size() - 1 - p);
    if (letters[p] == 'X') m = m * pauli_x(q, qubits);
    if (letters[p] == 'Y') m = m * pauli_y(q, qubits);
    if (letters[p] == 'Z') m = m * pauli_z(q, qubits);
  }
  for (auto& e : m.v) e *= coefficient;
  return m;
}

/// λ with a = λ·b and |λ| = 1, if there is one.
std::optional<std::complex<double>> proportion(const QMatrix& a, const QMatrix& b) {
  // The sum is the trace of b†·a. For a unitary b and a = λ·b it equals λ times the dimension, so
  // the division below recovers λ.
  std::complex<double> inner = 0.0;
  for (size_t k = 0; k < a.v.size(); ++k) inner += std::conj(b.v[k]) * a.v[k];
  const std::complex<double> lambda = inner / static_cast<double>(a.dim);
  if (std::abs(std::abs(lambda) - 1.0) > 1e-9) return std::nullopt;
  // The trace only supplies a candidate for λ; comparing a with the scaled b confirms that the
  // matrices really agree.
  QMatrix scaled = b;
  for (auto& e : scaled.v) e *= lambda;
  if (!a.near(scaled)) return std::nullopt;
  return lambda;
}

/// Replays a result with matrices: every rotation once, when the gates so far
/// turn it into its gate's one-qubit Pauli times the gate's sign (times ±i and
/// sign +1 for a label with an imaginary coefficient), anticommuting rotations
/// in input order, and the gates taking every Clifford column to its unit column.
/// The network's cx(a, b) conjugates as the CNOT with control b.
bool result_is_correct(const Bytes& tableau, const Labels& labels, const GateList& gates, int qubits) {
  // Holds the product of the Clifford gates so far, each new one multiplied on the left. Rotations
  // do not enter it; they are checked against its value at their place in the list.
  QMatrix u = QMatrix::identity(qubits);
  // Stores the gate index at which each rotation appeared, which serves both the exactly-once
  // check and the order check below.
  std::vector<std::optional<size_t>> emitted(labels.size());
  for (size_t g = 0; g < gates.size(); ++g) {
    const GateTuple& gate = gates[g];
    const int q0 = static_cast<int>(gate.qubits.first), q1 = static_cast<int>(gate.qubits.second);
    if (gate.name == "h") u = hadamard(q0, qubits) * u;
    else if (gate.name == "s") u = phase_s(q0, qubits) * u;
    else if (gate.name == "sx") u = sqrt_x(q0, qubits) * u;
    else if (gate.name == "cx") u = cnot(q1, q0, qubits) * u;
    else {
      const uint64_t r = gate.extra.first;
      // Rejects an index past the labels, a rotation emitted twice, and a one-qubit rotation whose
      // unused second qubit is not 0.
      if (r >= labels.size() || emitted[r] || q1 != 0) return false;
      emitted[r] = g;
      const QMatrix axis = gate.name == "rx" ? pauli_x(q0, qubits) : gate.name == "ry" ? pauli_y(q0, qubits)
                                                                                      : pauli_z(q0, qubits);
      // Conjugating the label by the gates so far gives the operator the rotation has at this
      // point. After cx(0, 1) the label -ZZ becomes -Z on qubit 0, so λ is -1 and the gate must
      // carry sign -1.
      auto lambda = proportion(u * label_matrix(labels[r], qubits) * u.adjoint(), axis);
      if (!lambda) return false;
      const int sign = gate.extra.second;
      // A label with a real coefficient stays Hermitian under conjugation and gives λ = ±1; a
      // factor i makes λ = ±i, whose real part is zero.
      const bool imaginary = std::abs(lambda->real()) < 1e-9;
      if (imaginary ? sign != 1 : std::abs(*lambda - double(sign)) > 1e-9) return false;
    }
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    if (!emitted[i]) return false;
    const QMatrix pi = label_matrix(labels[i], qubits);
    for (size_t j = 0; j < i; ++j) {
      const QMatrix pj = label_matrix(labels[j], qubits);
      QMatrix anti = pj * pi;
      for (auto& e : anti.v) e = -e;
      // Two Paulis anticommute when pi·pj equals -(pj·pi), and then the earlier label must come
      // first in the circuit. Commuting pairs may appear in either order. Reading `emitted[j]` is
      // fine because j < i has already passed the check above.
      if ((pi * pj).near(anti) && *emitted[j] > *emitted[i]) return false;
    }
  }
  const size_t side = 2 * qubits;
  for (size_t c = 0; c < side; ++c) {
    Bytes x(qubits), z(qubits);
    // Column c is one Pauli: its x bits are in the first n rows and its z bits in the last n. For
    // two qubits and c = 1 these are bytes 1 and 5, then 9 and 13.
    for (int k = 0; k < qubits; ++k) x[k] = tableau[k * side + c], z[k] = tableau[(qubits + k) * side + c];
    const QMatrix unit = c < size_t(qubits) ? pauli_x(int(c), qubits) : pauli_z(int(c - qubits), qubits);
    // `proportion` accepts any factor of modulus 1, so the signs of the Clifford columns are
    // deliberately left out of the verdict.
    if (!proportion(u * pauli_matrix(x, z, 0) * u.adjoint(), unit)) return false;
  }
  return true;
}

// A cx is its own inverse, so a single cx(0, 1) brings this tableau back to the identity. It is
// also not done at the start, which forces the search to take a step.
const Bytes kCx01 = tableau_after({CliffordOp::cx(0, 1)}, 2);

}  // namespace

TEST(pauli_done_networks_return_nothing_without_drawing) {
  PauliNetworkModelInfo model = model_with(two_qubit_ops(), pick(0), 0.0f, 5);
  // `untouched` is a twin with the same seed; equal next values at the end show that the calls on
  // `rng` drew nothing.
  Rng rng(1), untouched(1);
  auto one = synthesize_pauli(model, identity_tableau(2), {}, rng);
  EXPECT(one.ok() && one->empty());
  // Each of the three runs offers the same empty list without an attempt, so the result is a
  // success with no gates rather than the no-solution error.
  auto best = run_pauli(model, "m", 3, identity_tableau(2), {}, rng);
  EXPECT(best.ok() && best->empty());
  EXPECT_EQ(rng.next_u32(), untouched.next_u32());
  auto none = run_pauli(model, "m", 0, identity_tableau(2), {}, rng);
  EXPECT(!none.ok() && none.error().message == "No solution found in 0 pauli network synthesis runs for model m.");
  // No attempt, no network: an invalid label is not looked at.
  auto unread = run_pauli(model, "m", 0, identity_tableau(2), Labels{"xx"}, rng);
  EXPECT(!unread.ok() && unread.error().message == "No solution found in 0 pauli network synthesis runs for model m.");
  EXPECT_PRECONDITION(run_pauli(model, "m", 1, identity_tableau(2), Labels{"xx"}, rng));
  // Two qubits need 16 bytes, and 15 is not (2n)² for any n, so building the network already
  // fails.
  EXPECT_PRECONDITION(synthesize_pauli(model, Bytes(15, 0), {}, rng));
}

TEST(pauli_cx_is_followed_by_the_rotations_it_frees) {
  // cx(0, 1) from the cx tableau: -ZZ becomes -Z on qubit 0, XX an X on qubit 1;
  // ZI (Z on qubit 1) waits for XX and YX for both, so they follow pass by pass.
  PauliNetworkModelInfo model = model_with(two_qubit_ops(), pick(4), 0.0f, 0);
  Rng rng(2);
  // A limit of 0 still permits one gate: step 0 applies the cx, and step 1 tests for completion
  // before it tests the limit.
  auto result = synthesize_pauli(model, kCx01, Labels{"-ZZ", "XX", "ZI", "iYX"}, rng);
  EXPECT(result.ok());
  if (result.ok()) {
    // The extra pair holds the label's index and the sign. The last entry has sign +1 although its
    // label carries an i.
    EXPECT(*result == (GateList{{"cx", {0, 1}, {0, 0}},
                                {"rz", {0, 0}, {0, -1}},
                                {"rx", {1, 0}, {1, 1}},
                                {"rz", {1, 0}, {2, 1}},
                                {"ry", {1, 0}, {3, 1}}}));
    EXPECT(result_is_correct(kCx01, {"-ZZ", "XX", "ZI", "iYX"}, *result, 2));
  }
  // A rotation that is single-qubit from the start waits for the first cx.
  PauliNetworkModelInfo cx_only = model_with(two_qubit_ops(), pick(4), 0.0f, 5);
  // The first cx leaves ZI a Z on qubit 1 and releases it, but it also turns the block into a cx.
  // The second cx restores the identity, so the rotation ends up between the two.
  auto late = synthesize_pauli(cx_only, identity_tableau(2), Labels{"ZI"}, rng);
  EXPECT(late.ok() && *late == (GateList{{"cx", {0, 1}, {0, 0}}, {"rz", {1, 0}, {0, 1}}, {"cx", {0, 1}, {0, 0}}}));
  PauliNetworkModelInfo h_only = model_with(two_qubit_ops(), pick(0), 0.0f, 5);
  // Every second h restores the block, yet absorption runs only after a cx, so the rotation stays
  // pending until step 6 exceeds the limit of 5.
  auto never = synthesize_pauli(h_only, identity_tableau(2), Labels{"ZI"}, rng);
  EXPECT(!never.ok() && never.error().message == "Solution not found in pauli network synthesis");
}

TEST(pauli_argmax_ties_nans_and_outputs_past_the_ops) {
  // With a step limit of 0 only the first step's choice can finish kCx01: cx(0, 1), output 4.
  struct Case {
    std::vector<float> logits;
    bool finishes;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 3, 3, 1}, true},          // a tie keeps the lower index
      {{0, 0, 0, 0, 3, 4, 1}, false},
      {{kNaN, 0, 0, 0, 5, 0, 0}, false},      // a NaN at index 0 keeps index 0
      {{0, kNaN, 0, 0, 5, 0, 0}, true},       // a later NaN never wins
      {{0, 0, 0, 0, 5, kNaN, 0}, true},
      {{0, 0, 0, 0, 1, 0, 2}, false},         // the no-gate output
      {{0, 0, 0, 0, 1, 0, 0, 0, 2}, false},   // any output past the ops
  };
  Rng rng(3);
  for (const Case& c : cases) {
    // Zero noise makes the row's logits the exact network output, so the outcome depends on the
    // argmax rule alone. The nine-value row gives the network three outputs past the six ops.
    PauliNetworkModelInfo model = model_with(two_qubit_ops(), c.logits, 0.0f, 0);
    auto result = synthesize_pauli(model, kCx01, {}, rng);
    EXPECT_EQ(result.ok(), c.finishes);
    if (!c.finishes) EXPECT(result.error().message == "Solution not found in pauli network synthesis");
  }
  // Outputs past the ops use steps and record nothing.
  PauliNetworkModelInfo idle = model_with(two_qubit_ops(), pick(8, 9), 0.0f, 3);
  // Steps 0 to 3 each choose output 8 and leave the network unchanged; step 4 then exceeds the
  // limit of 3.
  EXPECT(!synthesize_pauli(idle, kCx01, {}, rng).ok());
  auto many = run_pauli(idle, "idle", 4, kCx01, {}, rng);
  EXPECT(!many.ok() && many.error().message == "No solution found in 4 pauli network synthesis runs for model idle.");
}

TEST(pauli_observation_follows_rows_then_clifford_columns) {
  // The view built by hand from its definition: O (block, then the first
  // `horizon` pending rotation columns), rows relabelled, then the block's
  // columns; positions r·W + c of the ones, in increasing order.
  Rng rng(5);
  // The moduli vary independently: two or three qubits, 0 to 4 rotations and horizon 0 to 3. Trial
  // 9 has more rotations than its horizon of 1 shows, while trial 5 has a horizon of 1 and no
  // rotation to show.
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t n = 2 + trial % 2, block = 2 * n;
    Bytes tableau(block * block);
    for (auto& b : tableau) b = rng.next_u32() & 1;
    Labels labels;
    const size_t m = trial % 5;
    for (size_t j = 0; j < m; ++j) {
      std::string label;
      for (uint64_t k = 0; k < n; ++k) label += "IXYZ"[rng.uniform_index(4)];
      labels.push_back(label);
    }
    PauliNetwork net(tableau, labels);
    // Absorbing in every third trial can remove rotations, so the pending indices may have gaps
    // and a shown column need not equal the rotation index.
    if (trial % 3 == 0) {
      net.apply_op(CliffordOp::cx(0, 1));
      try {
        net.absorb_rotations();
      } catch (const PreconditionViolation&) {
        continue;  // an all-I rotation
      }
    }
    std::vector<uint64_t> perm(n);
    for (uint64_t i = 0; i < n; ++i) perm[i] = i;
    rng.shuffle(perm.data(), perm.size());
    const uint64_t horizon = trial % 4, width = block + horizon;
    std::vector<uint64_t> pending_all;
    for (uint64_t j = 0; j < m; ++j)
      if (net.dag().position(j) != RotationDag::kRemoved) pending_all.push_back(j);
    std::vector<std::vector<uint8_t>> o(block, std::vector<uint8_t>(width, 0)), t = o, f = o;
    for (uint64_t r = 0; r < block; ++r) {
      for (uint64_t c = 0; c < block; ++c) o[r][c] = net.bit(r, c);
      // Horizon columns beyond the pending rotations stay zero and therefore add no positions.
      for (uint64_t c = 0; c < horizon && c < pending_all.size(); ++c) o[r][block + c] = net.bit(r, block + pending_all[c]);
    }
    // The x rows and the z rows move by the same relabelling. With perm {1, 0}, view rows 0, 1, 2,
    // 3 are network rows 1, 0, 3, 2.
    for (uint64_t i = 0; i < n; ++i) t[i] = o[perm[i]], t[n + i] = o[n + perm[i]];
    for (uint64_t r = 0; r < block; ++r) {
      for (uint64_t i = 0; i < n; ++i) f[r][i] = t[r][perm[i]], f[r][n + i] = t[r][n + perm[i]];
      for (uint64_t c = block; c < width; ++c) f[r][c] = t[r][c];
    }
    std::vector<size_t> expected;
    for (uint64_t r = 0; r < block; ++r)
      for (uint64_t c = 0; c < width; ++c)
        if (f[r][c]) expected.push_back(r * width + c);
    std::vector<uint64_t> pending(horizon);
    std::vector<size_t> active(block * width);
    const size_t count = observation_positions(net, perm, horizon, pending, active);
    // Only the first `count` entries are meaningful. Comparing vectors checks the order of the
    // positions as well as their set.
    EXPECT(std::vector<size_t>(active.begin(), active.begin() + count) == expected);
  }
}

TEST(pauli_results_pass_an_independent_replay) {
  // Symmetries whose action maps shift the ops by their index make the search
  // a random walk over h, s, sx and cx; whatever it finds must be right, and
  // run keeps the first attempt of least metrics.
  std::vector<CliffordOp> ops = two_qubit_ops();
  ops.push_back(CliffordOp::sx(0));
  ops.push_back(CliffordOp::sx(1));
  PauliNetworkModelInfo model = model_with(ops, std::vector<float>(ops.size(), 0.0f), 3.0f, 5000, 2, false, 7);
  model.valid_perms.clear();
  model.act_perms.clear();
  for (uint64_t shift = 0; shift < 2 * ops.size(); ++shift) {
    model.valid_perms.push_back(shift % 2 ? std::vector<uint64_t>{1, 0} : std::vector<uint64_t>{0, 1});
    model.act_perms.emplace_back();
    for (uint64_t a = 0; a < ops.size(); ++a) model.act_perms.back().push_back((a + shift) % ops.size());
  }
  size_t rotations_seen = 0, negative = 0;
  Rng problems(11), rng(12);
  int found = 0, cut = 0, finished = 0;
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<CliffordOp> scramble;
    for (int k = 0; k < trial % 4; ++k) scramble.push_back(ops[problems.uniform_index(ops.size())]);
    const Bytes tableau = tableau_after(scramble, 2);
    Labels labels;
    for (size_t j = 0; j < size_t(trial % 4); ++j) {
      std::string label = std::string(problems.next_u32() & 1 ? "-" : "") + (problems.next_u32() & 1 ? "i" : "");
      std::string letters = "II";
      while (letters == "II") letters = {"IXYZ"[problems.uniform_index(4)], "IXYZ"[problems.uniform_index(4)]};
      labels.push_back(label + letters);
    }
    for (int k = 0; k < 4; ++k) {
      auto result = synthesize_pauli(model, tableau, labels, rng);
      if (!result) continue;
      ++found;
      EXPECT(result_is_correct(tableau, labels, *result, 2));
      for (const GateTuple& g : *result) {
        if (g.name[0] == 'r') ++rotations_seen, negative += g.extra.second < 0;
      }
    }
    // run keeps the first attempt of least metrics, each attempt told the best so far.
    const uint64_t seed = 100 + trial;
    Rng attempts(seed), replay(seed);
    std::optional<GateList> expected;
    GateMetrics best = kUnbeaten;
    GateList gates;
    for (int k = 0; k < 3; ++k) {
      auto solved = attempt_pauli(model, tableau, labels, best, attempts, gates);
      if (!solved || !*solved) continue;
      GateMetrics m = metrics_from_circuit(gates, 2);
      if (m < best) best = m, expected = gates;
    }
    auto got = run_pauli(model, "m", 3, tableau, labels, replay);
    EXPECT_EQ(got.ok(), expected.has_value());
    if (got.ok() && expected) EXPECT(*got == *expected);
    EXPECT_EQ(attempts.next_u32(), replay.next_u32());
    // From one generator state, an attempt told what to beat agrees with the
    // plain one, or gives up on a circuit that would not be below it.
    for (const GateMetrics& beat : {GateMetrics{1, 1, 9, 9}, GateMetrics{2, 3, 0, 0}, kUnbeaten}) {
      Rng bounded(seed + 1000), plain(seed + 1000);
      auto solved = attempt_pauli(model, tableau, labels, beat, bounded, gates);
      auto full = synthesize_pauli(model, tableau, labels, plain);
      if (!solved) {
        EXPECT(!full.ok());
      } else if (*solved) {
        ++finished;
        EXPECT(full.ok() && *full == gates);
      } else {
        ++cut;
        EXPECT(!full.ok() || !(metrics_from_circuit(*full, 2) < beat));
      }
    }
  }
  EXPECT(found > 40);
  EXPECT(rotations_seen > 40 && negative > 5);  // the replay saw real work, signs of both kinds
  EXPECT(cut > 0 && finished > 0);
}

TEST(pauli_inconsistent_models_are_preconditions) {
  // Each entry below copies this valid two-symmetry model and breaks one property, so a failure
  // points to a single check.
  const PauliNetworkModelInfo good = model_with(two_qubit_ops(), std::vector<float>(7, 0.0f), 1.0f, 5, 2, true);
  Rng rng(4);
  std::vector<std::pair<const char*, PauliNetworkModelInfo>> broken;
  broken.emplace_back("no symmetry", good);
  broken.back().second.valid_perms.clear();
  broken.emplace_back("short symmetry", good);
  broken.back().second.valid_perms[1] = {1};
  broken.emplace_back("symmetry beyond the qubits", good);
  broken.back().second.valid_perms[1] = {1, 2};
  broken.emplace_back("fewer action maps", good);
  broken.back().second.act_perms.pop_back();
  broken.emplace_back("short action map", good);
  broken.back().second.act_perms[1].resize(5);
  broken.emplace_back("action beyond the ops", good);
  broken.back().second.act_perms[0][2] = 6;
  broken.emplace_back("op outside the network", good);
  broken.back().second.ops[1] = CliffordOp::h(2);
  broken.emplace_back("cx outside the network", good);
  broken.back().second.ops[4] = CliffordOp::cx(0, 2);
  broken.emplace_back("observation wider than the input", good);
  // A horizon of 3 needs 4·(4 + 3) = 28 inputs, and the network has 24.
  broken.back().second.horizon = 3;
  broken.emplace_back("huge horizon", good);
  // A plain sum would wrap: 4 + (2^64 - 1) is 3, and 4·3 = 12 would seem to fit into 24. The check
  // divides instead and so refuses it.
  broken.back().second.horizon = ~uint64_t{0};
  for (auto& [what, model] : broken) {
    // The tableau must not be done here, because a finished network returns before the model is
    // examined.
    EXPECT_PRECONDITION(synthesize_pauli(model, kCx01, Labels{"XX"}, rng));
    EXPECT_PRECONDITION(run_pauli(model, "m", 2, kCx01, Labels{"XX"}, rng));
  }
  // A narrower observation than the input is allowed.
  PauliNetworkModelInfo narrow = good;
  narrow.horizon = 1;
  (void)synthesize_pauli(narrow, kCx01, Labels{"XX"}, rng);
  // A model on more qubits than the circuit metrics allow ends run.
  PauliNetworkModelInfo few = model_with(two_qubit_ops(), pick(4), 0.0f, 0);
  // The consistency check uses the network's two qubits, so the attempt itself succeeds; the
  // metrics then get `num_qubits` = 1 and meet a cx on qubit 1.
  few.num_qubits = 1;
  EXPECT_PRECONDITION(run_pauli(few, "m", 1, kCx01, {}, rng));
}

TEST(pauli_construction_reports_unusable_entries_in_order_of_precedence) {
  const std::string name = "pauli_network_4q_L_4", path = "/models/pauli-ai-models";
  std::vector<GateSpec> gates;
  // Four qubits with three gates each and three neighbouring pairs with two directions make 12 + 6
  // = 18 gates, the length of the action map below.
  for (uint64_t q = 0; q < 4; ++q) gates.push_back({"h", {q}}), gates.push_back({"s", {q}}), gates.push_back({"sx", {q}});
  for (uint64_t q = 0; q < 3; ++q) gates.push_back({"cx", {q, q + 1}}), gates.push_back({"cx", {q + 1, q}});
  const ActionGates act_gates = {{name, gates}};
  std::vector<uint64_t> actions(18);
  for (size_t i = 0; i < actions.size(); ++i) actions[i] = i;
  const Permutations valid = {{name, {{0, 1, 2, 3}}}}, act = {{name, {actions}}};
  const ModelEntry full = {{"model_name", name}, {"qubits", "4"}, {"default_n_steps", "50"}, {"horizon", "6"}, {"topology", "line"}};
  // Returns the reported lines together with the number of models that loaded.
  auto lines_of = [&](std::vector<ModelEntry> entries, const ActionGates& g,
                      const Permutations& v, const Permutations& a,
                      const std::string& models_path) {
    std::vector<std::string> lines;
    PauliSynthesis synthesis(entries, g, v, a, models_path, [&](std::string_view l) { lines.emplace_back(l); });
    return std::make_pair(lines, synthesis.models().size());
  };
  const std::string prefix = "Error loading model infor for " + name + ": ";
  // No value removes the key, whereas an empty string keeps it present; the two lead to different
  // errors.
  auto with = [&](const char* key, std::optional<std::string> value) {
    ModelEntry e = full;
    if (value) e[key] = *value;
    else e.erase(key);
    return e;
  };
  const std::string not_found = prefix + "Model not found: /tmp/" + name + ".safetensors";
  // Most cases use "/tmp", where the model file is not expected, so an expected field error also
  // shows that it outranks the failed file read. Horizon "+6" parses, which leaves the file error
  // as the one reported.
  const std::pair<std::pair<std::vector<std::string>, size_t>, std::vector<std::string>> cases[] = {
      {lines_of({full}, act_gates, valid, act, path), {}},
      {lines_of({full}, act_gates, valid, act, "/tmp"), {not_found}},
      {lines_of({{{"qubits", "4"}}, {}}, act_gates, valid, act, path), {"Error getting model_name", "Error getting model_name"}},
      {lines_of({with("qubits", std::nullopt)}, {}, {}, {}, "/tmp"), {prefix + "Mising num qubits"}},
      {lines_of({with("qubits", "4x")}, act_gates, valid, act, "/tmp"), {prefix + "invalid digit found in string"}},
      {lines_of({full}, {}, {}, {}, "/tmp"), {prefix + "Mising action gates"}},
      {lines_of({full}, act_gates, {}, {}, "/tmp"), {prefix + "Mising action permutations"}},
      {lines_of({full}, act_gates, {}, act, "/tmp"), {prefix + "Mising valid permutations"}},
      {lines_of({with("horizon", std::nullopt)}, act_gates, valid, act, "/tmp"),
       {prefix + "Missing horizon value in model config."}},
      {lines_of({with("horizon", "")}, act_gates, valid, act, "/tmp"), {prefix + "cannot parse integer from empty string"}},
      {lines_of({with("horizon", "-1")}, act_gates, valid, act, path), {prefix + "invalid digit found in string"}},
      {lines_of({with("default_n_steps", std::nullopt)}, act_gates, valid, act, "/tmp"), {prefix + "Missing default_n_steps"}},
      {lines_of({with("default_n_steps", "99999999999999999999")}, act_gates, valid, act, "/tmp"),
       {prefix + "number too large to fit in target type"}},
      {lines_of({with("horizon", "+6")}, act_gates, valid, act, "/tmp"), {not_found}},
  };
  for (const auto& [got, expected] : cases) EXPECT(got.first == expected);
  EXPECT_EQ(cases[0].first.second, 1u);
  // A second entry of the same name replaces the first only when it loads.
  PauliSynthesis kept({full, with("qubits", "5x")}, act_gates, valid, act, path, [](std::string_view) {});
  // The second entry failed on its qubit count "5x", so the first one is still stored with its own
  // values.
  EXPECT_EQ(kept.models().at(name).topology, std::string("line"));
  EXPECT_EQ(kept.models().at(name).horizon, 6u);
  // The stored network's input equals the observation for 4 qubits and horizon 6: 8·(8 + 6) = 112.
  EXPECT_EQ(kept.models().at(name).net.input_width(), 112u);
  EXPECT(!kept.get_model("abc").ok() && kept.get_model("abc").error().message == "Model abc not found");
  PauliSynthesis replaced({full, with("topology", "other")}, act_gates, valid, act, path, [](std::string_view) {});
  EXPECT_EQ(replaced.models().at(name).topology, std::string("other"));
  // A gate with too few qubits fails the whole construction.
  const ActionGates short_gate = {{name, {{"cx", {1}}}}};
  // The violation must leave the constructor as a precondition failure instead of becoming a
  // diagnostic line for a skipped entry.
  EXPECT_PRECONDITION(PauliSynthesis({full}, short_gate, valid, act, path, [](std::string_view) {}));
}
