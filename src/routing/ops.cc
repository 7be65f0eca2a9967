/*
 * Builds operations, translates gate codes to kinds and back, prices kinds in CNOTs and fuses two
 * neighbouring operations on one pair. Both builders pass their qubits through the same range
 * check, so an oversized index is refused before it is narrowed. The stored CNOT count sets the
 * price of `Opaque` operations only, yet merging carries it along for the other kinds.
 */
#include "routing/ops.h"

#include "common/precondition.h"

namespace velkor {

namespace {

/// A qubit as an operation stores it: 32 bits, more than any device has.
uint32_t qubit_field(uint64_t q) {
  // Must come before the cast, which would turn 2^32 + 1 into qubit 1.
  require(q <= UINT32_MAX, "operation names a qubit outside the device");
  return static_cast<uint32_t>(q);
}

}  // namespace

// `id`, `code` and `cnot_count` keep their default 0, so an `Opaque` operation built here costs
// nothing until the caller sets its count.
Operation make_op(OpKind kind, uint64_t q0, uint64_t q1) {
  Operation op;
  op.kind = kind;
  op.q0 = qubit_field(q0);
  op.q1 = qubit_field(q1);
  return op;
}

Operation op_from_code(uint64_t code, uint64_t q0, uint64_t q1, uint64_t id) {
  Operation op;
  op.cnot_count = 3;
  op.id = id;
  switch (code) {
    case 0: op.kind = OpKind::Cnot; break;
    case 1: op.kind = OpKind::Swap; break;
    case 2: op.kind = OpKind::SymmetricGate; break;
    case 3: op.kind = OpKind::TwoQubitBlock; break;
    case 4: op.kind = OpKind::TwoCnotBlock; break;
    case 5: op.kind = OpKind::OrderedOneQubit; break;
    case 6: op.kind = OpKind::Barrier; break;
    default:
      // The default branch also receives 7, 8 and 9, so they have to be refused before the kind
      // becomes `Opaque`.
      require(code >= 10, "gate codes 7, 8 and 9 are not valid routing operations");
      op.kind = OpKind::Opaque;
      op.code = code;
  }
  op.q0 = qubit_field(q0);
  op.q1 = qubit_field(q1);
  return op;
}

uint64_t code_of(const Operation& op) {
  switch (op.kind) {
    case OpKind::Cnot: return 0;
    case OpKind::Swap: return 1;
    case OpKind::SymmetricGate: return 2;
    case OpKind::TwoQubitBlock: return 3;
    case OpKind::TwoCnotBlock: return 4;
    case OpKind::OrderedOneQubit: return 5;
    case OpKind::Barrier: return 6;
    case OpKind::Opaque: return op.code;
  }
  return op.code;
}

uint64_t cnot_cost(const Operation& op) {
  switch (op.kind) {
    case OpKind::Cnot:
    case OpKind::SymmetricGate: return 1;
    case OpKind::TwoCnotBlock: return 2;
    case OpKind::Swap:
    case OpKind::TwoQubitBlock: return 3;
    case OpKind::Opaque: return op.cnot_count;
    case OpKind::OrderedOneQubit:
    case OpKind::Barrier: return 0;
  }
  return 0;
}

Layout Layout::identity(uint64_t n) {
  Layout layout;
  layout.initial.resize(n);
  for (uint64_t i = 0; i < n; ++i) layout.initial[i] = i;
  // The identity is its own inverse, so one list serves both directions.
  layout.phys_to_log = layout.initial;
  layout.log_to_phys = layout.initial;
  return layout;
}

// The newer operation comes first in the arguments although it runs second. Only kinds are
// compared: the caller must ensure that both act on the same pair. Results take their qubit order
// from `new_op`.
MergeResult merge_ops(const Operation& new_op, const Operation& prev) {
  MergeResult result;
  auto block = [&] {
    Operation op = make_op(OpKind::TwoQubitBlock, new_op.q0, new_op.q1);
    op.cnot_count = new_op.cnot_count;
    return op;
  };
  // A swap is cx(a, b), cx(b, a), cx(a, b), and the new CNOT cancels the last of these. The cost
  // drops from 3 + 1 = 4 to 2.
  if (new_op.kind == OpKind::Cnot && prev.kind == OpKind::Swap) {
    // swap(a, b) then cx(a, b) equals cx(a, b) then cx(b, a).
    result.ops[0] = make_op(OpKind::Cnot, new_op.q0, new_op.q1);
    result.ops[1] = make_op(OpKind::Cnot, new_op.q1, new_op.q0);
    result.ops[0].cnot_count = result.ops[1].cnot_count = new_op.cnot_count;
    result.count = 2;
  } else if (new_op.kind == OpKind::TwoQubitBlock && prev.kind != OpKind::TwoQubitBlock) {
    // The copy keeps the `id` of `new_op`, whereas results built through `make_op` have `id` 0.
    result.ops[0] = new_op;
    result.count = 1;
  } else if (new_op.kind == OpKind::TwoCnotBlock && prev.kind != OpKind::TwoQubitBlock) {
    // Two two-CNOT blocks in a row cost 2 + 2 = 4 and become one block of cost 3.
    result.ops[0] = block();
    result.count = 1;
  } else if (prev.kind == OpKind::TwoCnotBlock &&
             (new_op.kind == OpKind::Cnot || new_op.kind == OpKind::Swap ||
              new_op.kind == OpKind::SymmetricGate || new_op.kind == OpKind::Opaque)) {
    result.ops[0] = block();
    result.count = 1;
  } else {
    throw PreconditionViolation("merge_ops called on a pair of operations that does not fuse");
  }
  return result;
}

}  // namespace velkor
