/*
 * Turns Python objects into C++ values, raises the exceptions for input that does not fit, and
 * registers extension classes on a module. A call first passes through `collect_arguments`, which
 * puts borrowed references into one slot per parameter; the converters then read the slots, and a
 * TypeError from them is reworded by `prefix_argument_error`. The checks and converters share one
 * contract: false means a Python exception is already set, so callers return at once without
 * raising another. The code calls the Python API directly, so the interpreter lock must be held.
 */
#include "python/boundary.h"

namespace velkor::py {

// ---------------------------------------------------------------------------
// Exceptions

void raise_type_error(const std::string& message) { PyErr_SetString(PyExc_TypeError, message.c_str()); }

PyObject* internal_failure_type() {
  static PyObject* type = nullptr;  // created once, kept for the life of the process
  // If creation fails, the pointer stays null with Python's exception set, so the next call tries
  // again.
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "velkor_tandu_ai_local_transpiler_ext.InternalFailure",
        "Signals an internal failure of the extension: a broken precondition or an impossible state. It derives "
        "from BaseException so that ordinary `except Exception` handlers do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_internal_failure(const std::string& message) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // creating the class failed; that exception stays set
  // "replace" turns invalid UTF-8 into replacement characters. Strict decoding would raise
  // UnicodeDecodeError and lose the failure being reported.
  Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
}

void raise_runtime_error(const Error& error) {
  Ref text(PyUnicode_DecodeUTF8(error.message.data(), static_cast<Py_ssize_t>(error.message.size()), "replace"));
  // If the text could not be built, the exception from that attempt stays set, so callers can
  // return null either way.
  if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
}

// ---------------------------------------------------------------------------
// Scalars

std::string type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

namespace {

void raise_out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
}

/// A C long from anything with the index protocol; OverflowError with the fixed
/// message when it does not fit in [low, high].
bool convert_bounded_long(PyObject* obj, long low, long high, long& out) {
  // Accepts int, bool and objects with `__index__`, but a float such as 3.0 gets a TypeError
  // instead of being truncated.
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  int overflow = 0;
  long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
  // -1 is both a valid value and the error mark, so the pending exception decides. A number too
  // big for a long also yields -1 but sets only `overflow`, which the next test catches. With
  // bounds 0 and 255, 300 fails on `high` and 2**70 fails on `overflow`.
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || value < low || value > high) {
    raise_out_of_range();
    return false;
  }
  out = value;
  return true;
}

}  // namespace

bool Converter<std::string>::convert(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    raise_type_error("expected str, got " + type_name(obj));
    return false;
  }
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, hence the copy below. Passing the size keeps embedded
  // null characters, and a str with lone surrogates fails here with UnicodeEncodeError.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool Converter<uint64_t>::convert(PyObject* obj, uint64_t& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // 2**64 - 1 equals the error mark, so it is rejected only if an exception is pending. Negative
  // or larger numbers raise Python's own OverflowError, not the fixed message used for int32_t.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool Converter<int32_t>::convert(PyObject* obj, int32_t& out) {
  long value = 0;
  if (!convert_bounded_long(obj, INT32_MIN, INT32_MAX, value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool Converter<double>::convert(PyObject* obj, double& out) {
  // Also takes ints and objects with `__float__`, so a caller may pass 1 for 1.0.
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool Converter<float>::convert(PyObject* obj, float& out) {
  double value = 0;
  if (!Converter<double>::convert(obj, value)) return false;
  // Narrowing rounds to float precision: 0.1 goes back to Python as 0.10000000149011612.
  out = static_cast<float>(value);
  return true;
}

bool Converter<std::vector<uint8_t>>::convert(PyObject* obj, std::vector<uint8_t>& out) {
  out.clear();
  if (PyBytes_Check(obj)) {
    const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
    out.assign(data, data + PyBytes_GET_SIZE(obj));
    return true;
  }
  if (PyByteArray_Check(obj)) {
    const auto* data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(obj));
    out.assign(data, data + PyByteArray_GET_SIZE(obj));
    return true;
  }
  // Any other sequence is read item by item. [1, 2, 300] stops at 300 with OverflowError and
  // leaves 1 and 2 in `out`, so `out` is meaningful only when the result is true.
  return for_each_item(obj, [&](PyObject* element) {
    long value = 0;
    if (!convert_bounded_long(element, 0, 255, value)) return false;
    out.push_back(static_cast<uint8_t>(value));
    return true;
  });
}

// ---------------------------------------------------------------------------
// Containers

bool check_list(PyObject* obj) {
  // A str is itself a sequence, so it must be refused before the general test; otherwise "abc"
  // would be read as three one-letter items.
  if (PyUnicode_Check(obj)) {
    raise_type_error("a str cannot be read as a list");
    return false;
  }
  if (!PySequence_Check(obj)) {
    raise_type_error("expected a sequence, got " + type_name(obj));
    return false;
  }
  return true;
}

bool check_tuple(PyObject* obj, Py_ssize_t length) {
  if (!PyTuple_Check(obj)) {
    raise_type_error("expected tuple, got " + type_name(obj));
    return false;
  }
  if (PyTuple_GET_SIZE(obj) != length) {
    // A wrong length is a ValueError, so `prefix_argument_error` leaves it without the argument
    // name.
    PyErr_Format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd", length,
                 PyTuple_GET_SIZE(obj));
    return false;
  }
  return true;
}

bool check_dict(PyObject* obj) {
  // Other mapping types are refused because `for_each_entry` walks the object with PyDict_Next,
  // which needs a real dict.
  if (!PyDict_Check(obj)) {
    raise_type_error("expected dict, got " + type_name(obj));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parameters

namespace {

/// "'a'", "'a' and 'b'", "'a', 'b' and 'c'", as Python words it.
std::string quoted_name_list(const std::vector<const char*>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += (i + 1 == names.size()) ? " and " : ", ";
    text += "'" + std::string(names[i]) + "'";
  }
  return text;
}

bool place_keyword(const char* function, const char* const* names, size_t count, PyObject* key, PyObject* value,
                   PyObject** slots) {
  if (PyUnicode_Check(key)) {
    for (size_t i = 0; i < count; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
        // A filled slot means the parameter was already given by position, as in f(1, a=2) where
        // `a` comes first.
        if (slots[i] != nullptr) {
          PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[i]);
          return false;
        }
        // The reference is borrowed; the caller's arguments keep the object alive while the slots
        // are in use.
        slots[i] = value;
        return true;
      }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
  }
  return false;
}

bool check_positional_count(const char* function, size_t count, Py_ssize_t nargs) {
  if (static_cast<size_t>(nargs) <= count) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", function, count,
               count == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
  return false;
}

bool check_missing(const char* function, const char* const* names, size_t count, PyObject** slots) {
  std::vector<const char*> missing;
  for (size_t i = 0; i < count; ++i) {
    // Null means not supplied, so the slots must start out null. An explicit None is a non-null
    // object and counts as given. Names are gathered first so that one error lists them all.
    if (slots[i] == nullptr) missing.push_back(names[i]);
  }
  if (missing.empty()) return true;
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", function, missing.size(),
               missing.size() == 1 ? "" : "s", quoted_name_list(missing).c_str());
  return false;
}

}  // namespace

bool collect_arguments(const char* function, const char* const* names, size_t count, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  // Removes the flag bit that a vectorcall count may carry; the plain count is needed both for the
  // check and as an index.
  nargs = PyVectorcall_NARGS(nargs);
  // Must come before the copy, since `slots` has room for only `count` parameters.
  if (!check_positional_count(function, count, nargs)) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames != nullptr) {
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(kwnames); ++j) {
      // Keyword values follow the positional ones in `args`. For run(id, 8, circuit=c), `nargs` is
      // 2 and `kwnames` holds one name, so c is args[2].
      if (!place_keyword(function, names, count, PyTuple_GET_ITEM(kwnames, j), args[nargs + j], slots)) return false;
    }
  }
  return check_missing(function, names, count, slots);
}

bool collect_arguments(const char* function, const char* const* names, size_t count, PyObject* args,
                       PyObject* kwargs, PyObject** slots) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (!check_positional_count(function, count, nargs)) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  // Python passes null instead of an empty dict when a constructor is called without keywords.
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(function, names, count, key, value, slots)) return false;
    }
  }
  return check_missing(function, names, count, slots);
}

void prefix_argument_error(const char* name) {
  // OverflowError, ValueError and others keep their type and text. For `num_runs` given as "8",
  // the TypeError becomes "argument 'num_runs': 'str' object cannot be interpreted as an integer".
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  // Fetching clears the pending exception, so the Python calls below start with none set. If one
  // of them fails, its own exception is what the caller sees.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // The fetched traceback is separate from the exception object and would be lost when the
  // original becomes a cause.
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Ref cause(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  Ref message(cause ? PyObject_Str(cause.get()) : PyUnicode_FromString(""));
  if (!message) return;
  Ref text(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
  if (!text) return;
  Ref wrapped(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!wrapped) return;
  PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

// ---------------------------------------------------------------------------
// Interruption

Interruptible::Interruptible()
    : cancellation_([this] {
        // The calling thread holds the interpreter lock. A handler that raised
        // leaves its exception set; the call must then return null with it.
        if (PyErr_CheckSignals() != 0) raised_ = true;
        // The flag is never reset, so later polls still ask the core to stop even though the
        // signal has already been handled.
        return raised_;
      }) {}

// ---------------------------------------------------------------------------
// Classes

bool register_class(PyObject* module, const ClassDefinition& definition) {
  // Type names must outlive the types, which live as long as the process.
  auto* qualified = new std::string(std::string(kModuleQualifiedName) + "." + definition.name);
  // The array may be local because it is read only while the type is created, but the type keeps
  // pointing at `definition.methods`, so that table needs static storage.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(definition.doc)},
      {Py_tp_new, reinterpret_cast<void*>(definition.construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(definition.dealloc)},
      {Py_tp_methods, definition.methods},
      {0, nullptr},
  };
  // Without the base-type flag Python code cannot subclass the class, and the immutable flag stops
  // it from changing class attributes.
  PyType_Spec type_description = {qualified->c_str(), static_cast<int>(definition.basic_size), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  Ref type(PyType_FromModuleAndSpec(module, &type_description, nullptr));
  if (!type) return false;

  // The first class registered on a module without `__all__` creates the list; later ones append
  // to it.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  Ref all_ref(all);
  Ref name(PyUnicode_FromString(definition.name));
  if (!name || PyList_Append(all, name.get()) < 0) return false;
  // The module takes its own reference, so the one in `type` can be dropped on return.
  return PyModule_AddObjectRef(module, definition.name, type.get()) == 0;
}

}  // namespace velkor::py
