// Running embedded Python sources once each (see embedded_python.hpp).
#include "bind/embedded_python.hpp"

#include <utility>
#include <vector>

namespace py = pybind11;

namespace tarvo::bind {

py::dict embedded_namespace(const EmbeddedPython& source, const char* module) {
  // A few sources at most; each namespace is held for the process.
  static std::vector<std::pair<const EmbeddedPython*, PyObject*>> ran;
  for (const auto& [src, ns] : ran)
    if (src == &source) return py::reinterpret_borrow<py::dict>(ns);
  py::dict ns;
  if (module) ns["__name__"] = module;
  ns["__builtins__"] = py::module_::import("builtins").attr("__dict__");
  py::object code = py::reinterpret_steal<py::object>(Py_CompileString(source.text, source.file, Py_file_input));
  if (!code) throw py::error_already_set();
  py::object result = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), ns.ptr(), ns.ptr()));
  if (!result) throw py::error_already_set();
  ran.emplace_back(&source, ns.ptr());
  return py::reinterpret_borrow<py::dict>(ns.release());
}

}  // namespace tarvo::bind
