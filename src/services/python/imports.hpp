// Binding outside names into a service module at load, as `from module import
// name, ...` does.
#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

namespace tarvo::services {

void bind_from(pybind11::module_& m, const char* module, std::initializer_list<const char*> names);

}  // namespace tarvo::services
