// `CompoundSets`: the tuple set reader for both back ends, as a stateless
// ordinary Python class (bind/public_class.hpp) with two static methods.
#include <pybind11/pybind11.h>

#include "bind/public_class.hpp"
#include "common/interrupts.hpp"
#include "model/python/tuple_sets_py.hpp"

namespace py = pybind11;

// The name given here must match the extension's file name, since Python looks for
// `PyInit_compound_sets` on import; an exception thrown in this body makes the import fail.
PYBIND11_MODULE(compound_sets, m) {
  tarvo::touch_thread_locals();
  tarvo::bind::PublicClass(m, "CompoundSets", nullptr)
      .def_static(
          "_to_tuple_recursive", [](py::object val) { return tarvo::py_to_tuple_recursive(val); }, py::arg("val"),
          "A tuple of the converted components of an element record, a list or a tuple; any other value unchanged.")
      .def_static(
          "get_tuple_set",
          [](py::object set_name, py::object ast, py::object data_dict) {
            // Parameters typed `py::object` take any Python value, None included, so pybind11
            // turns away no argument by its type and a wrong one reaches this call as it is.
            return tarvo::py_get_tuple_set(set_name, ast, data_dict);
          },
          py::arg("set_name"), py::arg("ast"), py::arg("data_dict"),
          "The elements of the set `set_name` in order, from the data dictionary or else from the set's "
          "declaration, each list, tuple or element record turned into a tuple.");
}
