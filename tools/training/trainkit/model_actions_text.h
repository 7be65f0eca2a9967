// The text form of a model's actions that the Clifford and Pauli-network training tools
// hand to their evaluators (written by tools/training/<family>/catalogue.py): after the
// family's own header numbers, per op "kind q0 q1" (0 = h, 1 = s, 2 = sx, 3 = cx), then
// the number of symmetries and per symmetry its valid_perms values, then one act_perms
// value per op.
#pragma once

#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

#include "clifford/model_actions.h"

namespace velkor {

/// Reads `ops` ops on `n` qubits and the symmetries, each relabelling `view_size`
/// positions (n² cells for Cliffords, n qubits for Pauli networks), into `actions`;
/// false when the text is short or malformed, or holds an sx and `with_sx` is false.
inline bool read_actions_text(std::istream& in, uint64_t n, uint64_t ops, uint64_t view_size, bool with_sx,
                              ModelActions& actions) {
  for (uint64_t k = 0; k < ops; ++k) {
    uint64_t kind = 0, q0 = 0, q1 = 0;
    if (!(in >> kind >> q0 >> q1) || q0 >= n || q1 >= n) return false;
    switch (kind) {
      case 0: actions.ops.push_back(CliffordOp::h(q0)); break;
      case 1: actions.ops.push_back(CliffordOp::s(q0)); break;
      case 2:
        if (!with_sx) return false;
        actions.ops.push_back(CliffordOp::sx(q0));
        break;
      case 3:
        if (q0 == q1) return false;
        actions.ops.push_back(CliffordOp::cx(q0, q1));
        break;
      default: return false;
    }
  }
  uint64_t symmetries = 0;
  if (!(in >> symmetries) || symmetries == 0) return false;
  for (uint64_t j = 0; j < symmetries; ++j) {
    std::vector<uint64_t> valid(view_size), act(ops);
    for (uint64_t& v : valid)
      if (!(in >> v) || v >= view_size) return false;
    for (uint64_t& a : act)
      if (!(in >> a) || a >= ops) return false;
    actions.valid_perms.push_back(std::move(valid));
    actions.act_perms.push_back(std::move(act));
  }
  return true;
}

}  // namespace velkor
