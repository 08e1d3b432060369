// The provider names (from the LLMProvider enumeration, else a fixed list) and
// each provider's model listing.
#include <pybind11/pybind11.h>

#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::generative_service {

namespace {

// The names list is local to the try block, so a failure partway through the enumeration discards
// what was gathered and the caller gets the whole fixed list, not a mixture.
py::list list_providers() {
  try {
    py::list names;
    for (py::handle member : global("LLMProvider")) names.append(member.attr("value"));
    return names;
  } catch (py::error_already_set& e) {
    // Only ordinary exceptions lead to the fixed list; an interruption or interpreter exit passes
    // on.
    if (!e.matches(PyExc_Exception)) throw;
  }
  py::list fallback;
  for (const char* name : {"openai", "google", "ollama"}) fallback.append(name);
  return fallback;
}

py::object list_models(py::handle provider, py::handle prefix) {
  check_arg(provider, "provider", PyKind::Str, true);
  check_arg(prefix, "prefix", PyKind::Str, true);
  py::object normalized = global("_normalize_provider")(provider);
  // Ollama is the starting choice, so a normalized name other than "openai" or "google" ends
  // there.
  const char* listing = "list_ollama_models";
  if (PyUnicode_CompareWithASCIIString(normalized.ptr(), "openai") == 0) listing = "list_openai_models";
  else if (PyUnicode_CompareWithASCIIString(normalized.ptr(), "google") == 0) listing = "list_gemini_models";
  py::object list = global(listing);
  // A false prefix is left out of the call, which leaves the listing function to its own default.
  py::object result = truth_arg(prefix) ? list("prefix"_a = prefix) : list();
  check_result(result, PyKind::List);
  return result;
}

}  // namespace

void def_listings(py::module_& m) {
  m.def("list_providers", &list_providers, "List supported LLM providers.");
  // The default is read once, here, so DEFAULT_PROVIDER must already be set on the module.
  m.def("list_models", &list_models, "provider"_a = m.attr("DEFAULT_PROVIDER"), "prefix"_a = py::none(),
        "List available models for a given provider.");
}

}  // namespace tarvo::services::generative_service
