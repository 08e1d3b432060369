// Module loggers by module name (see module_logger.hpp).
#include "bind/module_logger.hpp"

#include <utility>
#include <vector>

namespace py = pybind11;

namespace tarvo::bind {

// Looks a logger up by name text in a process-wide list, asking Python's logging only on a miss;
// install_module_logger gets its logger the same way, so later lookups by that name return the
// object it set up.
py::object module_logger(const char* module) {
  // A few modules at most; each logger is held for the process.
  static std::vector<std::pair<std::string, PyObject*>> loggers;
  for (const auto& [name, logger] : loggers)
    if (name == module) return py::reinterpret_borrow<py::object>(logger);
  py::object logger = py::module_::import("logging").attr("getLogger")(module);
  loggers.emplace_back(module, logger.ptr());
  // The list keeps the reference released here and the caller gets one of its own; raw pointers
  // mean no decref at static destruction, when the interpreter may be gone.
  return py::reinterpret_borrow<py::object>(logger.release());
}

void install_module_logger(py::module_& m, const char* module) {
  py::module_ logging = py::module_::import("logging");
  py::object logger = module_logger(module);
  m.attr("logger") = logger;
  // hasHandlers also looks at ancestor loggers, so a handler on the root is enough to stop here,
  // leaving `handler` and `formatter` unset on the module.
  if (logger.attr("hasHandlers")().cast<bool>()) return;
  py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
  m.attr("handler") = handler;
  handler.attr("setLevel")(logging.attr("DEBUG"));
  py::object formatter = logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s");
  m.attr("formatter") = formatter;
  handler.attr("setFormatter")(formatter);
  logger.attr("addHandler")(handler);
}

}  // namespace tarvo::bind
