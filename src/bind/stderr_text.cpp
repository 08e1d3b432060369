// Text for standard error (see stderr_text.hpp).
#include "bind/stderr_text.hpp"

#include <poll.h>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tarvo::bind {

namespace {

// Whether a write to `err`'s descriptor would wait now (a pipe that is
// full); false where that cannot be told.
bool would_wait(py::handle err) {
  pollfd out{};
  try {
    out.fd = py::cast<int>(err.attr("fileno")());
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    return false;  // (no descriptor: the write tells)
  } catch (py::cast_error&) {
    return false;
  }
  out.events = POLLOUT;
  return ::poll(&out, 1, 0) == 0;
}

}  // namespace

void to_stderr(const std::string& text) {
  py::str said(text);
  py::object err = py::module_::import("sys").attr("stderr");
  if (err.is_none()) return;
  try {
    if (would_wait(err)) return;
    err.attr("write")(said);
    err.attr("flush")();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
  }
}

}  // namespace tarvo::bind
