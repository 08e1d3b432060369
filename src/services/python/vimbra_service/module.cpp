// The module `_vimbra_service`: builds the MCP server "Vimbra MCP" at load and
// registers its six tools. Serving is the launcher's work (tarvo.vimbra_mcp).
#include <pybind11/pybind11.h>

#include "services/python/imports.hpp"
#include "services/python/methods.hpp"
#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/tool_functions.hpp"
#include "embedded/vimbra_tools_py.hpp"

namespace py = pybind11;
namespace gs = tarvo::services::generative_service;
using tarvo::services::bind_from;

namespace {

constexpr const char* kDoc = R"(FastMCP server exposing Vimbra functionality as MCP tools.

Run it as a standalone server, or inside an existing MCP setup.
Its tools list the available LLM providers, models and generation methods,
generate OPL model and data files from natural-language prompts, ask for
feedback on an existing model and data pair, and run the end-to-end insight
workflow (generate, solve, summarise).

Example client configuration (stdio):

    {
      "mcpServers": {
        "Vimbra MCP": {
          "type": "stdio",
          "command": "/path/to/project/.venv/bin/python",
          "args": ["-m", "tarvo.vimbra_mcp"]
        }
      }
    }
)";

}  // namespace

PYBIND11_MODULE(_vimbra_service, m) {
  py::options options;
  // Without this, pybind11 puts a generated signature at the head of each docstring. The setting
  // lasts as long as the local `options` object, so that object has to outlive the definitions
  // below.
  options.disable_function_signatures();
  m.doc() = kDoc;

  // These attributes are what `global` finds when an operation runs, so renaming or dropping one
  // shows up at a call, not at compile time.
  m.attr("asyncio") = py::module_::import("asyncio");
  py::module_::import("concurrent.futures");  // `concurrent` then carries `futures`
  m.attr("concurrent") = py::module_::import("concurrent");
  m.attr("json") = py::module_::import("json");
  m.attr("tempfile") = py::module_::import("tempfile");
  bind_from(m, "datetime", {"datetime"});
  bind_from(m, "functools", {"partial"});
  bind_from(m, "pathlib", {"Path"});
  bind_from(m, "typing", {"Any", "Callable", "Coroutine", "Optional", "TypeVar", "Union"});
  bind_from(m, "mcp.server.fastmcp", {"Context", "FastMCP"});
  m.attr("_bounds") = py::module_::import("tarvo._mcp_bounds");
  m.attr("DEFAULT_TIME_LIMIT") = m.attr("_bounds").attr("DEFAULT_TIME_LIMIT");
  m.attr("_includes") = py::module_::import("tarvo._includes");
  bind_from(m, "tarvo", {"generative_feedback", "generative_solve", "solve"});
  bind_from(m, "tarvo.genai._strategy_base",
            {"LLMProvider", "list_gemini_models", "list_ollama_models", "list_openai_models"});

  // Uses the TypeVar bound from typing above, so it cannot move ahead of that binding.
  m.attr("T") = m.attr("TypeVar")("T");
  m.attr("DEFAULT_SOLVER") = py::module_::import("tarvo._solvers").attr("DEFAULT_CHOICE");
  // Has to come before def_listings, which reads this attribute for a default argument while it
  // defines list_models.
  m.attr("DEFAULT_PROVIDER") = "openai";
  m.attr("DEFAULT_MODEL") = "gpt-5";
  m.attr("METHODS") = tarvo::services::methods_table();
  m.attr("mcp") = m.attr("FastMCP")("Vimbra MCP");

  gs::def_names_and_threads(m);
  gs::def_generation(m);
  gs::def_listings(m);
  // The native bodies have the same names as the tools registered below, so a submodule keeps the
  // two sets apart.
  py::module_ tools = m.def_submodule("_tools", "The native bodies of the tools.");
  gs::def_tool_bodies(tools);
  // Comes last, once the bodies exist in `_tools`. The argument checkers defined there, such as
  // check_ask_args, are not among the names passed, so a new tool needs both a body and an entry
  // in this list.
  tarvo::services::define_and_register_tools(
      m, tarvo::embedded::vimbra_tools_py,
      {"list_providers_tool", "list_models_tool", "list_methods_tool", "generate_tool", "ask_tool", "insight_tool"});
}
