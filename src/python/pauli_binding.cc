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

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<ModelEntry> model_info;
    ActionGates act_gates;
    Permutations valid_perms, act_perms;
    std::string models_path;
    if (!parse_arguments("PauliSynthesis.__new__", {"model_info", "act_gates", "valid_perms", "act_perms", "models_path"},
                         args, kwargs, model_info, act_gates, valid_perms, act_perms, models_path)) {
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
    std::vector<uint8_t> tableau;
    std::vector<std::string> rotations;
    if (!parse_arguments("PauliSynthesis.run", {"model_id", "num_runs", "tableau", "rotations"}, args, nargs, kwnames,
                         model_id, num_runs, tableau, rotations)) {
      return nullptr;
    }
    Interruptible interrupt;
    auto gates = core_of<Core>(self).run(model_id, num_runs, tableau, rotations, thread_rng(), interrupt.cancellation());
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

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
    return interrupt.succeeded(gates) ? gate_list_to_python(*gates) : nullptr;
  });
}

PyMethodDef methods[] = {
    fastcall_method("run", run, "run($self, model_id, num_runs, tableau, rotations)\n--\n\n"),
    fastcall_method("synthesize", synthesize, "synthesize($self, model_id, clifford_tableau, rotations)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& pauli_synthesis_class() {
  static const ClassDefinition definition = {
      "PauliSynthesis",
      "PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n",
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
