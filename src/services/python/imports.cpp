// Outside names bound at load.
#include "services/python/imports.hpp"

namespace py = pybind11;

namespace tarvo::services {

// Through tarvo._extras, so that a missing library of an optional part (the
// MCP library) names the extra that installs it.
void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::object source = py::module_::import("tarvo._extras").attr("import_module")(module);
  for (const char* name : names) m.attr(name) = source.attr(name);
}

}  // namespace tarvo::services
