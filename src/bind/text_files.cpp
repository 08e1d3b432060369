// Model and data files as text (see text_files.hpp).
#include "bind/text_files.hpp"

#include <string>

namespace py = pybind11;

namespace tarvo::bind {

py::object decode_file_text(py::handle raw, py::handle path) {
  py::object text;
  try {
    text = raw.attr("decode")("utf-8");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    py::ssize_t start = e.value().attr("start").cast<py::ssize_t>();
    py::ssize_t line = raw.attr("count")(py::bytes("\n"), 0, start).cast<py::ssize_t>() + 1;
    py::module_::import("sys").attr("stderr").attr("write")("tarvo: " + std::string(py::str(path)) +
                                                            " is not UTF-8 text (line " + std::to_string(line) +
                                                            "), so it is read as Latin-1.\n");
    text = raw.attr("decode")("latin-1");
  }
  return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

}  // namespace tarvo::bind
