#include "pauli/network.h"

#include <complex>
#include <string>
#include <vector>

#include "pauli/pauli_matrix.test.h"
#include "testing/test.h"

using namespace velkor;
using namespace velkor::testing;

namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<std::string>;

/// The (2n)² bytes of the 2n × 2n identity.
Bytes identity_tableau(uint64_t n) {
  Bytes t(4 * n * n, 0);
  for (uint64_t i = 0; i < 2 * n; ++i) t[i * 2 * n + i] = 1;
  return t;
}

PauliNetwork network(const Bytes& tableau, const Labels& labels) { return PauliNetwork(tableau, labels); }

/// The bits of rotation j's column and of its Pauli record, X bits then Z bits.
Bytes column_bits(const PauliNetwork& net, uint64_t j) {
  auto c = net.column(2 * net.num_qubits() + j);
  return {c.begin(), c.end()};
}
Bytes pauli_bits(const PauliNetwork& net, uint64_t j) {
  PauliView p = net.pauli(j);
  Bytes b(p.x.begin(), p.x.end());
  b.insert(b.end(), p.z.begin(), p.z.end());
  return b;
}

}  // namespace

TEST(network_construction_reads_the_tableau_and_labels) {
  PauliNetwork empty = network(identity_tableau(2), {});
  EXPECT(empty.is_done());
  PauliNetwork none = network({}, {});
  EXPECT(none.num_qubits() == 0 && none.is_done());
  EXPECT_PRECONDITION(network(Bytes(15, 0), {}));  // s = 3, n = 1: 4 bytes expected
  EXPECT_PRECONDITION(network(Bytes(17, 0), {}));
  // The tableau is read row after row into a matrix stored by columns.
  Bytes t = identity_tableau(1);
  t[1] = 1;  // row 0, column 1
  PauliNetwork one = network(t, {"-Y"});
  EXPECT(one.bit(0, 1) == 1 && one.bit(1, 0) == 0 && !one.is_done());
  EXPECT(column_bits(one, 0) == (Bytes{1, 1}) && one.pauli(0).phase == 3);
}

TEST(network_construction_failures_come_in_order) {
  auto message = [](const Bytes& t, const Labels& labels) -> std::string {
    try {
      PauliNetwork net(t, labels);
    } catch (const PreconditionViolation& e) {
      return e.what();
    }
    return "";
  };
  // An invalid label is found before a wrong length, and the first one counts.
  EXPECT(message(Bytes(15, 0), {"XX", "xy"}).find("Pauli string label is not valid.") != std::string::npos);
  EXPECT(message(Bytes(15, 0), {"XX", "Y"}).find("expected 4") != std::string::npos);
  EXPECT_EQ(message(identity_tableau(2), {"XX", "XYZ", "Z"}),
            std::string("Number of qubits differ for Clifford (2 qubits) and Paulis (3 qubits)"));
  EXPECT_EQ(message(identity_tableau(2), {"Z"}),
            std::string("Number of qubits differ for Clifford (2 qubits) and Paulis (1 qubits)"));
}

TEST(anticommuting_rotations_wait_for_earlier_ones) {
  PauliNetwork commuting = network(identity_tableau(2), {"XZ", "ZX"});
  EXPECT_EQ(commuting.dag().edge_count(), 0u);
  PauliNetwork anti = network(identity_tableau(2), {"XI", "ZI", "IY", "YY"});
  // XI/ZI anticommute (qubit 1); IY commutes with both; YY anticommutes with XI and ZI, not IY.
  EXPECT(anti.dag().has_edge(1, 0));
  EXPECT(anti.dag().has_edge(3, 0) && anti.dag().has_edge(3, 1) && !anti.dag().has_edge(3, 2));
  EXPECT_EQ(anti.dag().edge_count(), 3u);
}

TEST(cx_absorbs_zz_while_xx_waits_for_the_next_pass) {
  PauliNetwork net = network(identity_tableau(2), {"ZZ", "XI"});
  EXPECT(net.dag().has_edge(1, 0));
  EXPECT(net.absorb_rotations().empty());  // ZZ acts on two qubits, XI waits for it
  net.apply_op(CliffordOp::cx(0, 1));
  EXPECT(pauli_bits(net, 0) == (Bytes{0, 0, 1, 0}));  // Z on qubit 0
  EXPECT(pauli_bits(net, 1) == (Bytes{1, 1, 0, 0}));  // XX
  std::vector<RotationHit> hits = net.absorb_rotations();
  EXPECT(hits == (std::vector<RotationHit>{{0, 2, 0}}));
  EXPECT(column_bits(net, 0) == (Bytes{0, 0, 0, 0}));  // absorbed: the column is cleared
  EXPECT(pauli_bits(net, 0) == (Bytes{0, 0, 1, 0}));   // its Pauli is kept
  uint64_t pending[4];
  EXPECT_EQ(net.pending_rotations(pending), 1u);
  EXPECT_EQ(pending[0], 1u);
  // The Clifford block took the cx as well: it is no longer the identity.
  EXPECT(net.bit(0, 1) == 1 && net.bit(3, 2) == 1);
  net.reset();
  EXPECT(net.absorb_rotations().empty() && net.pending_rotations(pending) == 2);
}

TEST(absorption_passes_follow_the_front_and_clear_chains) {
  // On one qubit: Z, then X (waits for Z), then Z (waits for X). One call
  // absorbs the chain pass by pass, in dependency order.
  PauliNetwork net = network(identity_tableau(1), {"Z", "X", "-Y", "Z"});
  std::vector<RotationHit> hits = net.absorb_rotations();
  EXPECT(hits == (std::vector<RotationHit>{{0, 2, 0}, {0, 0, 1}, {0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(net.rotation_sign(2), -1);
  EXPECT(net.is_done());
  // A front rotation on no qubit cannot be absorbed.
  PauliNetwork idle = network(identity_tableau(2), {"XX", "II"});
  EXPECT_PRECONDITION(idle.absorb_rotations());
  PauliNetwork blocked = network(identity_tableau(1), {"I"});
  EXPECT_PRECONDITION(blocked.absorb_rotations());
}

TEST(one_qubit_gates_flip_signs_by_the_phase_rules) {
  struct Case {
    const char* label;
    CliffordOp op;
    Bytes bits;  // x then z after the op
    int32_t phase;
    int8_t sign_before, sign_after;
  };
  const Case cases[] = {
      {"Y", CliffordOp::h(0), {1, 1}, 3, 1, -1},
      {"X", CliffordOp::s(0), {1, 1}, 1, 1, 1},
      {"Y", CliffordOp::s(0), {1, 0}, 2, 1, -1},
      {"Z", CliffordOp::h(0), {1, 0}, 0, 1, 1},
      {"-X", CliffordOp::h(0), {0, 1}, 2, -1, -1},
      {"Z", CliffordOp::sx(0), {1, 1}, 3, 1, -1},
      {"Y", CliffordOp::sx(0), {0, 1}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    PauliNetwork net = network(identity_tableau(1), {c.label});
    EXPECT_EQ(net.rotation_sign(0), c.sign_before);
    net.apply_op(c.op);
    EXPECT(pauli_bits(net, 0) == c.bits);
    EXPECT_EQ(net.pauli(0).phase, c.phase);
    EXPECT_EQ(net.rotation_sign(0), c.sign_after);
  }
}

TEST(gate_rules_are_conjugation_by_the_gate) {
  // Every two-qubit Pauli with every phase, through every gate: the updated
  // record is U·P·U† for the gate's matrix. The network's CX(a, b) adds row b
  // into row a, which is the CNOT with control b and target a.
  struct Gate {
    CliffordOp op;
    QMatrix u;
  };
  std::vector<Gate> gates;
  for (int q = 0; q < 2; ++q) {
    gates.push_back({CliffordOp::h(q), hadamard(q, 2)});
    gates.push_back({CliffordOp::s(q), phase_s(q, 2)});
    gates.push_back({CliffordOp::sx(q), sqrt_x(q, 2)});
  }
  gates.push_back({CliffordOp::cx(0, 1), cnot(1, 0, 2)});
  gates.push_back({CliffordOp::cx(1, 0), cnot(0, 1, 2)});
  const char* letters = "IXYZ";
  const char* coefficients[] = {"", "-i", "-", "i"};
  size_t checked = 0;
  for (const char* coefficient : coefficients)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        for (const Gate& gate : gates) {
          const std::string label = std::string(coefficient) + letters[a] + letters[b];
          PauliNetwork net = network(identity_tableau(2), {label});
          const PauliView p = net.pauli(0);
          const QMatrix before = pauli_matrix(p.x, p.z, p.phase);
          net.apply_op(gate.op);
          const PauliView q = net.pauli(0);
          EXPECT(pauli_matrix(q.x, q.z, q.phase).near(gate.u * before * gate.u.adjoint()));
          ++checked;
        }
  EXPECT_EQ(checked, 4u * 16 * 8);
  // The sign is the coefficient of the product of I, X, Y, Z letters.
  for (const char* label : {"XY", "-XY", "YY", "-iYZ", "iZI", "-ZY"}) {
    PauliNetwork net = network(identity_tableau(2), {label});
    EXPECT_EQ(net.rotation_sign(0), label[0] == '-' && label[1] != 'i' ? -1 : 1);
  }
}

TEST(gates_update_the_clifford_block_row_by_row) {
  PauliNetwork net = network(identity_tableau(2), {"XY"});
  net.apply_op(CliffordOp::h(1));  // swap rows 1 and 3
  EXPECT(net.bit(1, 3) == 1 && net.bit(3, 1) == 1 && net.bit(1, 1) == 0);
  net.apply_op(CliffordOp::h(1));
  net.apply_op(CliffordOp::s(0));  // row 2 ^= row 0
  EXPECT(net.bit(2, 0) == 1 && net.bit(2, 2) == 1);
  net.apply_op(CliffordOp::s(0));  // and back, over GF(2)
  net.apply_op(CliffordOp::cx(1, 0));  // row 1 ^= row 0, row 2 ^= row 3
  EXPECT(net.bit(1, 0) == 1 && net.bit(2, 3) == 1);
  net.apply_op(CliffordOp::cx(1, 0));
  // The rotation column took the same row operations as its Pauli record.
  EXPECT(column_bits(net, 0) == pauli_bits(net, 0));
  EXPECT(!net.is_done());  // the rotation is still pending
  EXPECT_PRECONDITION(net.apply_op(CliffordOp::h(2)));
  EXPECT_PRECONDITION(net.apply_op(CliffordOp::cx(0, 2)));
}
