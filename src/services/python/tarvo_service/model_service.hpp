// The model service "Tarvo MCP": its operations (compile, solve, export, the
// grammar) and the native bodies of its five tools.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::services::model_service {

inline constexpr const char* kModule = "tarvo._tarvo_service";

// Defines the nine operations in `m`, in their order.
void def_operations(pybind11::module_& m);

// The tools' bodies, in the submodule `tools` the tool functions forward to.
void def_tool_bodies(pybind11::module_& tools);

}  // namespace tarvo::services::model_service
