/*
 * Refuses inputs that a run could not finish, by throwing or, for a gate between components, by
 * returning an error. The coupling map is checked and reduced to one component label per qubit
 * first, because the distance check indexes by its edge ends and uses the labels to skip pairs no
 * path joins. Error rates and, for scored runs, metric names follow. Operations are checked
 * separately against labels the caller passes in, so one labelling can serve many operation lists.
 * The first problem found ends the check.
 */
#include "routing/input_checks.h"

#include <cmath>
#include <numeric>
#include <string>

#include "common/precondition.h"
#include "routing/metrics.h"

namespace velkor {
namespace {

/// Refusals read like the failure a run would have met: "Thread panicked: …".
[[noreturn]] void refuse(const std::string& cause) { throw PreconditionViolation("Thread panicked: " + cause); }

std::string pair_text(uint64_t a, uint64_t b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; }

/// Union–find root with path halving.
uint32_t root(std::vector<uint32_t>& parent, uint32_t p) {
  while (parent[p] != p) {
    // Pointing each visited qubit at its grandparent shortens later walks: with 0→1→2→3, a walk
    // from 0 leaves 0→2 and 2→3.
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

/// The qubits adjacent to each qubit, as one flat list.
struct Neighbours {
  // The neighbours of p are list[begin[p]] up to, not including, list[begin[p + 1]]; each edge is
  // stored twice, once per end.
  std::vector<uint32_t> begin, list;

  explicit Neighbours(const RoutingInputs& inputs) : begin(inputs.num_qubits + 1, 0) {
    for (const auto& [a, b] : inputs.coupling_map) {
      ++begin[a + 1];
      ++begin[b + 1];
    }
    // Degrees were counted one slot to the right, so the running sum gives slice starts: edges (0,
    // 1) and (1, 2) on 3 qubits give {0, 1, 2, 1}, then {0, 1, 3, 4}.
    std::partial_sum(begin.begin(), begin.end(), begin.begin());
    list.resize(begin.back());
    std::vector<uint32_t> fill(begin.begin(), begin.end() - 1);
    for (const auto& [a, b] : inputs.coupling_map) {
      list[fill[a]++] = static_cast<uint32_t>(b);
      list[fill[b]++] = static_cast<uint32_t>(a);
    }
  }
  std::span<const uint32_t> of(uint64_t p) const { return {list.data() + begin[p], list.data() + begin[p + 1]}; }
};

void check_distances(const RoutingInputs& inputs, const std::vector<uint32_t>& component) {
  const uint64_t n = inputs.num_qubits;
  const DistanceMatrix& d = inputs.dists;
  // Must come before the loops, which index n rows and n columns without checking.
  if (d.size() != n) {
    refuse("the distance matrix is " + std::to_string(d.size()) + " x " + std::to_string(d.size()) + " for " +
           std::to_string(n) + " qubits");
  }
  const Neighbours neighbours(inputs);
  // Marks need no clearing between rows, since a mark left by an earlier qubit never equals the
  // current p.
  std::vector<uint64_t> adjacent_mark(n, UINT64_MAX);  // adjacent_mark[q] == p: q is next to p
  auto disagree = [&](uint64_t p, uint64_t q, const std::string& why) {
    refuse("the distances disagree with the coupling map: dists[" + std::to_string(p) + "][" + std::to_string(q) +
           "] = " + std::to_string(d.at(p, q)) + ", " + why);
  };
  for (uint64_t p = 0; p < n; ++p) {
    for (uint32_t q : neighbours.of(p)) adjacent_mark[q] = p;
    const int32_t* row = d.row(p);
    for (uint64_t q = 0; q < n; ++q) {
      const bool near = q == p || adjacent_mark[q] == p;
      if (near) {
        if (row[q] > 1) disagree(p, q, q == p ? "above 1 for a qubit and itself" : "above 1 for adjacent qubits");
        continue;
      }
      // Tested before the component skip, so entries between components must also be above 1.
      if (row[q] <= 1) disagree(p, q, "at most 1 for qubits that are not adjacent");
      if (component[p] != component[q]) continue;  // never read
      bool closer = false;
      // Strict descent is what guarantees progress: going from neighbour to closer neighbour
      // lowers an integer each time, so the walk must end at a qubit adjacent to q.
      for (uint32_t r : neighbours.of(p)) {
        if (d.at(r, q) < row[q]) {
          closer = true;
          break;
        }
      }
      if (!closer) disagree(p, q, "but no neighbour of qubit " + std::to_string(p) + " is closer to qubit " +
                                      std::to_string(q) + ", so no swap could bring them together");
    }
  }
}

void check_error_rates(const RoutingInputs& inputs) {
  for (const auto& [pair, rate] : inputs.err_map) {
    // NaN compares false with 0.0, so only the isfinite test catches it. Rates above 1 pass.
    if (!std::isfinite(rate) || rate < 0.0) {
      refuse("the error rate of the pair " + pair_text(pair.first, pair.second) + " is " + std::to_string(rate) +
             "; error rates must be finite and not negative");
    }
  }
}

void check_metric_names(const RoutingInputs& inputs) {
  // Computing the values is what looks the names up; no CNOT is counted, so a device of 0 qubits
  // is enough.
  try {
    (void)CircuitMetrics(0, inputs.metrics_names, {}).metric_values();
  } catch (const PreconditionViolation& e) {
    refuse(e.what());
  }
}

}  // namespace

void check_distance_shape(const std::vector<std::vector<int32_t>>& rows, uint64_t num_qubits) {
  if (rows.size() != num_qubits) {
    refuse("the distance matrix has " + std::to_string(rows.size()) + " rows for " + std::to_string(num_qubits) +
           " qubits");
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != num_qubits) {
      refuse("row " + std::to_string(r) + " of the distance matrix has " + std::to_string(rows[r].size()) +
             " entries for " + std::to_string(num_qubits) + " qubits");
    }
  }
}

std::vector<uint32_t> coupling_components(const RoutingInputs& inputs) {
  const uint64_t n = inputs.num_qubits;
  require(n < UINT32_MAX, "more qubits than 32-bit labels can name");
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (size_t k = 0; k < inputs.coupling_map.size(); ++k) {
    const auto& [a, b] = inputs.coupling_map[k];
    if (a >= n || b >= n) {
      refuse("coupling-map edge " + std::to_string(k) + " " + pair_text(a, b) + " names a qubit outside a device of " +
             std::to_string(n) + " qubits");
    }
    // The casts lose nothing because both ends were just found to be below n, which fits 32 bits.
    const uint32_t ra = root(parent, static_cast<uint32_t>(a)), rb = root(parent, static_cast<uint32_t>(b));
    if (ra != rb) parent[ra] = rb;
  }
  // Flattens the trees so that labels can be compared directly. A label is the index of some qubit
  // in the component, not a running number.
  for (uint32_t p = 0; p < n; ++p) parent[p] = root(parent, p);
  return parent;
}

void check_routing_inputs(const RoutingInputs& inputs, bool scored) {
  const std::vector<uint32_t> component = coupling_components(inputs);
  check_distances(inputs, component);
  check_error_rates(inputs);
  if (scored) check_metric_names(inputs);
}

Status check_operations(std::span<const Operation> ops, const RoutingInputs& inputs,
                        const std::vector<uint32_t>& component) {
  const uint64_t n = inputs.num_qubits;
  // This pass covers the whole list before the next one uses qubits as indices into `component`. A
  // bad qubit in a late operation therefore throws even if an earlier operation spans two
  // components.
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    for (uint64_t q : {op.q0, op.q1}) {
      if (q >= n) {
        refuse("operation " + std::to_string(i) + " names qubit " + std::to_string(q) + " outside a device of " +
               std::to_string(n) + " qubits");
      }
    }
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    // The kind is not consulted, so a one-qubit operation whose q0 and q1 differ is held to the
    // same rule.
    if (component[op.q0] != component[op.q1]) {
      return Error{"Operation " + std::to_string(i) + " acts on qubits " + std::to_string(op.q0) + " and " +
                   std::to_string(op.q1) +
                   ", which lie in different components of the coupling map: no swaps can bring them together"};
    }
  }
  return Status::success();
}

}  // namespace velkor
