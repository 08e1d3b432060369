// Tuple set reader over native values and over Python objects.
#include "model/python/tuple_sets_py.hpp"

#include <optional>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/python/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Interned key texts, kept for the life of the process.
PyObject* interned(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (!s) throw py::error_already_set();
  return s;
}
PyObject* key_elements() {
  static PyObject* k = interned("elements");
  return k;
}
PyObject* key_value() {
  static PyObject* k = interned("value");
  return k;
}
PyObject* key_name() {
  static PyObject* k = interned("name");
  return k;
}
PyObject* key_type() {
  static PyObject* k = interned("type");
  return k;
}
PyObject* key_get() {
  static PyObject* k = interned("get");
  return k;
}
PyObject* key_declarations() {
  static PyObject* k = interned("declarations");
  return k;
}

// The declaration kinds that describe a set.
constexpr const char* kSetKinds[] = {"set", "set_of_tuples", "set_of_tuples_external"};

PyObject* set_kinds_tuple() {
  static PyObject* t = [] {
    PyObject* r = PyTuple_New(3);
    if (!r) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < 3; ++i) PyTuple_SET_ITEM(r, i, interned(kSetKinds[i]));
    return r;
  }();
  return t;
}

py::object checked(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// Python's `key in container`.
bool py_in(py::handle container, PyObject* key) {
  int r = PySequence_Contains(container.ptr(), key);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// Python's `obj.get(key)`.
py::object py_get(py::handle obj, PyObject* key) {
  py::object method = checked(PyObject_GetAttr(obj.ptr(), key_get()));
  return checked(PyObject_CallOneArg(method.ptr(), key));
}

// The converted items of a Python iterable, as a new list.
py::list py_converted_items(py::handle seq) {
  py::object it = checked(PyObject_GetIter(seq.ptr()));
  py::list out;
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(raw);
    py::object converted = py_to_tuple_recursive(item);
    if (PyList_Append(out.ptr(), converted.ptr()) < 0) throw py::error_already_set();
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return out;
}

py::object py_converted_items_of(py::handle m, PyObject* key) {
  py::object seq = checked(PyObject_GetItem(m.ptr(), key));
  return py_converted_items(seq);
}

// The result of a matching declaration, or nothing when it is not a match or
// holds neither "elements" nor "value".
std::optional<py::object> py_from_declaration(py::handle d, py::handle set_name) {
  py::object name = py_get(d, key_name());
  py::object same = checked(PyObject_RichCompare(name.ptr(), set_name.ptr(), Py_EQ));
  int truth = PyObject_IsTrue(same.ptr());
  if (truth < 0) throw py::error_already_set();
  if (!truth) return std::nullopt;
  py::object kind = py_get(d, key_type());
  if (!py_in(set_kinds_tuple(), kind.ptr())) return std::nullopt;
  if (py_in(d, key_elements())) return py_converted_items_of(d, key_elements());
  if (py_in(d, key_value())) return py_converted_items_of(d, key_value());
  return std::nullopt;
}

// ---- native values --------------------------------------------------------

// Characters of a UTF-8 text, one text each, as Python iterates a str.
std::vector<Value> characters(const std::string& s) {
  std::vector<Value> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) n = s.size() - i;
    out.push_back(Value::str(s.substr(i, n)));
    i += n;
  }
  return out;
}

class Reader {
 public:
  // Calls `f` on each item of `seq` in Python's iteration order (a map by its
  // keys) until it returns true; TypeError for what Python cannot iterate.
  template <class F>
  bool each_item(const Value& seq, F&& f) {
    switch (seq.kind()) {
      case Kind::List:
      case Kind::Tuple: {
        const std::vector<Value>& items = seq.items();
        for (size_t i = 0; i < items.size(); ++i)
          if (f(items[i])) return true;
        return false;
      }
      case Kind::Map: {
        std::vector<Value> keys;
        keys.reserve(seq.map().size());
        seq.map().for_each([&](const Value& k, const Value&) { keys.push_back(k); });
        for (const Value& k : keys)
          if (f(k)) return true;
        return false;
      }
      case Kind::Str: {
        for (const Value& ch : characters(seq.as_str()))
          if (f(ch)) return true;
        return false;
      }
      case Kind::Opaque: {
        py::object it = checked(PyObject_GetIter(static_cast<PyObject*>(seq.opaque_obj().get())));
        while (PyObject* raw = PyIter_Next(it.ptr())) {
          py::object item = py::reinterpret_steal<py::object>(raw);
          if (f(conv_.convert(item))) return true;
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
      }
      default: throw py::type_error("'" + seq.type_name() + "' object is not iterable");
    }
  }

  std::vector<Value> converted_items(const Value& seq) {
    std::vector<Value> out;
    if (seq.is_sequence()) out.reserve(seq.items().size());
    each_item(seq, [&](const Value& item) {
      out.push_back(to_tuple(item));
      return false;
    });
    return out;
  }

  Value to_tuple(const Value& val) {
    if (val.is_map()) {
      const Value* elements = val.get("elements");
      if (!elements) return val;
      DepthGuard guard(" while converting a set element");
      return Value::tuple(converted_items(*elements));
    }
    if (val.is_sequence()) {
      DepthGuard guard(" while converting a set element");
      return Value::tuple(converted_items(val));
    }
    return val;
  }

  Value from_python(py::handle h) { return conv_.convert(h); }

 private:
  // Python containers met while iterating opaque values.
  FromPython conv_;
};

}  // namespace

// ---- Python objects -------------------------------------------------------

py::object py_to_tuple_recursive(py::handle val) {
  PyObject* v = val.ptr();
  if (PyDict_Check(v)) {
    if (!py_in(val, key_elements())) return py::reinterpret_borrow<py::object>(val);
    DepthGuard guard(" while converting a set element");
    py::object items = py_converted_items_of(val, key_elements());
    return checked(PyList_AsTuple(items.ptr()));
  }
  if (PyList_Check(v) || PyTuple_Check(v)) {
    DepthGuard guard(" while converting a set element");
    py::object items = py_converted_items(val);
    return checked(PyList_AsTuple(items.ptr()));
  }
  return py::reinterpret_borrow<py::object>(val);
}

py::object py_get_tuple_set(py::handle set_name, py::handle ast, py::handle data_dict) {
  if (py_in(data_dict, set_name.ptr())) {
    py::object entry = checked(PyObject_GetItem(data_dict.ptr(), set_name.ptr()));
    if (PyDict_Check(entry.ptr())) {
      if (py_in(entry, key_elements())) return py_converted_items_of(entry, key_elements());
      if (py_in(entry, key_value())) return py_converted_items_of(entry, key_value());
      // neither key: the declarations decide
    } else if (PyList_Check(entry.ptr()) || PyTuple_Check(entry.ptr())) {
      return py_converted_items(entry);
    } else {
      return entry;
    }
  }
  py::object get = checked(PyObject_GetAttr(ast.ptr(), key_get()));
  py::object declarations =
      checked(PyObject_CallFunctionObjArgs(get.ptr(), key_declarations(), py::list().ptr(), nullptr));
  py::object it = checked(PyObject_GetIter(declarations.ptr()));
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object d = py::reinterpret_steal<py::object>(raw);
    if (auto found = py_from_declaration(d, set_name)) return std::move(*found);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::list();
}

// ---- native values --------------------------------------------------------

Value to_tuple_recursive(const Value& val) {
  Reader reader;
  return reader.to_tuple(val);
}

Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict) {
  Reader reader;
  if (!data_dict.is_map()) {
    // Not a map (FromPython makes every dict one): let Python decide what
    // membership and lookup mean for it.
    py::object name = to_python(Value::str(set_name));
    return reader.from_python(py_get_tuple_set(name, to_python(ast), to_python(data_dict)));
  }

  if (const Value* entry = data_dict.map().find(set_name)) {
    if (entry->is_map()) {
      if (const Value* elements = entry->get("elements")) return Value::list(reader.converted_items(*elements));
      if (const Value* value = entry->get("value")) return Value::list(reader.converted_items(*value));
      // neither key: the declarations decide
    } else if (entry->is_sequence()) {
      return Value::list(reader.converted_items(*entry));
    } else {
      return *entry;
    }
  }

  Value declarations;
  if (ast.is_map()) {
    const Value* found = ast.get("declarations");
    declarations = found ? *found : Value::list();
  } else {
    py::object get = checked(PyObject_GetAttr(to_python(ast).ptr(), key_get()));
    declarations = reader.from_python(
        checked(PyObject_CallFunctionObjArgs(get.ptr(), key_declarations(), py::list().ptr(), nullptr)));
  }

  const Value name = Value::str(set_name);
  std::optional<Value> result;
  reader.each_item(declarations, [&](const Value& d) {
    if (!d.is_map()) {
      // Whatever `d.get(...)` means for it (an AttributeError for most).
      py::object py_name = to_python(name);
      if (auto found = py_from_declaration(to_python(d), py_name)) {
        result = reader.from_python(*found);
        return true;
      }
      return false;
    }
    const Value* decl_name = d.get("name");
    if (!py_equal(decl_name ? *decl_name : Value::none(), name)) return false;
    const Value* kind = d.get("type");
    if (!kind) return false;
    bool is_set_kind = false;
    for (const char* k : kSetKinds) {
      if (py_equal(*kind, Value::str(k))) {
        is_set_kind = true;
        break;
      }
    }
    if (!is_set_kind) return false;
    if (const Value* elements = d.get("elements")) {
      result = Value::list(reader.converted_items(*elements));
      return true;
    }
    if (const Value* value = d.get("value")) {
      result = Value::list(reader.converted_items(*value));
      return true;
    }
    return false;
  });
  return result ? std::move(*result) : Value::list();
}

}  // namespace tarvo
