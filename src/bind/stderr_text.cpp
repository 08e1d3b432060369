// Text for standard error (see stderr_text.hpp).
#include "bind/stderr_text.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tarvo::bind {

void to_stderr(const std::string& text) {
  py::str said(text);
  py::object err = py::module_::import("sys").attr("stderr");
  if (err.is_none()) return;
  try {
    err.attr("write")(said);
    err.attr("flush")();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
  }
}

}  // namespace tarvo::bind
