/*
 * Turns a synthesized gate list into a new Python list of nested tuples, giving up with null as
 * soon as one allocation or conversion fails.
 */
#include "python/gate_list.h"

namespace velkor::py {

PyObject* gate_list_to_python(const GateList& gates) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(gates.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateTuple& g = gates[i];
    Ref item(to_python(std::make_tuple(g.name, g.qubits, std::make_pair(g.extra.first, int64_t(g.extra.second)))));
    if (!item) return nullptr;
    // PyList_SET_ITEM steals the reference, so the Ref has to let go of it.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

}  // namespace velkor::py
