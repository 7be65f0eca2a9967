// PermutationSynthesis(model_info, cmap, valid_perms, models_path): run, synthesize.

#include <memory>

#include "common/line_output.h"
#include "common/rng.h"
#include "permutation/synthesis.h"
#include "python/classes.h"

namespace velkor::py {
namespace {

using Core = PermutationSynthesis;

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<ModelEntry> model_info;
    Core::CouplingMaps cmap;
    Core::Symmetries valid_perms;
    std::string models_path;
    if (!parse_arguments("PermutationSynthesis.__new__", {"model_info", "cmap", "valid_perms", "models_path"}, args,
                         kwargs, model_info, cmap, valid_perms, models_path)) {
      return nullptr;
    }
    auto core = std::make_unique<const Core>(model_info, cmap, valid_perms, models_path, stdout_line_sink());
    return wrap_instance(type, std::move(core));
  });
}

PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    uint64_t num_runs = 0;
    std::vector<uint64_t> data;
    if (!parse_arguments("PermutationSynthesis.run", {"model_id", "num_runs", "data"}, args, nargs, kwnames, model_id,
                         num_runs, data)) {
      return nullptr;
    }
    Interruptible interrupt;
    return interrupt.finish(
        core_of<Core>(self).run(model_id, num_runs, data, thread_rng(), stdout_line_sink(), interrupt.cancellation()));
  });
}

PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    std::vector<uint64_t> data;
    if (!parse_arguments("PermutationSynthesis.synthesize", {"model_id", "data"}, args, nargs, kwnames, model_id,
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

const ClassDefinition& permutation_synthesis_class() {
  static const ClassDefinition definition = {
      "PermutationSynthesis",
      "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n",
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
