// Classes whose engines have not landed yet: registered with their final
// signatures so that introspection and the module layout are already right;
// constructing one raises NotImplementedError.

#include "python/classes.h"

namespace velkor::py {
namespace {

struct Empty {};

template <const char* kName>
PyObject* construct(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not available yet", kName);
  return nullptr;
}

template <const char* kName>
PyObject* not_available(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not available yet", kName);
  return nullptr;
}

#define VELKOR_METHOD(name, fn, doc) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, doc}

constexpr char kPauli[] = "PauliSynthesis";

PyMethodDef pauli_methods[] = {
    VELKOR_METHOD("run", not_available<kPauli>, "run($self, model_id, num_runs, tableau, rotations)\n--\n\n"),
    VELKOR_METHOD("synthesize", not_available<kPauli>,
                  "synthesize($self, model_id, clifford_tableau, rotations)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& pauli_synthesis_class() {
  static const ClassDefinition definition = {
      kPauli, "PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n",
      sizeof(Instance<Empty>), construct<kPauli>, dealloc_instance<Empty>, pauli_methods};
  return definition;
}

}  // namespace velkor::py
