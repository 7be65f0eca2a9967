// CliffordSynthesis(model_info, act_gates, valid_perms, act_perms, models_path): run, synthesize.

#include <memory>

#include "clifford/synthesis.h"
#include "common/line_output.h"
#include "common/rng.h"
#include "python/classes.h"
#include "python/gate_list.h"

namespace velkor::py {
namespace {

using Core = CliffordSynthesis;

// Serves as the type's `tp_new`, so the object exists only once its core is complete and no method
// can meet a half-built one. An exception thrown while building the core is turned into a Python
// exception by `guarded`.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<ModelEntry> model_info;
    ActionGates act_gates;
    Permutations valid_perms, act_perms;
    std::string models_path;
    if (!parse_arguments("CliffordSynthesis.__new__",
                         {"model_info", "act_gates", "valid_perms", "act_perms", "models_path"}, args, kwargs,
                         model_info, act_gates, valid_perms, act_perms, models_path)) {
      return nullptr;
    }
    // The unique_ptr owns the core until `wrap_instance` has allocated the Python object; if that
    // allocation fails, the core is freed and null is returned.
    auto core = std::make_unique<const Core>(model_info, act_gates, valid_perms, act_perms, models_path,
                                             stdout_line_sink());
    return wrap_instance(type, std::move(core));
  });
}

PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    uint64_t num_runs = 0;
    std::vector<uint64_t> circuit;
    // The names must stand in the same order as the output variables, because they are paired by
    // position. Conversion stops at the first bad argument, so a wrong `model_id` is reported
    // before a wrong `num_runs`.
    if (!parse_arguments("CliffordSynthesis.run", {"model_id", "num_runs", "circuit"}, args, nargs, kwnames,
                         model_id, num_runs, circuit)) {
      return nullptr;
    }
    // Lives on this frame because its callback refers back to it; it must outlast the core call
    // that polls it.
    Interruptible interrupt;
    auto gates = core_of<Core>(self).run(model_id, num_runs, circuit, thread_rng(), interrupt.cancellation());
    // `succeeded` looks at the interrupt first, so a KeyboardInterrupt wins over whatever the core
    // returned. `gates` is dereferenced only after success; otherwise null goes back with the
    // exception already set.
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

// Takes the same path as `run` but without a run count, and shares its handling of interrupts and
// errors.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    std::vector<uint64_t> circuit;
    if (!parse_arguments("CliffordSynthesis.synthesize", {"model_id", "circuit"}, args, nargs, kwnames, model_id,
                         circuit)) {
      return nullptr;
    }
    Interruptible interrupt;
    auto gates = core_of<Core>(self).synthesize(model_id, circuit, thread_rng(), interrupt.cancellation());
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

// Docstrings: the text signature up to "--", then the text help() shows. The examples run as
// doctests, so they state only what holds for every draw of the random number generator.

constexpr char kClassDoc[] =
    "CliffordSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n"
    "Circuits of h, s and cx gates for Clifford operators (up to a layer of Paulis) on a model's\n"
    "tree-shaped coupling map, built one gate at a time by trained policy networks.\n"
    "\n"
    "`model_info` holds one entry per model, `act_gates` maps each model's name to its actions\n"
    "((name, qubits) pairs), `valid_perms` and `act_perms` to its symmetries as they act on the tableau\n"
    "and on the actions, and `models_path` is the directory of the embedded model files. The catalogue\n"
    "of `velkor_tandu_ai_local_transpiler.clifford` holds them all:\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.clifford import catalogue\n"
    "    >>> doc = catalogue(); m = doc[\"models\"][0]; name = m[\"model_info\"][\"model_name\"]\n"
    "    >>> actions, perms = {name: [tuple(a) for a in m[\"act_gates\"]]}, ({name: m[\"valid_perms\"]}, {name:"
    " m[\"act_perms\"]})\n"
    "    >>> engine = CliffordSynthesis([m[\"model_info\"]], actions, *perms, doc[\"models_path\"])\n"
    "    >>> name, engine.synthesize(name, [9, 0, 0, 0, 9, 0, 0, 0, 9])     # the identity's cells\n"
    "    ('mc_ft_3qL_v2', [])\n";

// Python splits this text at the "--" line: the part before it becomes the signature shown by
// help() and inspect, without `$self`. Its parameter names must match those passed to
// `parse_arguments`, or the documented keywords would be refused.
constexpr char kRunDoc[] =
    "run($self, model_id, num_runs, circuit)\n--\n\n"
    "The best of `num_runs` attempts (least CX depth, then CX count, depth and gate count) for the\n"
    "Clifford whose symplectic part is `circuit` (n * n cell codes, as `clifford.clifford_to_cells`\n"
    "makes them): gates (\"h\" | \"s\" | \"cx\", (q0, q1), (0, 0)), one-qubit gates acting on q0, whose\n"
    "circuit has that part. RuntimeError when no attempt finished.\n"
    "\n"
    "    >>> from qiskit.quantum_info import Clifford, random_clifford\n"
    "    >>> from velkor_tandu_ai_local_transpiler.clifford import clifford_synthesis, clifford_to_cells,"
    " gates_to_circuit\n"
    "    >>> cells = clifford_to_cells(random_clifford(3, seed=7))\n"
    "    >>> gates = clifford_synthesis([\"mc_ft_3qL_v2\"]).run(\"mc_ft_3qL_v2\", 8, cells)\n"
    "    >>> clifford_to_cells(Clifford(gates_to_circuit(gates, 3))) == cells\n"
    "    True\n";

// In the example, the middle row and middle column of the nine cells equal those of the identity
// in the class docstring, as the circuit leaves qubit 1 alone. It compares cells and not gate
// lists, since different draws may give different circuits for the same cells.
constexpr char kSynthesizeDoc[] =
    "synthesize($self, model_id, circuit)\n--\n\n"
    "One attempt for the cells `circuit`, returned as `run` returns it; RuntimeError when it does not\n"
    "finish within the model's horizon.\n"
    "\n"
    "    >>> from qiskit.quantum_info import Clifford\n"
    "    >>> from velkor_tandu_ai_local_transpiler.clifford import clifford_synthesis, clifford_to_cells,"
    " gates_to_circuit\n"
    "    >>> cells = [6, 0, 1, 0, 9, 0, 4, 0, 9]                    # h on qubit 0, then cx from 0 to 2\n"
    "    >>> gates = clifford_synthesis([\"mc_ft_3qL_v2\"]).synthesize(\"mc_ft_3qL_v2\", cells)\n"
    "    >>> clifford_to_cells(Clifford(gates_to_circuit(gates, 3))) == cells, all(2 in q for g, q, _ in gates if g =="
    " \"cx\")\n"
    "    (True, True)\n";

// The type keeps a pointer to this table, so it has to stay at namespace scope. The all-null entry
// marks its end, and new methods go before it.
PyMethodDef methods[] = {
    fastcall_method("run", run, kRunDoc),
    fastcall_method("synthesize", synthesize, kSynthesizeDoc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The definition is built on the first call and lives until the process ends, so the returned
// reference stays valid. The size, `construct` and `dealloc_instance` must all use the same
// `Core`: the object is reached through unchecked casts, and a mismatch would read or delete the
// wrong type.
const ClassDefinition& clifford_synthesis_class() {
  static const ClassDefinition definition = {
      "CliffordSynthesis",
      kClassDoc,
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
