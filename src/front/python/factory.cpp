// The SciPy back end by mode.
#include "front/python/factory.hpp"

#include <string>

namespace py = pybind11;

namespace tarvo::front {

py::object generator_for_mode(py::handle front, py::handle ast, py::handle data_dict, py::handle mode) {
  // The test is Python's ==, so case counts: "CSC" and None are both refused, and an exception
  // raised by the comparison itself reaches the caller.
  if (!py::reinterpret_borrow<py::object>(mode).equal(py::str("csc")))
    throw py::value_error("Unknown mode: " + std::string(py::str(mode)));
  return front.attr("SciPyCSCCodeGenerator")(ast, data_dict);
}

}  // namespace tarvo::front
