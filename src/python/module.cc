// The module entry: single-phase initialisation, one module object per process,
// and only in the first interpreter that imports it.

#include <atomic>

#include "python/boundary.h"
#include "python/classes.h"

namespace {

std::atomic<int64_t> owning_interpreter{-1};
PyObject* module_object = nullptr;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "velkor_tandu_ai_local_transpiler_ext",
    "Native routing and synthesis of quantum circuits guided by small policy networks.",
    0,  // a non-negative size makes a re-import call the entry again, which hands back the same module
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* create_module() {
  velkor::py::Ref module(PyModule_Create(&module_definition));
  if (!module) return nullptr;
  using namespace velkor::py;
  for (const ClassDefinition* definition :
       {&circuit_routing_class(), &clifford_synthesis_class(), &permutation_synthesis_class(),
        &linear_function_synthesis_class(), &pauli_synthesis_class()}) {
    if (!register_class(module.get(), *definition)) return nullptr;
  }
  return module.release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_velkor_tandu_ai_local_transpiler_ext() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "could not query the current interpreter");
    return nullptr;
  }
  int64_t expected = -1;
  if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "velkor_tandu_ai_local_transpiler_ext does not support sub-interpreters: it can be imported "
                    "only in the interpreter that imported it first");
    return nullptr;
  }
  if (module_object == nullptr) {
    module_object = create_module();
    if (module_object == nullptr) return nullptr;
  }
  return Py_NewRef(module_object);
}
