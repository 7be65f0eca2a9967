#pragma once
/// The Python boundary: converting arguments into core values and results back
/// into Python objects, parsing positional and keyword arguments, and turning
/// core failures into Python exceptions. Nothing below this layer sees Python.
///
/// A binding reads as a list of typed parameters:
///
///   std::string model_id; uint64_t num_runs; std::vector<uint64_t> data;
///   if (!parse_arguments("PermutationSynthesis.run", {"model_id", "num_runs", "data"},
///                        args, nargs, kwnames, model_id, num_runs, data)) return nullptr;

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cancellation.h"
#include "common/precondition.h"
#include "common/result.h"

namespace velkor::py {

/// The dotted name under which the package imports the module.
inline constexpr const char* kModuleQualifiedName =
    "velkor_tandu_ai_local_transpiler.velkor_tandu_ai_local_transpiler_ext";

/// An owned reference; releases it on destruction.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    Py_XDECREF(p_);
    p_ = other.release();
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Exceptions

/// Raises TypeError with a message.
void raise_type_error(const std::string& message);
/// The `InternalFailure` class (derived directly from BaseException), created on first use.
PyObject* internal_failure_type();
/// Raises `InternalFailure` with `message` as its single argument.
void raise_internal_failure(const std::string& message);
/// Raises RuntimeError with the core's message.
void raise_runtime_error(const Error& error);

/// Runs `body` (returning a new reference or null with an exception set) and
/// maps any C++ exception that escapes it: a violated precondition or any other
/// failure becomes `InternalFailure`, an exhausted allocator MemoryError.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const PreconditionViolation& e) {
    raise_internal_failure(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(e.what());
  } catch (...) {
    raise_internal_failure("unknown internal failure");
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Argument conversion. `Converter<T>::convert(obj, out)` returns false with a
// Python exception set.

template <class T, class Enable = void>
struct Converter;

/// Python type name of an object, for messages.
std::string type_name(PyObject* obj);

template <>
struct Converter<std::string> {
  static bool convert(PyObject* obj, std::string& out);
};
template <>
struct Converter<uint64_t> {
  static bool convert(PyObject* obj, uint64_t& out);
};
template <>
struct Converter<int32_t> {
  static bool convert(PyObject* obj, int32_t& out);
};
template <>
struct Converter<double> {
  static bool convert(PyObject* obj, double& out);
};
template <>
struct Converter<float> {
  static bool convert(PyObject* obj, float& out);
};
/// A list of bytes: `bytes`/`bytearray` taken raw, or a sequence of integers 0 … 255.
template <>
struct Converter<std::vector<uint8_t>> {
  static bool convert(PyObject* obj, std::vector<uint8_t>& out);
};

/// Checks that `obj` may be read as a list (a sequence that is not a `str`).
bool check_list(PyObject* obj);

/// Calls `item(element)` for each element of a list-like object, stopping at the first failure.
template <class Item>
bool for_each_item(PyObject* obj, Item&& item) {
  if (!check_list(obj)) return false;
  Ref iterator(PyObject_GetIter(obj));
  if (!iterator) return false;
  while (PyObject* raw = PyIter_Next(iterator.get())) {
    Ref element(raw);
    if (!item(element.get())) return false;
  }
  return !PyErr_Occurred();
}

/// The most items reserved up front when converting a sequence.
inline constexpr size_t kMaxReservedItems = size_t{1} << 16;

template <class T>
struct Converter<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static bool convert(PyObject* obj, std::vector<T>& out) {
    out.clear();
    // A length is only a hint: a sequence may report more items than it yields,
    // so the reservation is capped and the vector grows as items arrive.
    Py_ssize_t hint = PySequence_Check(obj) ? PyObject_LengthHint(obj, 0) : 0;
    if (hint < 0) PyErr_Clear();
    else out.reserve(std::min<size_t>(static_cast<size_t>(hint), kMaxReservedItems));
    return for_each_item(obj, [&](PyObject* element) {
      T value{};
      if (!Converter<T>::convert(element, value)) return false;
      out.push_back(std::move(value));
      return true;
    });
  }
};

/// Checks that `obj` is a tuple of exactly `length` items.
bool check_tuple(PyObject* obj, Py_ssize_t length);

template <class A, class B>
struct Converter<std::pair<A, B>> {
  static bool convert(PyObject* obj, std::pair<A, B>& out) {
    return check_tuple(obj, 2) && Converter<A>::convert(PyTuple_GET_ITEM(obj, 0), out.first) &&
           Converter<B>::convert(PyTuple_GET_ITEM(obj, 1), out.second);
  }
};

template <class... T>
struct Converter<std::tuple<T...>> {
  static bool convert(PyObject* obj, std::tuple<T...>& out) {
    if (!check_tuple(obj, sizeof...(T))) return false;
    return convert_items(obj, out, std::index_sequence_for<T...>{});
  }
  template <size_t... I>
  static bool convert_items(PyObject* obj, std::tuple<T...>& out, std::index_sequence<I...>) {
    return (Converter<std::tuple_element_t<I, std::tuple<T...>>>::convert(PyTuple_GET_ITEM(obj, I), std::get<I>(out)) && ...);
  }
};

/// Checks that `obj` is a dict or a subclass of dict.
bool check_dict(PyObject* obj);

/// Calls `entry(key, value)` for each dictionary entry in iteration order.
template <class Entry>
bool for_each_entry(PyObject* obj, Entry&& entry) {
  if (!check_dict(obj)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    Ref key_ref(Py_NewRef(key)), value_ref(Py_NewRef(value));  // hold them while converting
    if (!entry(key, value)) return false;
  }
  return true;
}

/// Dictionaries become ordered or hashed maps; a repeated key keeps the last value.
template <class Map>
struct MapConverter {
  static bool convert(PyObject* obj, Map& out) {
    out.clear();
    return for_each_entry(obj, [&](PyObject* key, PyObject* value) {
      typename Map::key_type k{};
      typename Map::mapped_type v{};
      if (!Converter<typename Map::key_type>::convert(key, k) ||
          !Converter<typename Map::mapped_type>::convert(value, v)) {
        return false;
      }
      out.insert_or_assign(std::move(k), std::move(v));
      return true;
    });
  }
};
template <class K, class V, class C>
struct Converter<std::map<K, V, C>> : MapConverter<std::map<K, V, C>> {};
template <class K, class V>
struct Converter<std::unordered_map<K, V>> : MapConverter<std::unordered_map<K, V>> {};

// ---------------------------------------------------------------------------
// Parameters

/// Fills one slot per parameter from positional and keyword arguments, raising
/// Python's usual TypeErrors for too many, unknown, repeated or missing ones.
bool collect_arguments(const char* function, const char* const* names, size_t count, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);
/// The same for the tuple-and-dict calling convention of constructors.
bool collect_arguments(const char* function, const char* const* names, size_t count, PyObject* args,
                       PyObject* kwargs, PyObject** slots);

/// After a failed conversion of parameter `name`: a TypeError is replaced by
/// "argument '<name>': <message>" with the original as its cause; other
/// exceptions pass unchanged.
void prefix_argument_error(const char* name);

template <class T>
bool convert_argument(PyObject* obj, const char* name, T& out) {
  if (Converter<T>::convert(obj, out)) return true;
  prefix_argument_error(name);
  return false;
}

template <size_t N, class... T, size_t... I>
bool convert_slots_in_order(PyObject** slots, const char* const (&names)[N], std::index_sequence<I...>,
                            T&... outputs) {
  return (convert_argument(slots[I], names[I], outputs) && ...);  // && stops at the first failure
}

template <size_t N, class... T>
bool convert_slots(PyObject** slots, const char* const (&names)[N], T&... outputs) {
  static_assert(sizeof...(T) == N, "one output per parameter");
  return convert_slots_in_order(slots, names, std::index_sequence_for<T...>{}, outputs...);
}

/// Vectorcall form: converts each parameter in order; false with an exception set.
template <size_t N, class... T>
bool parse_arguments(const char* function, const char* const (&names)[N], PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, T&... outputs) {
  std::array<PyObject*, N + 1> slots{};
  if (!collect_arguments(function, names, N, args, nargs, kwnames, slots.data())) return false;
  return convert_slots(slots.data(), names, outputs...);
}

/// Tuple-and-dict form, for constructors.
template <size_t N, class... T>
bool parse_arguments(const char* function, const char* const (&names)[N], PyObject* args,
                     PyObject* kwargs, T&... outputs) {
  std::array<PyObject*, N + 1> slots{};
  if (!collect_arguments(function, names, N, args, kwargs, slots.data())) return false;
  return convert_slots(slots.data(), names, outputs...);
}

// ---------------------------------------------------------------------------
// Results: `to_python(value)` returns a new reference or null with an exception set.

inline PyObject* to_python(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* to_python(int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_python(int32_t v) { return PyLong_FromLong(v); }
inline PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python(float v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python(bool v) { return PyBool_FromLong(v); }
inline PyObject* to_python(const std::string& v) {
  return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
}

template <class... T>
PyObject* to_python(const std::tuple<T...>& v);
template <class A, class B>
PyObject* to_python(const std::pair<A, B>& v);

template <class T>
PyObject* to_python(const std::vector<T>& values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = to_python(values[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

template <class... T>
PyObject* to_python(const std::tuple<T...>& v) {
  Ref tuple(PyTuple_New(sizeof...(T)));
  if (!tuple) return nullptr;
  bool ok = std::apply(
      [&](const auto&... items) {
        Py_ssize_t i = 0;
        return ([&](PyObject* item) {
          if (!item) return false;
          PyTuple_SET_ITEM(tuple.get(), i++, item);
          return true;
        }(to_python(items)) && ...);
      },
      v);
  return ok ? tuple.release() : nullptr;
}

template <class A, class B>
PyObject* to_python(const std::pair<A, B>& v) {
  return to_python(std::tuple<const A&, const B&>(v.first, v.second));
}

/// The value as a Python object, or RuntimeError with the error's message.
template <class T>
PyObject* result_to_python(const Result<T>& result) {
  if (!result) {
    raise_runtime_error(result.error());
    return nullptr;
  }
  return to_python(result.value());
}

// ---------------------------------------------------------------------------
// Interruption

/// A `Cancellation` whose callback runs the interpreter's pending signal
/// handlers (`PyErr_CheckSignals`), so that Ctrl-C stops a long call within
/// about one poll interval. Create it on the calling thread, which holds the
/// interpreter lock for the whole call, pass `cancellation()` to the core, and
/// hand the core's result to `finish`:
///
///   Interruptible interrupt;
///   return interrupt.finish(core.run(..., interrupt.cancellation()));
///
/// When a handler raised (KeyboardInterrupt), that exception stays pending and
/// the call returns null with it.
class Interruptible {
 public:
  Interruptible();
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;

  /// The cancellation to pass to the core.
  Cancellation& cancellation() { return cancellation_; }

  /// True when a signal handler raised: its exception is the pending one.
  bool raised() const { return raised_; }

  /// The value as a Python object; null with the pending exception when a
  /// handler raised; RuntimeError for any other error.
  template <class T>
  PyObject* finish(const Result<T>& result) {
    if (raised_) return nullptr;
    return result_to_python(result);
  }

  /// For results converted by the binding itself: null when a handler raised
  /// (its exception stays set), else RuntimeError for an error; true when the
  /// binding should go on and convert the value.
  template <class T>
  bool succeeded(const Result<T>& result) {
    if (raised_) return false;
    if (!result) {
      raise_runtime_error(result.error());
      return false;
    }
    return true;
  }

 private:
  bool raised_ = false;
  Cancellation cancellation_;
};

// ---------------------------------------------------------------------------
// Classes

/// The Python object of a class whose whole state is one immutable core value.
template <class Core>
struct Instance {
  PyObject_HEAD
  const Core* core;
};

/// Wraps a freshly built core value into a new instance of `type`.
template <class Core>
PyObject* wrap_instance(PyTypeObject* type, std::unique_ptr<const Core> core) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<Instance<Core>*>(self)->core = core.release();
  return self;
}

template <class Core>
const Core& core_of(PyObject* self) {
  return *reinterpret_cast<Instance<Core>*>(self)->core;
}

template <class Core>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Instance<Core>*>(self)->core;
  type->tp_free(self);
  Py_DECREF(type);
}

/// A method taking positional and keyword arguments by vectorcall.
using FastcallMethod = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// The method-table entry of a `FastcallMethod`; `doc` is its text signature
/// ("name($self, ...)\n--\n\n") followed by its docstring.
inline PyMethodDef fastcall_method(const char* name, FastcallMethod method, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method)), METH_FASTCALL | METH_KEYWORDS,
          doc};
}

/// What one binding file contributes: the class name, its docstring (led by the
/// constructor's text signature) and the slots of its type. `register_class`
/// adds it to the module.
struct ClassDefinition {
  const char* name;          // e.g. "PermutationSynthesis"
  const char* doc;           // "Name(params)\n--\n\n" then the class docstring
  Py_ssize_t basic_size;
  newfunc construct;
  destructor dealloc;
  PyMethodDef* methods;
};

/// Creates the type, appends its name to `__all__` and sets the module attribute.
bool register_class(PyObject* module, const ClassDefinition& definition);

}  // namespace velkor::py
