// Strict argument and result checks.
#include "common/python/argcheck.hpp"

#include "common/pyrepr.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Compares an object's type pointer with the one built-in type a PyKind stands for, so a subclass
// is refused like an unrelated type. The same lookup supplies the type name for the messages.
// Refusals leave as py::type_error, while an error raised by the object's own code is passed on.
PyTypeObject* type_of(PyKind kind) {
  switch (kind) {
    case PyKind::Dict: return &PyDict_Type;
    case PyKind::List: return &PyList_Type;
    case PyKind::Tuple: return &PyTuple_Type;
    case PyKind::Str: return &PyUnicode_Type;
  }
  return &PyBaseObject_Type;
}

}  // namespace

const char* kind_name(PyKind kind) { return type_of(kind)->tp_name; }

void check_arg(py::handle h, const char* name, PyKind kind, bool allow_none) {
  PyTypeObject* want = type_of(kind);
  if (Py_TYPE(h.ptr()) == want || (allow_none && h.is_none())) return;
  std::string msg = std::string("Argument '") + clipped(name, 200) + "' has incorrect type (expected " + want->tp_name +
                    ", got " + clipped(Py_TYPE(h.ptr())->tp_name, 200) + ")";
  // The exact type has been ruled out above and this test also accepts subclasses, so it holds for
  // a derived type, such as an OrderedDict given for dict.
  if (PyObject_TypeCheck(h.ptr(), want))
    msg += ". Note that derived types of built-in types are refused here; pass the built-in type itself.";
  throw py::type_error(msg);
}

void check_result(py::handle h, PyKind kind) {
  if (h.is_none() || Py_TYPE(h.ptr()) == type_of(kind)) return;
  throw py::type_error(std::string("Expected ") + kind_name(kind) + ", got " + clipped(Py_TYPE(h.ptr())->tp_name, 200));
}

bool truth_arg(py::handle h) {
  int r = PyObject_IsTrue(h.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

double float_arg(py::handle h, const char* name) {
  if (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())) {
    double d = PyFloat_AsDouble(h.ptr());
    // -1.0 is also an ordinary result, so the pending error decides: the int 10**400 raises
    // OverflowError here, while -1.0 is returned.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }
  throw py::type_error(std::string("must be real number, not ") + Py_TYPE(h.ptr())->tp_name + " (argument '" + name +
                       "')");
}

}  // namespace tarvo
