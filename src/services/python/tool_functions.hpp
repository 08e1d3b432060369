// MCP tools as the server library wants them: plain Python functions whose
// name, docstring, string annotations, defaults and globals it reads. A
// service's tool definitions are a small Python source (one forwarding `def`
// per tool and its __doc__) run in the module's own dict, so the annotations
// resolve there and defaults are taken at that moment; each function is then
// registered with `mcp.tool()` in the given order and its name rebound to what
// the registration returns.
#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

#include "bind/embedded_python.hpp"

namespace tarvo::services {

void define_and_register_tools(pybind11::module_ m, const bind::EmbeddedPython& source,
                               std::initializer_list<const char*> tools);

}  // namespace tarvo::services
