// The module `_tarvo_service`: builds the MCP server "Tarvo MCP" at load and
// registers its five tools. Serving is the launcher's work (tarvo.tarvo_mcp).
#include <pybind11/pybind11.h>

#include "services/python/imports.hpp"
#include "services/python/methods.hpp"
#include "services/python/tarvo_service/model_service.hpp"
#include "services/python/tool_functions.hpp"
#include "services/python/typed_args.hpp"
#include "embedded/tarvo_tools_py.hpp"

namespace py = pybind11;
namespace ms = tarvo::services::model_service;
using tarvo::services::bind_from;

namespace {

constexpr const char* kDoc = R"(FastMCP server exposing the Tarvo solver functionality as MCP tools.

Run it as a standalone server, or integrate it into an existing MCP setup.
Its tools solve OPL models given as files or as strings, export the compiled
Python code of OPL inputs, and return the Tarvo grammar.

Example client configuration (stdio):

    {
      "mcpServers": {
        "Tarvo MCP": {
          "type": "stdio",
          "command": "/path/to/project/.venv/bin/python",
          "args": ["-m", "tarvo.tarvo_mcp"]
        }
      }
    }
)";

}  // namespace

PYBIND11_MODULE(_tarvo_service, m) {
  py::options options;
  // The setting holds for as long as `options` lives, here to the end of the module's
  // initialisation, and keeps pybind11 from putting generated signatures ahead of the docstrings
  // that `def_operations` passes.
  options.disable_function_signatures();
  m.doc() = kDoc;

  m.attr("tempfile") = py::module_::import("tempfile");
  bind_from(m, "importlib.resources", {"files"});
  bind_from(m, "pathlib", {"Path"});
  bind_from(m, "typing", {"Optional", "TypeVar", "Union"});
  bind_from(m, "mcp.server.fastmcp", {"Context", "FastMCP"});
  bind_from(m, "tarvo", {"solve"});
  bind_from(m, "tarvo.tarvo_core", {"OPLCompiler"});

  m.attr("_bounds") = py::module_::import("tarvo._mcp_bounds");
  m.attr("_includes") = py::module_::import("tarvo._includes");
  // Needs `Union` and `Path` bound above. Indexing with a tuple is what `Union[str, Path]` does in
  // Python.
  m.attr("PathLike") = m.attr("Union")[py::make_tuple(tarvo::services::str_type(), m.attr("Path"))];
  // Has to be set before `def_operations`, which reads it once as the default of the `solver`
  // parameters. Rebinding the attribute later leaves those defaults as they were.
  m.attr("DEFAULT_SOLVER") = py::module_::import("tarvo._solvers").attr("DEFAULT_CHOICE");
  m.attr("DEFAULT_TIME_LIMIT") = m.attr("_bounds").attr("DEFAULT_TIME_LIMIT");
  m.attr("DEFAULT_PROVIDER") = "openai";
  m.attr("DEFAULT_MODEL") = "gpt-5";
  m.attr("METHODS") = tarvo::services::methods_table();
  // The tools are registered on this object, which `define_and_register_tools` fetches back from
  // the module as `mcp`, so it must exist by then.
  m.attr("mcp") = m.attr("FastMCP")("Tarvo MCP");

  ms::def_operations(m);
  py::module_ tools = m.def_submodule("_tools", "The native bodies of the tools.");
  ms::def_tool_bodies(tools);
  // Comes last because the embedded source runs in this module's dict and its defaults are taken
  // as each `def` executes, so the names it uses at that moment must already be bound. The listed
  // names must match functions the source defines.
  tarvo::services::define_and_register_tools(m, tarvo::embedded::tarvo_tools_py,
                                             {"read_tarvo_grammar_tool", "solve_files_tool", "export_py_files_tool",
                                              "solve_strings_tool", "export_py_strings_tool"});
}
