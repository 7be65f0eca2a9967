#pragma once
/// The five classes the module registers, one binding file each.

#include "python/boundary.h"

namespace velkor::py {

const ClassDefinition& circuit_routing_class();
const ClassDefinition& clifford_synthesis_class();
const ClassDefinition& permutation_synthesis_class();
const ClassDefinition& linear_function_synthesis_class();
const ClassDefinition& pauli_synthesis_class();

}  // namespace velkor::py
