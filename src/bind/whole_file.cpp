// A file written whole or not at all (see whole_file.hpp).
#include "bind/whole_file.hpp"

#include <algorithm>

namespace py = pybind11;

namespace tarvo::bind {

WholeFile::WholeFile(py::handle path)
    : os_(py::module_::import("os")), path_(os_.attr("fspath")(path)), scratch_(py::none()) {}

void WholeFile::open() {
  py::object os_path = os_.attr("path");
  py::object builtin_open = py::module_::import("builtins").attr("open");
  const bool exists = py::bool_(os_path.attr("exists")(path_));
  if (exists && !py::bool_(os_path.attr("isfile")(path_))) {
    file_ = builtin_open(path_, "wb");
    return;
  }
  // (through a link, the file it names is replaced, not the link)
  py::object target = py::bool_(os_path.attr("islink")(path_)) ? os_path.attr("realpath")(path_) : path_;
  py::object folder = os_path.attr("dirname")(os_path.attr("abspath")(target));
  // (the target's suffix when short: the scratch name fits wherever the target's does)
  py::object suffix = os_path.attr("splitext")(target)[py::int_(1)];
  if (py::len(suffix) > 16) suffix = py::str("");
  py::object name = py::str(".tarvo-export-") + os_.attr("urandom")(16).attr("hex")() + suffix;
  py::object scratch = os_path.attr("join")(folder, name);
  try {
    file_ = builtin_open(scratch, "xb");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    if (exists) {
      file_ = builtin_open(path_, "wb");
      return;
    }
    // As opening the target itself would have failed: naming it.
    py::object err = e.value();
    py::object named = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())))(
        err.attr("errno"), err.attr("strerror"), path_);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(named.ptr())), named.ptr());
    throw py::error_already_set();
  }
  scratch_ = scratch;
  target_ = target;
}

void WholeFile::write(std::string_view bytes) {
  if (!file_ && !open_error_) {
    try {
      open();
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError)) throw;
      open_error_ = e.value();
    }
  }
  if (open_error_ || bytes.empty()) return;
  py::memoryview view = py::memoryview::from_memory(bytes.data(), static_cast<py::ssize_t>(bytes.size()));
  file_.attr("write")(view);
}

void WholeFile::write_text(py::handle text) {
  write({});
  constexpr Py_ssize_t kPiece = Py_ssize_t{1} << 22;
  const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
  if (PyUnicode_IS_ASCII(text.ptr())) {
    const char* at = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text.ptr()));
    for (Py_ssize_t from = 0; from < size; from += kPiece)
      write(std::string_view(at + from, static_cast<size_t>(std::min(kPiece, size - from))));
    return;
  }
  for (Py_ssize_t from = 0; !open_error_ && from < size; from += kPiece) {
    py::object piece =
        py::reinterpret_steal<py::object>(PyUnicode_Substring(text.ptr(), from, std::min(size, from + kPiece)));
    if (!piece) throw py::error_already_set();
    file_.attr("write")(piece.attr("encode")("utf-8"));
  }
}

void WholeFile::finish() {
  write({});
  if (open_error_) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(open_error_.ptr())), open_error_.ptr());
    throw py::error_already_set();
  }
  py::object file = std::move(file_);
  file_ = py::object();
  file.attr("close")();
  if (!scratch_.is_none()) {
    // (a file replaced keeps its permissions, as one written over would)
    if (py::bool_(os_.attr("path").attr("exists")(target_)))
      os_.attr("chmod")(scratch_,
                        py::module_::import("stat").attr("S_IMODE")(os_.attr("stat")(target_).attr("st_mode")));
    os_.attr("replace")(scratch_, target_);
  }
  finished_ = true;
}

WholeFile::~WholeFile() {
  if (finished_) return;
  // Unfinished: whatever else fails here, the error that ended the writing is the one that counts.
  try {
    if (file_) file_.attr("close")();
  } catch (...) {
  }
  try {
    if (!scratch_.is_none()) os_.attr("unlink")(scratch_);
  } catch (...) {
  }
}

}  // namespace tarvo::bind
