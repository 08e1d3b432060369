// The generative service "Vimbra MCP": provider names, worker threads,
// generation and feedback, listings, the insight flow, and the native bodies
// of its six tools. Every outside name and every operation one of them calls
// is looked up in the module at the call (`global`).
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::services::generative_service {

inline constexpr const char* kModule = "tarvo._vimbra_service";

pybind11::object global(const char* name);

void def_names_and_threads(pybind11::module_& m);   // _normalize_* ... _run_coro_in_thread
void def_generation(pybind11::module_& m);          // _try_import_ferrow, generation, feedback
void def_listings(pybind11::module_& m);            // list_providers, list_models
void def_tool_bodies(pybind11::module_& tools);     // the tools, insight_tool included

// insight_tool's body, after its argument checks.
pybind11::dict insight(pybind11::handle prompt, pybind11::handle provider, pybind11::handle llm_model,
                       pybind11::int_ iterations, pybind11::handle solver);

}  // namespace tarvo::services::generative_service
