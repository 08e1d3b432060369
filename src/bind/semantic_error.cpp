// The cached SemanticError class and its instances (see semantic_error.hpp).
#include "bind/semantic_error.hpp"

namespace py = pybind11;

namespace tarvo::bind {

py::handle semantic_error_class() {
  static PyObject* cls = nullptr;
  if (!cls) {
    py::object c = py::module_::import("tarvo.semantic_error").attr("SemanticError");
    cls = c.release().ptr();  // kept for the process
  }
  return cls;
}

py::object make_semantic_error(const std::string& msg) { return semantic_error_class()(msg); }

void set_semantic_error(const char* text, std::optional<int64_t> line) {
  PyObject* cls = semantic_error_class().ptr();
  PyObject* exc;
  if (line) {
    py::tuple args = py::make_tuple(py::str(text));
    py::dict kwargs;
    kwargs["lineno"] = py::int_(*line);
    exc = PyObject_Call(cls, args.ptr(), kwargs.ptr());
  } else {
    exc = PyObject_CallOneArg(cls, py::str(text).ptr());
  }
  if (!exc) return;  // the failure of the call is the error now
  PyErr_SetObject(cls, exc);
  Py_DECREF(exc);
}

}  // namespace tarvo::bind
