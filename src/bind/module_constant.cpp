// Reading a module's attributes by module name (see module_constant.hpp).
#include "bind/module_constant.hpp"

namespace py = pybind11;

namespace tarvo::bind {

py::object module_constant(const char* module, const char* name) { return py::module_::import(module).attr(name); }

double module_float(const char* module, const char* name) {
  py::object v = module_constant(module, name);
  double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

}  // namespace tarvo::bind
