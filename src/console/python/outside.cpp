// The outside names of the command line, bound as module globals at load and
// read back at each call.
#include <map>
#include <string>

#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

// The console module's dict, kept for the life of the process.
PyObject* g_globals = nullptr;

// Outside names this installation lacks, with the module that brings them.
std::map<std::string, std::string>& missing() {
  static std::map<std::string, std::string> names;
  return names;
}

// `from <module> import <name>`. With `optional`, a module that is not
// installed, or a package without the name, leaves the name unbound
// (recorded in missing()); a module that is there but fails to load still
// fails the load.
void bind_from(py::module_& m, const char* module, const char* name, bool optional) {
  py::object imported;
  try {
    imported = py::module_::import("builtins").attr("__import__")(module, py::none(), py::none(), py::make_tuple(name));
    m.attr(name) = imported.attr(name);
    return;
  } catch (py::error_already_set& e) {
    if (!optional) throw;
    bool absent = e.matches(PyExc_AttributeError);
    if (e.matches(PyExc_ModuleNotFoundError)) {
      // Absent only when the missing module is this one or a package on its way.
      py::object missing_name = py::getattr(e.value(), "name", py::none());
      std::string wanted = module;
      if (!missing_name.is_none()) {
        std::string got = py::str(missing_name);
        absent = wanted == got || wanted.rfind(got + ".", 0) == 0;
      }
    }
    if (!absent) throw;
  }
  missing()[name] = std::string(module) == "tarvo" ? std::string("tarvo.") + name : module;
}

// Outside names whose module loads on first use (the problem writer brings
// NumPy, which a command that writes no LP or MPS file never needs; the IDE
// its window toolkit; typing costs start-up and no command reads Optional).
std::map<std::string, std::string>& deferred() {
  static std::map<std::string, std::string> names;
  return names;
}

// Binds a deferred name into the module's dict; nothing for any other name.
PyObject* bind_deferred(const std::string& name) {
  auto it = deferred().find(name);
  if (it == deferred().end() || !g_globals) return nullptr;
  py::object imported =
      py::module_::import("builtins").attr("__import__")(it->second, py::none(), py::none(), py::make_tuple(name));
  py::object value = imported.attr(name.c_str());
  if (PyDict_SetItemString(g_globals, name.c_str(), value.ptr()) != 0) throw py::error_already_set();
  return PyDict_GetItemString(g_globals, name.c_str());  // borrowed
}

}  // namespace

void bind_outside_names(py::module_& m) {
  g_globals = py::object(m.attr("__dict__")).release().ptr();  // kept for good
  // The host's facilities the commands use.
  m.attr("argparse") = py::module_::import("argparse");
  m.attr("json") = py::module_::import("json");
  m.attr("sys") = py::module_::import("sys");
  m.attr("Path") = py::module_::import("pathlib").attr("Path");
  // The generation operations and model listings come with the LLM
  // generation part of the package, which may not be installed.
  bind_from(m, "tarvo", "generative_feedback", true);
  bind_from(m, "tarvo", "generative_solve", true);
  bind_from(m, "tarvo", "solve", false);
  bind_from(m, "tarvo.genai._strategy_base", "list_gemini_models", true);
  bind_from(m, "tarvo.genai._strategy_base", "list_ollama_models", true);
  bind_from(m, "tarvo.genai._strategy_base", "list_openai_models", true);
  deferred()["export_linear_problem"] = "tarvo.linear_problem_highs";
  deferred()["OPLIDE"] = "tarvo.tarvo_ide_bootstrap";
  deferred()["Optional"] = "typing";
  // The module reads as if the deferred names were bound from the start.
  m.attr("__getattr__") = py::cpp_function([](const std::string& name) -> py::object {
    if (PyObject* found = bind_deferred(name)) return py::reinterpret_borrow<py::object>(found);
    PyErr_Format(PyExc_AttributeError, "module 'tarvo.tarvo_console' has no attribute '%s'", name.c_str());
    throw py::error_already_set();
  });
  bind_from(m, "tarvo.tarvo_core", "OPLCompiler", false);
  bind_from(m, "tarvo.sparse_emit", "SciPyCSCCodeGenerator", false);
}

py::object outside(const char* name) {
  PyObject* found = g_globals ? PyDict_GetItemString(g_globals, name) : nullptr;  // borrowed
  if (!found) found = bind_deferred(name);
  if (found) return py::reinterpret_borrow<py::object>(found);
  auto it = missing().find(name);
  if (it != missing().end()) {
    PyErr_Format(PyExc_NotImplementedError,
                 "%s is not part of this installation yet: the LLM generation operations (%s) are not installed.", name,
                 it->second.c_str());
    throw py::error_already_set();
  }
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  throw py::error_already_set();
}

}  // namespace tarvo::console
