// PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path): run, synthesize.

#include <memory>

#include "common/line_output.h"
#include "common/rng.h"
#include "pauli/synthesis.h"
#include "python/classes.h"
#include "python/gate_list.h"

namespace velkor::py {
namespace {

using Core = PauliSynthesis;

// Builds the core from five converted arguments and hands its ownership to a new Python instance.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<ModelEntry> model_info;
    ActionGates act_gates;
    // Both share one type, so the compiler cannot notice if they are swapped; their order in the
    // name list, the output list and the Core call has to agree.
    Permutations valid_perms, act_perms;
    std::string models_path;
    if (!parse_arguments("PauliSynthesis.__new__",
                         {"model_info", "act_gates", "valid_perms", "act_perms", "models_path"}, args, kwargs,
                         model_info, act_gates, valid_perms, act_perms, models_path)) {
      return nullptr;
    }
    // The core is finished before the instance is requested, so an exception from its constructor
    // leaves no half-built Python object behind.
    auto core = std::make_unique<const Core>(model_info, act_gates, valid_perms, act_perms, models_path,
                                             stdout_line_sink());
    return wrap_instance(type, std::move(core));
  });
}

// Converts the arguments, runs the core's search, and builds the Python list only if that search
// succeeded.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    uint64_t num_runs = 0;
    // One element per tableau entry: by the class docstring a 4-qubit model takes (2 * 4)**2 = 64
    // of them, each 0 or 1.
    std::vector<uint8_t> tableau;
    std::vector<std::string> rotations;
    if (!parse_arguments("PauliSynthesis.run", {"model_id", "num_runs", "tableau", "rotations"}, args, nargs, kwnames,
                         model_id, num_runs, tableau, rotations)) {
      return nullptr;
    }
    // Must outlive the search, which holds its cancellation, and is asked afterwards whether the
    // result can be used.
    Interruptible interrupt;
    auto gates =
        core_of<Core>(self).run(model_id, num_runs, tableau, rotations, thread_rng(), interrupt.cancellation());
    // The result is dereferenced only after succeeded() accepts it. The list is built by
    // gate_list_to_python rather than by finish(), because each gate needs the nested (name,
    // qubits, (index, sign)) shape.
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

// One attempt instead of several. The tableau keyword is "clifford_tableau" here but "tableau" in
// run, so callers passing it by keyword cannot switch between the two methods unchanged.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    std::vector<uint8_t> clifford_tableau;
    std::vector<std::string> rotations;
    if (!parse_arguments("PauliSynthesis.synthesize", {"model_id", "clifford_tableau", "rotations"}, args, nargs,
                         kwnames, model_id, clifford_tableau, rotations)) {
      return nullptr;
    }
    Interruptible interrupt;
    auto gates =
        core_of<Core>(self).synthesize(model_id, clifford_tableau, rotations, thread_rng(), interrupt.cancellation());
    // As in run, a failed attempt gives null and no list is started.
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

// Docstrings: the text signature up to "--", then the text help() shows. The examples run as
// doctests, so they state only what holds for every draw of the random number generator.

constexpr char kClassDoc[] =
    "PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n"
    "Pauli networks (a sequence of Pauli rotations followed by a Clifford) as h, s, sx and cx gates\n"
    "and one-qubit rotations on a model's tree-shaped coupling map, built by trained policy networks.\n"
    "\n"
    "The constructor's arguments are those of `CliffordSynthesis`, from the catalogue of\n"
    "`velkor_tandu_ai_local_transpiler.pauli`; the tableau is (2n)**2 bytes 0 or 1, row by row, and\n"
    "each rotation a Pauli label with an optional sign, qubit 0 last.\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.pauli import catalogue\n"
    "    >>> doc = catalogue(); m = doc[\"models\"][1]; name = m[\"model_info\"][\"model_name\"]\n"
    "    >>> actions, perms = {name: [tuple(a) for a in m[\"act_gates\"]]}, ({name: m[\"valid_perms\"]}, {name:"
    " m[\"act_perms\"]})\n"
    "    >>> engine = PauliSynthesis([m[\"model_info\"]], actions, *perms, doc[\"models_path\"])\n"
    "    >>> name, engine.synthesize(name, bytes(int(r == c) for r in range(8) for c in range(8)), [])\n"
    "    ('pauli_network_4q_T_1', [])\n";

// The expected [0, 1] is the same for every draw because the two rotations cannot trade places.
// With qubit 0 last, "XXII" has X on qubits 3 and 2, and "-ZIZI" has Z on qubits 3 and 1. They
// clash on qubit 3 alone, an odd number of places, so they anticommute and must keep their order.
constexpr char kRunDoc[] =
    "run($self, model_id, num_runs, tableau, rotations)\n--\n\n"
    "The best of `num_runs` attempts (least CX depth, then CX count, depth and gate count) for the\n"
    "network of `rotations` and the Clifford block `tableau`: gates (\"h\" | \"s\" | \"sx\" | \"cx\", (q0, q1),\n"
    "(0, 0)) and, once for each rotation j, (\"rx\" | \"ry\" | \"rz\", (qubit, 0), (j, sign)); rotations\n"
    "that do not commute keep their order. RuntimeError when no attempt finished.\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.pauli import engine_tableau, pauli_synthesis\n"
    "    >>> name = \"pauli_network_4q_T_1\"                               # a star around qubit 3\n"
    "    >>> gates = pauli_synthesis([name]).run(name, 8, engine_tableau(None, 4), [\"XXII\", \"-ZIZI\"])\n"
    "    >>> [extra[0] for g, _, extra in gates if g in (\"rx\", \"ry\", \"rz\")], all(3 in q for g, q, _ in gates if"
    " g == \"cx\")\n"
    "    ([0, 1], True)\n";

// "IXZI" has X on qubit 2 and Z on qubit 1, neither of them the centre of the star. The two can
// only interact through qubit 3, which is why the example can demand qubit 3 in each cx. With one
// rotation, the index list has to be [0].
constexpr char kSynthesizeDoc[] =
    "synthesize($self, model_id, clifford_tableau, rotations)\n--\n\n"
    "One attempt for the network of `rotations` and the Clifford block `clifford_tableau`, returned as\n"
    "`run` returns it; RuntimeError when it does not finish within the step limit.\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.pauli import engine_tableau, pauli_synthesis\n"
    "    >>> name = \"pauli_network_4q_T_1\"\n"
    "    >>> gates = pauli_synthesis([name]).synthesize(name, engine_tableau(None, 4), [\"IXZI\"])\n"
    "    >>> [extra[0] for g, _, extra in gates if g in (\"rx\", \"ry\", \"rz\")], all(3 in q for g, q, _ in gates if"
    " g == \"cx\")\n"
    "    ([0], True)\n";

// The null row ends the table for CPython, which goes on using the rows and docstrings after
// registration; all of them therefore have static storage.
PyMethodDef methods[] = {
    fastcall_method("run", run, kRunDoc),
    fastcall_method("synthesize", synthesize, kSynthesizeDoc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns the same static object on each call. Its size and deallocator are instantiated for the
// Core that construct wraps and that run and synthesize read back, so the three have to change
// together.
const ClassDefinition& pauli_synthesis_class() {
  static const ClassDefinition definition = {
      "PauliSynthesis",
      kClassDoc,
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
