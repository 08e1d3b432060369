// `CompoundSets`: the tuple set reader for both back ends, as a stateless
// ordinary Python class (made with type() at load) with two static methods.
#include <pybind11/pybind11.h>

#include "common/interrupts.hpp"
#include "model/tuple_sets.hpp"

namespace py = pybind11;

PYBIND11_MODULE(compound_sets, m) {
  tarvo::touch_thread_locals();
  py::dict ns;
  ns["__module__"] = "tarvo.compound_sets";
  ns["__qualname__"] = "CompoundSets";
  ns["__doc__"] = py::none();
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object object = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  py::object cls = type("CompoundSets", py::make_tuple(object), ns);

  py::setattr(cls, "_to_tuple_recursive",
              py::staticmethod(py::cpp_function(
                  [](py::object val) { return tarvo::py_to_tuple_recursive(val); }, py::name("_to_tuple_recursive"),
                  py::arg("val"),
                  "A tuple of the converted components of an element record, a list or a tuple; any other value "
                  "unchanged.")));
  py::setattr(cls, "get_tuple_set",
              py::staticmethod(py::cpp_function(
                  [](py::object set_name, py::object ast, py::object data_dict) {
                    return tarvo::py_get_tuple_set(set_name, ast, data_dict);
                  },
                  py::name("get_tuple_set"), py::arg("set_name"), py::arg("ast"), py::arg("data_dict"),
                  "The elements of the set `set_name` in order, from the data dictionary or else from the set's "
                  "declaration, each list, tuple or element record turned into a tuple.")));

  m.attr("CompoundSets") = cls;
}
