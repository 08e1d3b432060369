// Where `--out-file` may go: onto no file the command reads or writes itself
// (however reached: a symbolic link, a hard link, another spelling), and only
// where a file can be written. Both are told before any work is done, and
// nothing here creates or changes a file.
#include <string>
#include <utility>

#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

py::module_ includes() { return py::module_::import("tarvo._includes"); }

py::module_ os_path() { return py::module_::import("os.path"); }

bool holds(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

// Why `out_file` cannot be written, or "" when it can.
std::string unwritable(py::handle out_file) {
  py::module_ os = py::module_::import("os");
  py::module_ path = os_path();
  if (holds(path.attr("isdir")(out_file))) return "it is a folder";
  // (a symbolic link is written through, into the folder of what it names)
  py::object real = path.attr("realpath")(out_file);
  py::object folder = path.attr("dirname")(real);
  py::object given = path.attr("dirname")(out_file);
  std::string shown = py::str(holds(given) && !holds(path.attr("islink")(out_file)) ? given : folder);
  if (!holds(path.attr("exists")(folder))) return "the folder " + shown + " does not exist";
  if (!holds(path.attr("isdir")(folder))) return shown + " is not a folder";
  py::object writable = os.attr("access")(holds(path.attr("exists")(real)) ? real : folder, os.attr("W_OK"));
  if (!holds(writable)) return "permission denied";
  return "";
}

}  // namespace

std::string output_refusal(py::handle out_file, const std::vector<py::object>& inputs) {
  std::string name = py::str(out_file);
  py::object identity = includes().attr("identity");
  py::object out = identity(out_file);
  for (const py::object& input : inputs)
    if (!input.is_none() && !out.is_none() && out.equal(identity(input)))
      return "Error: --out-file " + name + " is the model or data file; write the output to another file";
  std::string why = unwritable(out_file);
  if (!why.empty()) return "Error: --out-file " + name + " cannot be written: " + why;
  return "";
}

WithContext::WithContext(py::object manager) : manager_(std::move(manager)) { entered_ = manager_.attr("__enter__")(); }

WithContext::~WithContext() {
  try {
    manager_.attr("__exit__")(py::none(), py::none(), py::none());
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("leaving a context of the command line");
  }
}

py::object includes_sparing(py::handle out_file) {
  return includes().attr("sparing")(out_file.is_none() ? py::tuple() : py::make_tuple(out_file));
}

py::object includes_refused() { return includes().attr("refused")(); }

}  // namespace tarvo::console
