// Outside names bound at load.
#include "services/imports.hpp"

namespace py = pybind11;

namespace tarvo::services {

void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::module_ source = py::module_::import(module);
  for (const char* name : names) m.attr(name) = source.attr(name);
}

}  // namespace tarvo::services
