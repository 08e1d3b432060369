// Defining the tools in the module's dict and registering them with FastMCP.
#include "services/python/tool_functions.hpp"

namespace py = pybind11;

namespace tarvo::services {

void define_and_register_tools(py::module_ m, const bind::EmbeddedPython& source,
                               std::initializer_list<const char*> tools) {
  py::dict globals = m.attr("__dict__");
  py::object code = py::reinterpret_steal<py::object>(Py_CompileString(source.text, source.file, Py_file_input));
  if (!code) throw py::error_already_set();
  // The module's dict serves as both globals and locals, so every top-level `def` becomes a module
  // attribute, which is where the loop below looks it up.
  py::object ran = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
  if (!ran) throw py::error_already_set();
  py::object server = m.attr("mcp");
  // `tool()` returns a decorator, which is then applied to the function. A name the source didn't
  // define raises AttributeError and stops the loading.
  for (const char* name : tools) m.attr(name) = server.attr("tool")()(m.attr(name));
}

}  // namespace tarvo::services
