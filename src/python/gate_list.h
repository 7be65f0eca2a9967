#pragma once
/// Synthesized circuits as Python sees them: a list of (name, (q0, q1), (index, sign)).

#include "clifford/circuit.h"
#include "python/boundary.h"

namespace velkor::py {

/// A new list of 3-tuples, or null with an exception set.
PyObject* gate_list_to_python(const GateList& gates);

}  // namespace velkor::py
