// The texts the native literal reader leaves to Python's own parser
// (common/literal_eval.hpp).
#include "common/literal_eval.hpp"

#include <pybind11/pybind11.h>

#include "common/python/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo {

Value python_literal_eval(const std::string& text) {
  return FromPython().convert(py::module_::import("ast").attr("literal_eval")(py::str(text)));
}

}  // namespace tarvo
