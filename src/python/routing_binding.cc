// CircuitRouting(): route, transpile, get_dists_max_value.

#include <map>
#include <memory>
#include <unordered_map>

#include "python/classes.h"
#include "routing/input_checks.h"
#include "routing/routing.h"

namespace velkor::py {
namespace {

using Core = CircuitRouting;

/// One circuit element as Python passes it: (code, (q0, q1)).
using GateTuple = std::pair<uint64_t, std::pair<uint64_t, uint64_t>>;

/// Gate codes to operations; codes 7, 8 and 9 violate a precondition, so the
/// call fails before any routing starts.
std::vector<Operation> py_to_circuit(const std::vector<GateTuple>& circuit) {
  // Output element i comes from input element i, so circuit order is kept. The position is passed
  // to op_from_code along with the code and the two qubits.
  std::vector<Operation> ops;
  ops.reserve(circuit.size());
  for (size_t i = 0; i < circuit.size(); ++i) {
    ops.push_back(op_from_code(circuit[i].first, circuit[i].second.first, circuit[i].second.second, i));
  }
  return ops;
}

/// Operations to a Python list of (code, (q0, q1)) tuples. A routed circuit
/// repeats a few hundred distinct gates (codes on coupling-map edges) hundreds
/// of thousands of times, so each distinct tuple is built once and shared:
/// tuples are immutable, and the list takes one reference per element.
PyObject* circuit_to_py(const std::vector<Operation>& ops) {
  // Equality covers the code and both qubits in order, so (0, (1, 2)) and (0, (2, 1)) are
  // different keys and get separate tuples.
  struct Key {
    uint64_t code, q0, q1;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      // Multiplication and addition bind tighter than ^, and unsigned overflow simply wraps. The
      // last step folds high bits into the low ones: code 0 on qubits (0, 5) gives h = 5, and 5 >>
      // 31 is 0, so the hash is 5. A collision costs only time, because operator== decides whether
      // two keys match.
      uint64_t h = k.code * 0x9E3779B97F4A7C15ULL ^ (k.q0 * 0xC2B2AE3D27D4EB4FULL + k.q1);
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  // Owns one reference to each distinct tuple until the function returns; the list holds its own
  // references, so the tuples survive when this map is destroyed.
  std::unordered_map<Key, Ref, KeyHash> made;
  // The new list starts with null slots, which its deallocator accepts, so the early returns below
  // can drop it half filled.
  Ref list(PyList_New(static_cast<Py_ssize_t>(ops.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Key key{code_of(ops[i]), ops[i].q0, ops[i].q1};
    auto it = made.find(key);
    if (it == made.end()) {
      Ref code(to_python(key.code)), q0(to_python(key.q0)), q1(to_python(key.q1));
      if (!code || !q0 || !q1) return nullptr;
      // PyTuple_Pack takes its own references, so the Refs keep theirs and release them at the end
      // of the block.
      Ref qubits(PyTuple_Pack(2, q0.get(), q1.get()));
      if (!qubits) return nullptr;
      Ref item(PyTuple_Pack(2, code.get(), qubits.get()));
      if (!item) return nullptr;
      // Points the iterator at the new entry, so new and repeated gates both continue through the
      // same line below. It is looked up afresh for each element, so rehashing in the map does no
      // harm.
      it = made.emplace(key, std::move(item)).first;
    }
    // PyList_SET_ITEM steals a reference, while the map still needs its own. For the gates A, B, A
    // two tuples are built, and A's count is 3 until the map goes away, then 2.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(it->second.get()));
  }
  return list.release();
}

/// The Python result: (routed circuit, (initial, phys_to_log, log_to_phys)).
PyObject* routed_to_python(const RoutedResult& best) {
  // Each part is checked before the next is built, and the Refs release whatever exists if a later
  // step fails.
  Ref circuit(circuit_to_py(best.ops));
  if (!circuit) return nullptr;
  const Layout& layout = best.layout;
  Ref layouts(to_python(std::make_tuple(layout.initial, layout.phys_to_log, layout.log_to_phys)));
  if (!layouts) return nullptr;
  // The tuple adds its own references to both parts; if it cannot be made, the null goes straight
  // to the caller.
  return PyTuple_Pack(2, circuit.get(), layouts.get());
}

/// The shared inputs from their converted Python forms. A distance matrix of
/// another size than `num_qubits` is refused before anything of that size is made.
RoutingInputs make_inputs(std::vector<CouplingEdge> coupling_map, const std::vector<std::vector<int32_t>>& dists,
                          const std::map<std::pair<uint64_t, uint64_t>, double>& err_map,
                          std::vector<std::string> metrics_names, uint64_t num_qubits) {
  // Has to come before the DistanceMatrix line, which sizes its storage by num_qubits. No return
  // value is read, so a refusal can only leave as an exception.
  check_distance_shape(dists, num_qubits);
  RoutingInputs inputs;
  // The edges and the metric names were taken by value so that they can be moved on; the distances
  // and the error map are only read.
  inputs.coupling_map = std::move(coupling_map);
  inputs.dists = DistanceMatrix(dists, num_qubits);
  inputs.err_map.reserve(err_map.size());
  // The std::map already holds unique, ordered pairs, so (0, 1) and (1, 0) are separate entries in
  // it.
  for (const auto& [pair, error] : err_map) inputs.err_map.emplace(pair, error);
  inputs.metrics_names = std::move(metrics_names);
  inputs.num_qubits = num_qubits;
  return inputs;
}

// Accepts no arguments, which the null name table and the zero count express; the core is default
// constructed.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* no_slots[1] = {nullptr};
    if (!collect_arguments("CircuitRouting.__new__", nullptr, 0, args, kwargs, no_slots)) return nullptr;
    return wrap_instance(type, std::make_unique<const Core>());
  });
}

// Runs in fixed stages: parse, convert the circuit, bundle the device data, search, convert the
// result. A failure at any stage skips the later ones.
PyObject* route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::vector<GateTuple> circuit;
    uint64_t runs = 0, num_qubits = 0;
    std::vector<CouplingEdge> coupling_map;
    std::vector<std::vector<int32_t>> dists;
    std::map<std::pair<uint64_t, uint64_t>, double> err_map;
    std::vector<std::string> metrics_names;
    // The seven names follow the order of the seven output variables at the end of the call and of
    // the signature in kRouteDoc.
    if (!parse_arguments("CircuitRouting.route",
                         {"circuit", "runs", "coupling_map", "dists", "err_map", "metrics_names", "num_qubits"}, args,
                         nargs, kwnames, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)) {
      return nullptr;
    }
    // Done before make_inputs, so a call with both a bad gate code and a bad distance table fails
    // on the gate code.
    std::vector<Operation> ops = py_to_circuit(circuit);
    // coupling_map and metrics_names are moved from here and must not be read afterwards; inputs
    // holds them now.
    RoutingInputs inputs = make_inputs(std::move(coupling_map), dists, err_map, std::move(metrics_names), num_qubits);
    Interruptible interrupt;
    Result<RoutedResult> best = core_of<Core>(self).route(ops, runs, inputs, interrupt.cancellation());
    // value() may be read only once succeeded() has returned true.
    if (!interrupt.succeeded(best)) return nullptr;
    return routed_to_python(best.value());
  });
}

// Follows the same stages as route, with extra search limits and the starting placements.
PyObject* transpile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::vector<GateTuple> circuit;
    // These share one type, so exchanging two of them still compiles. Take care with the order,
    // which differs between the two calls: in the Python signature num_qubits and max_seconds come
    // last, while the core receives num_qubits inside inputs.
    uint64_t runs = 0, inner_its = 0, its = 0, shots = 0, num_qubits = 0, max_seconds = 0;
    std::vector<std::vector<uint64_t>> layout;
    std::vector<CouplingEdge> coupling_map;
    std::vector<std::vector<int32_t>> dists;
    std::map<std::pair<uint64_t, uint64_t>, double> err_map;
    std::vector<std::string> metrics_names;
    if (!parse_arguments("CircuitRouting.transpile",
                         {"circuit", "runs", "inner_its", "its", "shots", "layout", "coupling_map", "dists", "err_map",
                          "metrics_names", "num_qubits", "max_seconds"},
                         args, nargs, kwnames, circuit, runs, inner_its, its, shots, layout, coupling_map, dists,
                         err_map, metrics_names, num_qubits, max_seconds)) {
      return nullptr;
    }
    std::vector<Operation> ops = py_to_circuit(circuit);
    RoutingInputs inputs = make_inputs(std::move(coupling_map), dists, err_map, std::move(metrics_names), num_qubits);
    Interruptible interrupt;
    Result<RoutedResult> best = core_of<Core>(self).transpile(ops, runs, inner_its, its, shots, layout, inputs,
                                                              max_seconds, interrupt.cancellation());
    if (!interrupt.succeeded(best)) return nullptr;
    return routed_to_python(best.value());
  });
}

// Being static and without arguments, it gets null for both parameters, so they are left unnamed
// and no instance is needed to call it.
PyObject* get_dists_max_value(PyObject*, PyObject*) { return to_python(Core::get_dists_max_value()); }

// Docstrings: the text signature up to "--", then the text help() shows. The examples run as
// doctests, so they state only what holds for every draw of the random number generator.

constexpr char kClassDoc[] =
    "CircuitRouting()\n--\n\n"
    "Routes circuits of two-qubit operations onto a device's coupling map, inserting the swaps a\n"
    "trained swap policy picks.\n"
    "\n"
    "A circuit is a list of (code, (q0, q1)): code 0 is a CX, 1 a swap, 2 a symmetric self-inverse\n"
    "gate, 3 an arbitrary two-qubit block, 4 a block worth two CXs, 5 a one-qubit operation kept in\n"
    "order, 6 a barrier, and a code from 10 on any other two-qubit gate, which keeps its code. A device\n"
    "is its undirected edges and the table of hop distances between its qubits. The object holds no\n"
    "state between calls.\n"
    "\n"
    "    >>> edges, dists = [(0, 1), (1, 2), (2, 3)], [[abs(a - b) for b in range(4)] for a in range(4)]\n"
    "    >>> ops, layouts = CircuitRouting().route([(10, (0, 3))], 4, edges, dists, {}, [\"n_cnots\"], 4)\n"
    "    >>> [code for code, _ in ops if code != 1], all(tuple(sorted(q)) in edges for _, q in ops)\n"
    "    ([10], True)\n";

// Qubits 0 and 3 are three hops apart on this line, so gate 10 needs at least two swaps before it
// can run. The codes are sorted before comparing because gates 10 and 11 share no qubit and may
// come out in either order. route starts from the identity placement, so the exact initial list
// can be stated.
constexpr char kRouteDoc[] =
    "route($self, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)\n--\n\n"
    "Routes `circuit` from circuit qubit k on device qubit k, keeping the best of `runs` randomized\n"
    "runs by `metrics_names` in order (\"n_cnots\", \"layers\", \"n_gates\", or \"noise\" with `err_map`\n"
    "giving the error rate of a (q0, q1) pair). Returns (operations on device qubits, swaps as code 1;\n"
    "(initial, phys_to_log, log_to_phys)); RuntimeError when no run finished.\n"
    "\n"
    "    >>> edges, dists = [(0, 1), (1, 2), (2, 3)], [[abs(a - b) for b in range(4)] for a in range(4)]\n"
    "    >>> circuit = [(10, (0, 3)), (11, (1, 2)), (12, (0, 2))]     # opaque gates keep their codes\n"
    "    >>> ops, (initial, _, _) = CircuitRouting().route(circuit, 8, edges, dists, {}, [\"n_cnots\"], 4)\n"
    "    >>> sorted(c for c, _ in ops if c != 1), all(tuple(sorted(q)) in edges for _, q in ops), initial\n"
    "    ([10, 11, 12], True, [0, 1, 2, 3])\n";

// The example's 4, 2, 1, 1 means 4 runs in each of 2 passes, for 1 iteration from 1 placement, so
// 1 * 1 * 2 * 4 = 8 runs. Unlike in the route example, initial is sorted before it is compared:
// the search may move the starting placement, and only its being a permutation is certain.
constexpr char kTranspileDoc[] =
    "transpile($self, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names,"
    " num_qubits, max_seconds)\n--\n\n"
    "`route` with a search for the starting placement: from each of the first `shots` placements\n"
    "(layout[s][k] is the device qubit of circuit qubit k), `its` iterations of `inner_its`\n"
    "alternating forward and backward passes of `runs` runs each, stopping after about `max_seconds`.\n"
    "Returns the best routing as `route` does; its `initial` gives the circuit qubit on each device\n"
    "qubit at the start.\n"
    "\n"
    "    >>> edges, dists = [(0, 1), (1, 2), (2, 3)], [[abs(a - b) for b in range(4)] for a in range(4)]\n"
    "    >>> circuit, start = [(10, (0, 3)), (11, (1, 2)), (12, (0, 2))], [[0, 1, 2, 3]]\n"
    "    >>> ops, (initial, _, _) = CircuitRouting().transpile(circuit, 4, 2, 1, 1, start, edges, dists, {},"
    " [\"n_cnots\"], 4, 5)\n"
    "    >>> sorted(c for c, _ in ops if c != 1), all(tuple(sorted(q)) in edges for _, q in ops), sorted(initial)\n"
    "    ([10, 11, 12], True, [0, 1, 2, 3])\n";

// 2 ** 31 - 1 is 2147483647, the largest int32_t, which is the element type the distance rows are
// parsed into.
constexpr char kGetDistsMaxValueDoc[] =
    "get_dists_max_value()\n--\n\n"
    "The largest entry a distance table may hold, the one to give pairs of qubits that no path joins.\n"
    "\n"
    "    >>> CircuitRouting.get_dists_max_value() == 2 ** 31 - 1\n"
    "    True\n";

// The static method has its row written out because it takes the plain two-argument C signature,
// not the four-argument one of route and transpile. The null row ends the table.
PyMethodDef methods[] = {
    fastcall_method("route", route, kRouteDoc),
    fastcall_method("transpile", transpile, kTranspileDoc),
    {"get_dists_max_value", get_dists_max_value, METH_NOARGS | METH_STATIC, kGetDistsMaxValueDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Gives back one static definition, created on the first call. Its size and deallocator belong to
// Instance<Core>, the type that construct creates and core_of<Core> reads.
const ClassDefinition& circuit_routing_class() {
  static const ClassDefinition definition = {
      "CircuitRouting", kClassDoc, sizeof(Instance<Core>), construct, dealloc_instance<Core>, methods,
  };
  return definition;
}

}  // namespace velkor::py
