// Python's answers about texts beyond ASCII (common/identifiers.hpp).
#include "common/identifiers.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tarvo {

// Hands each text to Python's str methods or unicodedata, so the answers follow the interpreter's
// Unicode tables; Python errors are thrown on.
bool unicode_isidentifier(const std::string& s) { return py::str(s).attr("isidentifier")().cast<bool>(); }

bool unicode_isalnum(const std::string& s) {
  // surrogatepass lets a text with encoded lone surrogates be decoded and tested, where strict
  // decoding would throw.
  PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!u) throw py::error_already_set();
  py::object text = py::reinterpret_steal<py::object>(u);
  return text.attr("isalnum")().cast<bool>();
}

bool unicode_isalnum(uint32_t code_point) { return Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(code_point)); }

std::string unicode_nfkc(const std::string& s) {
  py::object folded = py::module_::import("unicodedata").attr("normalize")("NFKC", py::str(s));
  return folded.cast<std::string>();
}

}  // namespace tarvo
