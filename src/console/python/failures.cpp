// A failed stage as the user reads it: one prefix naming the stage, then the
// failure's message. Faults the compiler finds in the user's files name the
// file as the user gave it, with line and column; the compiler's report on
// several lines (the line with a caret under the column) is kept whole.
#include <string>

#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

// The user's file for a compiler fault in "model" or "data", or None.
py::object file_of(const std::string& source, const UserFiles& files) {
  if (source == "model") return files.model;
  if (source == "data") return files.data;
  return py::none();
}

std::string syntax_text(py::handle err, const std::string& report, const UserFiles& files) {
  py::object filename = py::getattr(err, "filename", py::none());
  if (!py::isinstance<py::str>(filename)) return report;
  std::string source = filename.cast<std::string>();
  if (source.size() < 2 || source.front() != '<' || source.back() != '>') return report;
  source = source.substr(1, source.size() - 2);
  py::object file = file_of(source, files);
  if (file.is_none()) return report;
  std::string path = py::str(file);
  // "Syntax error in the model at line 3, column 1: ..." names the file instead.
  std::string placeholder = "Syntax error in the " + source + " at ";
  if (report.rfind(placeholder, 0) == 0) return "Syntax error in " + path + " at " + report.substr(placeholder.size());
  return path + ", line " + std::string(py::str(py::getattr(err, "lineno", py::none()))) + ", column " +
         std::string(py::str(py::getattr(err, "offset", py::none()))) + ": " + report;
}

std::string semantic_text(py::handle err, const std::string& message, const UserFiles& files) {
  py::object source = py::getattr(err, "source", py::none());
  py::object lineno = py::getattr(err, "lineno", py::none());
  // The generator's own faults carry a model line and no source.
  std::string which = py::isinstance<py::str>(source) ? source.cast<std::string>() : "model";
  py::object file = file_of(which, files);
  if (file.is_none() || (source.is_none() && lineno.is_none())) return message;
  std::string path = py::str(file);
  // Reports of the compiler that was given the file's name begin with it
  // (or with the name of the included file the fault is in).
  if (message.rfind(path + ":", 0) == 0) return message;
  py::object included = py::getattr(err, "filename", py::none());
  if (py::isinstance<py::str>(included) && message.rfind(included.cast<std::string>() + ":", 0) == 0) return message;
  if (lineno.is_none()) return path + ": " + message;
  return path + ", line " + std::string(py::str(lineno)) + ": " + message;
}

}  // namespace

std::string failure_text(const py::error_already_set& e, const UserFiles& files) {
  py::object err = e.value();
  std::string text = py::str(err);
  if (e.matches(PyExc_SyntaxError)) return syntax_text(err, text, files);
  py::object semantic = py::module_::import("tarvo.semantic_error").attr("SemanticError");
  if (e.matches(semantic)) return semantic_text(err, text, files);
  return text;
}

int guarded(const std::string& prefix, int failure_code, const UserFiles& files, const std::function<int()>& stage) {
  try {
    try {
      return stage();
    } catch (py::builtin_exception& native) {
      // A check of this module (a TypeError, a ValueError) as a Python error.
      native.set_error();
      throw py::error_already_set();
    }
  } catch (py::error_already_set& e) {
    // Interruptions and exit requests are not a stage's failure.
    if (!e.matches(PyExc_Exception)) throw;
    print_err(prefix + failure_text(e, files));
    return failure_code;
  }
}

}  // namespace tarvo::console
