// LinearFunctionSynthesis(): run, synthesize.

#include <memory>

#include "common/rng.h"
#include "linear_function/synthesis.h"
#include "python/classes.h"

namespace velkor::py {
namespace {

using Core = LinearFunctionSynthesis;

// Takes no arguments: the parameter table handed to collect_arguments is null with a count of 0.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // C++ has no zero-length arrays, so one unused slot stands in for the empty output list.
    PyObject* no_slots[1] = {nullptr};
    if (!collect_arguments("LinearFunctionSynthesis.__new__", nullptr, 0, args, kwargs, no_slots)) return nullptr;
    return wrap_instance(type, std::make_unique<const Core>());
  });
}

// Converts the arguments to C++ values, runs the search on those, and lets the Interruptible turn
// the outcome into the Python return value.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    uint64_t model_id = 0;
    uint64_t num_runs = 0;
    std::vector<float> data;
    // Names and output variables pair up by position, and each variable's type selects its
    // conversion, so a new parameter must be added at the same place in both lists. The matrix
    // entries 0 and 1 arrive as floats.
    if (!parse_arguments("LinearFunctionSynthesis.run", {"model_id", "num_runs", "data"}, args, nargs, kwnames,
                         model_id, num_runs, data)) {
      return nullptr;
    }
    // Created only once the arguments have parsed, and kept in a local because both the
    // cancellation handed to the core and the final conversion come from it.
    Interruptible interrupt;
    return interrupt.finish(core_of<Core>(self).run(model_id, num_runs, data, thread_rng(), interrupt.cancellation()));
  });
}

// Same path as run, but without a num_runs argument, since it makes a single attempt.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    uint64_t model_id = 0;
    std::vector<float> data;
    if (!parse_arguments("LinearFunctionSynthesis.synthesize", {"model_id", "data"}, args, nargs, kwnames, model_id,
                         data)) {
      return nullptr;
    }
    Interruptible interrupt;
    return interrupt.finish(core_of<Core>(self).synthesize(model_id, data, thread_rng(), interrupt.cancellation()));
  });
}

// Docstrings: the text signature up to "--", then the text help() shows. The examples run as
// doctests, so they state only what holds for every draw of the random number generator.

constexpr char kClassDoc[] =
    "LinearFunctionSynthesis()\n--\n\n"
    "CX circuits for linear functions (invertible matrices over GF(2)) on 29 fixed tree-shaped\n"
    "coupling graphs, model id i serving graph i, built by the embedded policy networks.\n"
    "\n"
    "A matrix is passed row-major as n * n entries 0 or 1; the answer lists gates (c, t), each the row\n"
    "operation \"row t ^= row c\", in the order that reduces the matrix to the identity (reversed, they\n"
    "are a circuit for it). `velkor_tandu_ai_local_transpiler.linear_function` wraps this class.\n"
    "\n"
    "    >>> engine = LinearFunctionSynthesis()\n"
    "    >>> engine.run(0, 1, [1, 0, 0, 0, 1, 0, 0, 0, 1])       # model 0: 3 qubits, edges {0, 2} and {1, 2}\n"
    "    []\n";

// "$self" marks the bound argument, which CPython leaves out of the signature shown for a bound
// method. One valid answer for the example matrix is (0,2), (1,2), (2,0), (1,2), (2,0): row 2 goes
// 111, 001, 011 and later back to 001, while row 0 goes 110, 101, 100. Row 1 cannot be added to
// row 0 directly because 0 and 1 share no edge.
constexpr char kRunDoc[] =
    "run($self, model_id, num_runs, data)\n--\n\n"
    "The fewest-gate result of `num_runs` attempts of model `model_id` on the row-major matrix `data`:\n"
    "gates (c, t) on the model's graph whose row operations, in order, reduce it to the identity.\n"
    "RuntimeError when no attempt finished.\n"
    "\n"
    "    >>> matrix = [[1, 1, 0], [0, 1, 0], [1, 1, 1]]\n"
    "    >>> gates = LinearFunctionSynthesis().run(0, 8, [v for row in matrix for v in row])\n"
    "    >>> for c, t in gates: matrix[t] = [x ^ y for x, y in zip(matrix[t], matrix[c])]\n"
    "    >>> matrix, all({c, t} in ({0, 2}, {1, 2}) for c, t in gates)\n"
    "    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], True)\n";

// Here two gates are enough: (0,2) turns row 2 from 111 into 011, and (1,2) turns that into 001.
constexpr char kSynthesizeDoc[] =
    "synthesize($self, model_id, data)\n--\n\n"
    "One attempt of model `model_id` on the row-major matrix `data`, returned as `run` returns it;\n"
    "RuntimeError when it does not finish within the step limit.\n"
    "\n"
    "    >>> matrix = [[1, 0, 0], [0, 1, 0], [1, 1, 1]]\n"
    "    >>> gates = LinearFunctionSynthesis().synthesize(0, [v for row in matrix for v in row])\n"
    "    >>> for c, t in gates: matrix[t] = [x ^ y for x, y in zip(matrix[t], matrix[c])]\n"
    "    >>> matrix, all({c, t} in ({0, 2}, {1, 2}) for c, t in gates)\n"
    "    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], True)\n";

// CPython reads rows until the null name and keeps pointers into this table, so it needs static
// storage and its last row.
PyMethodDef methods[] = {
    fastcall_method("run", run, kRunDoc),
    fastcall_method("synthesize", synthesize, kSynthesizeDoc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The definition is built on the first call and lives until the process ends, so callers may keep
// the reference. The instance size, the deallocator and the core_of calls above must all name the
// same Core, or the object's memory would be misread.
const ClassDefinition& linear_function_synthesis_class() {
  static const ClassDefinition definition = {
      "LinearFunctionSynthesis", kClassDoc, sizeof(Instance<Core>), construct, dealloc_instance<Core>, methods,
  };
  return definition;
}

}  // namespace velkor::py
