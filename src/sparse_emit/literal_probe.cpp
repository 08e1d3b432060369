// Test hooks for the literal printer: `_literal_repr(obj)` and
// `_literal_str(obj)` convert a Python object to a native value and print it
// with tarvo::repr / tarvo::str, so tests can compare against repr() / str().
#include <string>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/pyrepr.hpp"

namespace py = pybind11;

namespace tarvo {

void bind_literal_probe(py::module_& m);

void bind_literal_probe(py::module_& m) {
  m.def(
      "_literal_repr",
      [](py::handle obj) {
        FromPython conv;
        return repr(conv.convert(obj));
      },
      py::arg("obj"), "repr() of the object as the native literal printer writes it (test hook).");
  m.def(
      "_literal_str",
      [](py::handle obj) {
        FromPython conv;
        return str(conv.convert(obj));
      },
      py::arg("obj"), "str() of the object as the native literal printer writes it (test hook).");
}

}  // namespace tarvo
