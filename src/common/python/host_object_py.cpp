// What the core asks of the interpreter about the host objects its values
// hold (common/host_object.hpp): references, truth, equality, hashing,
// printing, and native changes written through to mirrored containers.
#include "common/host_object.hpp"

#include <pybind11/pybind11.h>

#include "common/python/pyconvert.hpp"
#include "common/value.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Works on the PyObject pointer held inside a HostObject, so the interpreter lock must be held
// throughout. Questions about an object go to the C API, and a -1 or null answer is either thrown
// as the pending Python error or, in the probes for iterability, cleared and read as no. Changes
// to native lists and maps are repeated on the Python container they mirror, after the native
// values are converted. host_error goes the other way and sorts a caught exception into flags.
PyObject* object_of(const HostObject& o) { return static_cast<PyObject*>(o.get()); }

// Appends the UTF-8 text of a Python str object (a new reference, stolen).
void append_py_text(std::string& out, PyObject* text) {
  // Null arrives here when the repr or str call passed in as the argument has failed.
  if (!text) throw py::error_already_set();
  py::object owner = py::reinterpret_steal<py::object>(text);
  Py_ssize_t n = 0;
  // p points into a buffer cached in the str object, so owner must outlive the append below.
  const char* p = PyUnicode_AsUTF8AndSize(text, &n);
  if (!p) {
    // Lone surrogates have no UTF-8 form; Python's repr escapes them, so
    // this is only reached for an object whose repr/str returned such text.
    PyErr_Clear();
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) throw py::error_already_set();
    out.append(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    return;
  }
  out.append(p, static_cast<size_t>(n));
}

// repr() of text holding non-ASCII bytes, by Python itself.
}  // namespace

void host_append_text_repr(std::string& out, const std::string& utf8) {
  const char* data = utf8.data();
  Py_ssize_t size = static_cast<Py_ssize_t>(utf8.size());
  PyObject* u = PyUnicode_DecodeUTF8(data, size, nullptr);
  if (!u) {
    // Not strict UTF-8 (lone surrogates carried through): decode them back
    // as Python wrote them.
    PyErr_Clear();
    // surrogatepass takes a surrogate encoded as three bytes, ED A0 80 for U+D800. If other bytes
    // still fail, surrogateescape below maps each bad byte to a surrogate of its own, FF to
    // U+DCFF, which the repr then escapes.
    u = PyUnicode_DecodeUTF8(data, size, "surrogatepass");
    if (!u) {
      PyErr_Clear();
      u = PyUnicode_DecodeUTF8(data, size, "surrogateescape");
      if (!u) throw py::error_already_set();
    }
  }
  py::object owner = py::reinterpret_steal<py::object>(u);
  append_py_text(out, PyObject_Repr(u));
}


// Both calls need a non-null pointer and must be paired, since the count they change is what keeps
// the object alive.
void HostObject::acquire(void* p) { Py_INCREF(static_cast<PyObject*>(p)); }
void HostObject::release(void* p) { Py_DECREF(static_cast<PyObject*>(p)); }

bool host_truthy(const HostObject& o) {
  int r = PyObject_IsTrue(object_of(o));
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

std::string host_type_name(const HostObject& o) { return Py_TYPE(object_of(o))->tp_name; }

size_t host_hash(const HostObject& o) {
  // Python reserves -1 for failure; an unhashable object such as a list raises TypeError. A
  // negative hash wraps when cast to size_t, which keeps distinct hashes distinct.
  Py_hash_t h = PyObject_Hash(object_of(o));
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<size_t>(h);
}

void host_append_repr(std::string& out, const HostObject& o) { append_py_text(out, PyObject_Repr(object_of(o))); }
void host_append_str(std::string& out, const HostObject& o) { append_py_text(out, PyObject_Str(object_of(o))); }

bool host_neither_number_nor_iterable(const HostObject& obj) {
  PyObject* o = object_of(obj);
  if (PyNumber_Check(o) || PyIndex_Check(o)) return false;
  // Asking for an iterator takes no items from it, so a generator tested here can still be read
  // from its start.
  if (PyObject* it = PyObject_GetIter(o)) {
    Py_DECREF(it);
    return false;
  }
  PyErr_Clear();
  return true;
}

bool host_exact_fraction(const HostObject& obj) {
  for (const char* module : {"fractions", "decimal"}) {
    // Looks in the modules already loaded and imports nothing; a module not loaded yet is skipped.
    PyObject* m = PyImport_GetModule(py::str(module).ptr());
    if (!m) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    py::object cls = py::reinterpret_steal<py::object>(m).attr(module[0] == 'f' ? "Fraction" : "Decimal");
    int r = PyObject_IsInstance(object_of(obj), cls.ptr());
    if (r < 0) throw py::error_already_set();
    if (r) return true;
  }
  return false;
}

bool host_is_iterator(const HostObject& obj) { return PyIter_Check(object_of(obj)) != 0; }

bool host_is_binary(const HostObject& obj) {
  PyObject* o = object_of(obj);
  return PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o);
}

bool host_is_set(const HostObject& obj) { return PyAnySet_Check(object_of(obj)); }

bool host_is_collection(const HostObject& obj) {
  PyObject* o = object_of(obj);
  // A str is iterable too, so it has to be ruled out before the iterator test; bytes are not ruled
  // out and count as a collection.
  if (PyNumber_Check(o) || PyIndex_Check(o) || PyUnicode_Check(o)) return false;
  if (PyObject* it = PyObject_GetIter(o)) {
    Py_DECREF(it);
    return true;
  }
  PyErr_Clear();
  return false;
}

bool host_equal(const Value& a, const Value& b) {
  py::object pa = to_python(a), pb = to_python(b);
  // This call takes an object as equal to itself without asking its __eq__, so one NaN object
  // compared with itself gives true, unlike == in Python.
  int r = PyObject_RichCompareBool(pa.ptr(), pb.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

void host_list_append(const HostObject& list, const Value& v) {
  PyObject* origin = object_of(list);
  // A list subclass is left unchanged here, whereas host_list_set below accepts one.
  if (!PyList_CheckExact(origin)) return;
  py::object o = to_python(v);
  if (PyList_Append(origin, o.ptr()) < 0) throw py::error_already_set();
}

void host_list_set(const HostObject& list, size_t i, const Value& v) {
  PyObject* origin = object_of(list);
  // An index at or past the end is ignored, so setting never lengthens the list.
  if (!PyList_Check(origin) || static_cast<Py_ssize_t>(i) >= PyList_GET_SIZE(origin)) return;
  py::object o = to_python(v);
  // PyList_SetItem takes over the reference even when it fails, hence the release.
  if (PyList_SetItem(origin, static_cast<Py_ssize_t>(i), o.release().ptr()) < 0) throw py::error_already_set();
}

void host_map_set(const HostObject& map, const Value& key, const Value& value) {
  py::object pk = to_python(key), pv = to_python(value);
  // Goes through the object's own __setitem__, so a dict subclass that overrides it sees the
  // change.
  if (PyObject_SetItem(object_of(map), pk.ptr(), pv.ptr()) < 0) throw py::error_already_set();
}

void host_map_erase(const HostObject& map, const Value& key) {
  py::object pk = to_python(key);
  // A key the mapping does not hold raises KeyError, which is dropped, so erasing it twice has no
  // further effect.
  if (PyObject_DelItem(object_of(map), pk.ptr()) < 0) PyErr_Clear();
}

void host_map_clear(const HostObject& map) {
  if (PyDict_Check(object_of(map))) PyDict_Clear(object_of(map));
}

HostError host_error(const std::exception& e) {
  const auto* raised = dynamic_cast<const py::error_already_set*>(&e);
  // An exception that did not come from Python gives a default HostError.
  if (!raised) return HostError{};
  // The flags overlap: a RecursionError also matches Exception, while a KeyboardInterrupt does
  // not.
  return HostError{true,
                   raised->matches(PyExc_Exception),
                   raised->matches(PyExc_RecursionError),
                   raised->matches(PyExc_MemoryError),
                   raised->matches(PyExc_KeyboardInterrupt),
                   raised->matches(PyExc_SystemExit)};
}

void host_recursion_error(const char* message) {
  // The error must be set first, because error_already_set picks up the pending one when
  // constructed.
  PyErr_SetString(PyExc_RecursionError, message);
  throw py::error_already_set();
}

}  // namespace tarvo
