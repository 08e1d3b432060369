// Boundary checks of the services.
#include "services/python/typed_args.hpp"

#include <string>

namespace py = pybind11;

namespace tarvo::services {

py::int_ int_arg(py::handle h, const char* name) {
  // The exact check lets only a plain int through untouched. A bool is a subclass of int, so it
  // goes on to the conversion, where True becomes 1; likewise 2.9 becomes 2 and -2.9 becomes -2.
  if (PyLong_CheckExact(h.ptr())) return py::reinterpret_borrow<py::int_>(h);
  bool number = PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr()) ||
                py::isinstance(h, py::module_::import("numbers").attr("Number"));
  // Text stops here: "5" is refused, though Python's int() would parse it.
  if (!number)
    throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected int, got " +
                         Py_TYPE(h.ptr())->tp_name + ")");
  PyObject* converted = PyNumber_Long(h.ptr());
  if (!converted) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(converted);
}

void raise_text(PyObject* type, const py::str& message) {
  // The error must be set first, since `error_already_set` picks up the pending one.
  PyErr_SetObject(type, message.ptr());
  throw py::error_already_set();
}

}  // namespace tarvo::services
