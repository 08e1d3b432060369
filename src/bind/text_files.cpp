// Model and data files as text (see text_files.hpp).
#include "bind/text_files.hpp"

#include <string>

#include "bind/stderr_text.hpp"

namespace py = pybind11;

namespace tarvo::bind {

py::object decode_file_text(py::handle raw, py::handle path) {
  // (one reading for every reader: tarvo._file_text)
  py::tuple got = py::module_::import("tarvo._file_text").attr("decoded_with_notice")(raw, path);
  py::object text = got[0], notice = got[1];
  if (!notice.is_none()) to_stderr("tarvo: " + std::string(py::str(notice)) + "\n");
  return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

}  // namespace tarvo::bind
