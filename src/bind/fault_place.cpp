// Errors that leave a build, marked with the place of the model they came from.
#include "bind/fault_place.hpp"

#include <optional>
#include <string>

#include "bind/native_errors.hpp"
#include "bind/semantic_error.hpp"

namespace py = pybind11;

namespace tarvo::bind {

namespace {

void add_note(py::handle exc, const std::string& note) {
  if (py::hasattr(exc, "add_note")) {
    exc.attr("add_note")(py::str(note));
    return;
  }
  // Before Python 3.11: the attribute that add_note would fill.
  py::object notes = py::getattr(exc, "__notes__", py::none());
  if (notes.is_none()) {
    notes = py::list();
    exc.attr("__notes__") = notes;
  }
  notes.attr("append")(py::str(note));
}

// Marks a Python exception with the place it came from.
void mark(py::handle exc, const BuildPlace& place) {
  std::string where = place.text();
  std::optional<int64_t> line = place.line();
  if (line) where += " at line " + std::to_string(*line);
  const bool semantic = py::isinstance(exc, semantic_error_class());
  py::object args = py::getattr(exc, "args", py::none());
  std::string message;
  bool text_message = false;
  if (PyTuple_Check(args.ptr()) && PyTuple_GET_SIZE(args.ptr()) == 1 &&
      PyUnicode_Check(PyTuple_GET_ITEM(args.ptr(), 0))) {
    message = py::str(PyTuple_GET_ITEM(args.ptr(), 0)).cast<std::string>();
    text_message = true;
  }
  if (semantic) {
    message = py::str(exc).cast<std::string>();
    text_message = true;
  }
  const std::string suffix = " (in " + where + ")";
  const bool said = text_message && message.find(suffix) != std::string::npos;
  if (line && semantic && py::getattr(exc, "lineno", py::none()).is_none()) exc.attr("lineno") = py::int_(*line);
  // A declaration's line goes into the message itself, as the compiler's own
  // messages give it, and so does the place of a type or value error (whose
  // text, Python's own, names no part of the model); other places go along
  // as a note.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()));
  const bool host_type = type == PyExc_TypeError || type == PyExc_ValueError;
  const bool plain_type = semantic || host_type || type == PyExc_NotImplementedError || type == PyExc_RecursionError;
  if ((line || host_type) && !said && text_message && plain_type) {
    std::string text = message + suffix;
    exc.attr("args") = py::make_tuple(py::str(text));
    if (semantic) exc.attr("message") = py::str(text);
    return;
  }
  if (!said) add_note(exc, "while building " + where);
}

}  // namespace

void rethrow_with_fault_place() {
  std::exception_ptr p = std::current_exception();
  std::optional<BuildPlace> taken = take_fault_place();
  if (!taken) std::rethrow_exception(p);
  const BuildPlace place = std::move(*taken);
  // The error as a Python exception.
  try {
    std::rethrow_exception(p);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (...) {
    try {
      translate_native_exception(p);
    } catch (...) {
      std::rethrow_exception(p);  // not one of ours: as it was
    }
    if (!PyErr_Occurred()) std::rethrow_exception(p);
  }
  py::error_already_set err;
  try {
    mark(err.value(), place);
  } catch (py::error_already_set&) {
    // Marking is a courtesy: the error itself goes on as it was.
  }
  throw err;
}

}  // namespace tarvo::bind
