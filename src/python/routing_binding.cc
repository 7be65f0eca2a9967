// CircuitRouting(): route, transpile, get_dists_max_value. Registered with its
// signatures; the routing engine is bound here as it lands.

#include "python/classes.h"

namespace velkor::py {
namespace {

struct Empty {};

PyObject* construct(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "CircuitRouting is not available yet");
  return nullptr;
}

PyObject* not_available(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "CircuitRouting is not available yet");
  return nullptr;
}

PyObject* get_dists_max_value(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "CircuitRouting is not available yet");
  return nullptr;
}

PyMethodDef methods[] = {
    {"route", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(not_available)),
     METH_FASTCALL | METH_KEYWORDS,
     "route($self, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)\n--\n\n"},
    {"transpile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(not_available)),
     METH_FASTCALL | METH_KEYWORDS,
     "transpile($self, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names, "
     "num_qubits, max_seconds)\n--\n\n"},
    {"get_dists_max_value", get_dists_max_value, METH_NOARGS | METH_STATIC, "get_dists_max_value()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& circuit_routing_class() {
  static const ClassDefinition definition = {
      "CircuitRouting", "CircuitRouting()\n--\n\n", sizeof(Instance<Empty>), construct, dealloc_instance<Empty>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
