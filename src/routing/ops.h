#pragma once
/// The routing circuit model: one `Operation` per circuit element, its eight
/// kinds with their gate codes and CNOT costs, the result `Layout`, and
/// `merge_ops`, which fuses two operations that follow each other on one pair.

#include <cstdint>
#include <vector>

namespace velkor {

/// What an operation is. The order is internal; gate codes are mapped explicitly.
enum class OpKind : uint8_t {
  Cnot,             // code 0: directed, self-inverse
  Swap,             // code 1: exchanges two qubits
  SymmetricGate,    // code 2: symmetric in its qubits and self-inverse
  TwoQubitBlock,    // code 3: arbitrary two-qubit block (3 CNOTs)
  TwoCnotBlock,     // code 4: block worth two CNOTs
  Opaque,           // codes >= 10: any other two-qubit gate, keeps its code
  OrderedOneQubit,  // code 5: one-qubit operation kept in mutual order
  Barrier,          // code 6: waits for the latest operation of every qubit
};

/// One circuit element. Qubit fields are labels before routing and physical
/// qubits afterwards; the one-qubit kinds act on `q0`.
struct Operation {
  uint64_t code = 0;        // the caller's gate code, for `Opaque`
  uint64_t id = 0;          // sequence number
  uint32_t q0 = 0;          // qubits fit 32 bits (checked where they enter)
  uint32_t q1 = 0;
  uint32_t cnot_count = 0;  // CNOT cost of an `Opaque` operation
  OpKind kind = OpKind::Cnot;

  /// True for the kinds that occupy two qubits (all but the one-qubit kinds).
  bool is_two_qubit() const { return kind != OpKind::OrderedOneQubit && kind != OpKind::Barrier; }
  /// The same operation with its two qubit fields exchanged.
  Operation flipped() const {
    Operation op = *this;
    op.q0 = q1;
    op.q1 = q0;
    return op;
  }
  /// The same operation acting on (`a`, `b`).
  Operation on(uint64_t a, uint64_t b) const {
    Operation op = *this;
    op.q0 = static_cast<uint32_t>(a);
    op.q1 = static_cast<uint32_t>(b);
    return op;
  }
};

/// A plain operation of `kind` on (`q0`, `q1`).
Operation make_op(OpKind kind, uint64_t q0, uint64_t q1);

/// The operation selected by the caller's gate code; codes 7, 8 and 9 select
/// nothing and violate a precondition. `id` is the position in the input list,
/// and every operation costs 3 CNOTs when it is `Opaque`.
Operation op_from_code(uint64_t code, uint64_t q0, uint64_t q1, uint64_t id);

/// The caller's gate code of `op` (the inverse of `op_from_code`).
uint64_t code_of(const Operation& op);

/// CNOT cost of `op` as the metrics count it.
uint64_t cnot_cost(const Operation& op);

/// Where labels sit before and after a routing run.
struct Layout {
  std::vector<uint64_t> initial;      // physical qubit -> label placed there at the start
  std::vector<uint64_t> phys_to_log;  // physical qubit -> label at the end
  std::vector<uint64_t> log_to_phys;  // label -> physical qubit at the end

  /// Three identity lists 0 .. n-1.
  static Layout identity(uint64_t n);
};

/// Up to two operations that replace `prev` immediately followed by `new_op` on
/// the same pair. Only the fuse cases of the output DAG's merge table occur;
/// any other pair violates a precondition.
struct MergeResult {
  Operation ops[2];
  uint8_t count = 0;
};
MergeResult merge_ops(const Operation& new_op, const Operation& prev);

}  // namespace velkor
