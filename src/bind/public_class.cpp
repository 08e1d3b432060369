// Making a module's public classes and attaching a C-API __init__ (see
// public_class.hpp).
#include "bind/public_class.hpp"

namespace py = pybind11;

namespace tarvo::bind {

// Builds the class by calling Python's `type` with a namespace filled beforehand, then publishes
// it on the module; def_init later adds to that same class object, so it also reaches subclasses
// through ordinary lookup.
PublicClass::PublicClass(py::module_& m, const char* name, const char* doc, py::tuple bases)
    : module_name_(m.attr("__name__")) {
  py::dict ns;
  ns["__module__"] = module_name_;
  ns["__qualname__"] = name;
  ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
  if (bases.empty()) bases = py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  cls_ = py::handle(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, ns);
  m.attr(name) = cls_;
}

PublicClass& PublicClass::def_init(PyMethodDef& def) {
  py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, module_name_.ptr()));
  if (!fn) throw py::error_already_set();
  // A builtin function object does not bind when looked up on an instance; this wrapper does, so
  // `__init__` receives the instance as the first item of its argument tuple.
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls_, "__init__", method);
  return *this;
}

}  // namespace tarvo::bind
