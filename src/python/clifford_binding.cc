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
    if (!parse_arguments("CliffordSynthesis.run", {"model_id", "num_runs", "circuit"}, args, nargs, kwnames,
                         model_id, num_runs, circuit)) {
      return nullptr;
    }
    Interruptible interrupt;
    auto gates = core_of<Core>(self).run(model_id, num_runs, circuit, thread_rng(), interrupt.cancellation());
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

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

PyMethodDef methods[] = {
    fastcall_method("run", run, "run($self, model_id, num_runs, circuit)\n--\n\n"),
    fastcall_method("synthesize", synthesize, "synthesize($self, model_id, circuit)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& clifford_synthesis_class() {
  static const ClassDefinition definition = {
      "CliffordSynthesis",
      "CliffordSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n",
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
