// Tuple set reader over Python objects, and what the native one asks of Python.
#include "model/python/tuple_sets_py.hpp"

#include <functional>
#include <optional>

#include <pybind11/pybind11.h>

#include "common/python/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Interned key texts, kept for the life of the process.
PyObject* interned(const char* text) {
  // The caller owns the new reference and holds on to it: the key functions in a static, the kinds
  // tuple in one of its slots.
  PyObject* s = PyUnicode_InternFromString(text);
  if (!s) throw py::error_already_set();
  return s;
}
PyObject* key_elements() {
  // The static is filled on the first call, which needs the GIL; if interning throws, it stays
  // unset and the next call tries again.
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

PyObject* set_kinds_tuple() {
  static PyObject* t = [] {
    PyObject* r = PyTuple_New(3);
    if (!r) throw py::error_already_set();
    // PyTuple_SET_ITEM takes over the reference that interned returns, so nothing is released
    // here. The loop must run to the tuple's size, or a slot would stay null.
    for (Py_ssize_t i = 0; i < 3; ++i) PyTuple_SET_ITEM(r, i, interned(kSetKinds[i]));
    return r;
  }();
  return t;
}

// Takes over a new reference, or throws the Python error that goes with a null. A borrowed
// reference must not come here, as it would be released once too often.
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
    // PyList_Append takes a reference of its own, so the converted item may be let go at the end
    // of the round.
    if (PyList_Append(out.ptr(), converted.ptr()) < 0) throw py::error_already_set();
  }
  // PyIter_Next returns null both at the end and on an error; the error flag alone tells a
  // finished iteration from a broken one.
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
  // Python's `==` may return any object, so its truth is asked separately, and either step can
  // raise.
  py::object same = checked(PyObject_RichCompare(name.ptr(), set_name.ptr(), Py_EQ));
  int truth = PyObject_IsTrue(same.ptr());
  if (truth < 0) throw py::error_already_set();
  if (!truth) return std::nullopt;
  py::object kind = py_get(d, key_type());
  if (!py_in(set_kinds_tuple(), kind.ptr())) return std::nullopt;
  // "elements" wins when the declaration holds both keys.
  if (py_in(d, key_elements())) return py_converted_items_of(d, key_elements());
  if (py_in(d, key_value())) return py_converted_items_of(d, key_value());
  return std::nullopt;
}

}  // namespace

// ---- Python objects -------------------------------------------------------

py::object py_to_tuple_recursive(py::handle val) {
  PyObject* v = val.ptr();
  if (PyDict_Check(v)) {
    // A dict without "elements" comes back as the same object, not as a copy.
    if (!py_in(val, key_elements())) return py::reinterpret_borrow<py::object>(val);
    DepthGuard guard(" while converting a set element");
    py::object items = py_converted_items_of(val, key_elements());
    return checked(PyList_AsTuple(items.ptr()));
  }
  if (PyList_Check(v) || PyTuple_Check(v)) {
    // Each nested list comes back here through py_converted_items, so the guard counts the depth;
    // a list that contains itself would otherwise recurse until the stack ran out.
    DepthGuard guard(" while converting a set element");
    py::object items = py_converted_items(val);
    // Lists become tuples at every level: [1, [2, 3]] gives (1, (2, 3)).
    return checked(PyList_AsTuple(items.ptr()));
  }
  return py::reinterpret_borrow<py::object>(val);
}

py::object py_get_tuple_set(py::handle set_name, py::handle ast, py::handle data_dict) {
  // The data comes before the declarations. Only the items are turned into tuples, the outer
  // result stays a list: an entry [[1, 2], [3, 4]] gives [(1, 2), (3, 4)].
  if (py_in(data_dict, set_name.ptr())) {
    py::object entry = checked(PyObject_GetItem(data_dict.ptr(), set_name.ptr()));
    if (PyDict_Check(entry.ptr())) {
      if (py_in(entry, key_elements())) return py_converted_items_of(entry, key_elements());
      if (py_in(entry, key_value())) return py_converted_items_of(entry, key_value());
      // neither key: the declarations decide
    } else if (PyList_Check(entry.ptr()) || PyTuple_Check(entry.ptr())) {
      return py_converted_items(entry);
    } else {
      // An entry of another type is the answer as it stands, even None; the declarations are not
      // asked.
      return entry;
    }
  }
  py::object get = checked(PyObject_GetAttr(ast.ptr(), key_get()));
  // The empty list is the default for a missing key. As a temporary it lives until the full
  // expression ends, so through the call.
  py::object declarations =
      checked(PyObject_CallFunctionObjArgs(get.ptr(), key_declarations(), py::list().ptr(), nullptr));
  py::object it = checked(PyObject_GetIter(declarations.ptr()));
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object d = py::reinterpret_steal<py::object>(raw);
    // A declaration that matches by name but holds neither key does not end the search; a later
    // one may still answer.
    if (auto found = py_from_declaration(d, set_name)) return std::move(*found);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  // A set found nowhere reads as empty, not as an error.
  return py::list();
}

// ---- what the native reader asks -------------------------------------------

bool host_each_item(const HostObject& seq, const std::function<bool(const Value&)>& f) {
  py::object it = checked(PyObject_GetIter(static_cast<PyObject*>(seq.get())));
  FromPython conv;
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(raw);
    // Stopping early leaves the remaining items in the iterator, so a generator is not run further
    // than needed.
    if (f(conv.convert(item))) return true;
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return false;
}

Value host_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict) {
  py::object name = to_python(Value::str(set_name));
  return FromPython().convert(py_get_tuple_set(name, to_python(ast), to_python(data_dict)));
}

Value host_declarations(const Value& ast) {
  // The object made for `ast` may be released after this line; a bound method keeps its own
  // reference to it.
  py::object get = checked(PyObject_GetAttr(to_python(ast).ptr(), key_get()));
  return FromPython().convert(
      checked(PyObject_CallFunctionObjArgs(get.ptr(), key_declarations(), py::list().ptr(), nullptr)));
}

std::optional<Value> host_set_from_declaration(const Value& d, const std::string& set_name) {
  py::object name = to_python(Value::str(set_name));
  if (auto found = py_from_declaration(to_python(d), name)) return FromPython().convert(*found);
  return std::nullopt;
}

}  // namespace tarvo
