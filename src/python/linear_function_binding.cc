// LinearFunctionSynthesis(): run, synthesize.

#include <memory>

#include "common/rng.h"
#include "linear_function/synthesis.h"
#include "python/classes.h"

namespace velkor::py {
namespace {

using Core = LinearFunctionSynthesis;

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* no_slots[1] = {nullptr};
    if (!collect_arguments("LinearFunctionSynthesis.__new__", nullptr, 0, args, kwargs, no_slots)) return nullptr;
    return wrap_instance(type, std::make_unique<const Core>());
  });
}

PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    uint64_t model_id = 0;
    uint64_t num_runs = 0;
    std::vector<float> data;
    if (!parse_arguments("LinearFunctionSynthesis.run", {"model_id", "num_runs", "data"}, args, nargs, kwnames,
                         model_id, num_runs, data)) {
      return nullptr;
    }
    Interruptible interrupt;
    return interrupt.finish(core_of<Core>(self).run(model_id, num_runs, data, thread_rng(), interrupt.cancellation()));
  });
}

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

PyMethodDef methods[] = {
    fastcall_method("run", run, "run($self, model_id, num_runs, data)\n--\n\n"),
    fastcall_method("synthesize", synthesize, "synthesize($self, model_id, data)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& linear_function_synthesis_class() {
  static const ClassDefinition definition = {
      "LinearFunctionSynthesis", "LinearFunctionSynthesis()\n--\n\n", sizeof(Instance<Core>), construct,
      dealloc_instance<Core>,    methods,
  };
  return definition;
}

}  // namespace velkor::py
