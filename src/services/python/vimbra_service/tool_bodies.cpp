// The six tools' bodies: arguments checked against their declared types, the
// operation of that name called, its result checked where a type is declared.
#include <pybind11/pybind11.h>

#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::generative_service {

namespace {

// Returns the object it was given, so a call and the check of its result fit in one expression.
py::object checked(py::object result, PyKind kind) {
  check_result(result, kind);
  return result;
}

// Shared by the generate and ask tools. The trailing `true` lets llm_model and provider be None;
// the prompt and both file names must be text. Arguments are checked in parameter order, so with
// several bad ones the first is reported.
void check_request(py::handle prompt, py::handle model_file, py::handle data_file, py::handle llm_model,
                   py::handle provider) {
  check_arg(prompt, "prompt", PyKind::Str);
  check_arg(model_file, "model_file", PyKind::Str);
  check_arg(data_file, "data_file", PyKind::Str);
  check_arg(llm_model, "llm_model", PyKind::Str, true);
  check_arg(provider, "provider", PyKind::Str, true);
}

// Returns the converted round count so that insight_tool need not convert it a second time. Unlike
// the provider and the model, the solver may not be None.
py::int_ check_insight(py::handle prompt, py::handle provider, py::handle llm_model, py::handle iterations,
                       py::handle solver) {
  check_arg(prompt, "prompt", PyKind::Str);
  check_arg(provider, "provider", PyKind::Str, true);
  check_arg(llm_model, "llm_model", PyKind::Str, true);
  py::int_ rounds = int_arg(iterations, "iterations");
  check_arg(solver, "solver", PyKind::Str);
  return rounds;
}

}  // namespace

void def_tool_bodies(py::module_& tools) {
  tools.def("list_providers_tool", [] { return checked(global("list_providers")(), PyKind::List); });
  tools.def("list_models_tool", [](py::handle provider, py::handle prefix) {
    check_arg(provider, "provider", PyKind::Str, true);
    check_arg(prefix, "prefix", PyKind::Str, true);
    return checked(global("list_models")("provider"_a = provider, "prefix"_a = prefix), PyKind::List);
  });
  // METHODS is a table built when the module loads, not a function, so it is looked up but not
  // called.
  tools.def("list_methods_tool", [] { return checked(global("METHODS"), PyKind::List); });
  // The tools check their arguments before the server's bounds apply.
  tools.def("check_generate_args", [](py::handle prompt, py::handle model_file, py::handle data_file,
                                      py::handle llm_model, py::handle provider, py::handle iterations) {
    check_request(prompt, model_file, data_file, llm_model, provider);
    // The converted number is dropped because only a failure matters here; generate_tool converts
    // again for its own use.
    int_arg(iterations, "iterations");
  });
  tools.def("check_ask_args",
            [](py::handle prompt, py::handle model_file, py::handle data_file, py::handle llm_model,
               py::handle provider) { check_request(prompt, model_file, data_file, llm_model, provider); });
  tools.def("check_insight_args",
            [](py::handle prompt, py::handle provider, py::handle llm_model, py::handle iterations, py::handle solver) {
              check_insight(prompt, provider, llm_model, iterations, solver);
            });
  // Repeats the checks of check_generate_args, so this body does not depend on that function
  // having been called first.
  tools.def("generate_tool", [](py::handle prompt, py::handle model_file, py::handle data_file, py::handle llm_model,
                                py::handle provider, py::handle iterations) {
    check_request(prompt, model_file, data_file, llm_model, provider);
    py::int_ rounds = int_arg(iterations, "iterations");
    // The rounds go on as the converted integer, not as the caller's object, and the backend's
    // result must be a dict.
    return checked(
        global("_generate_with_best_available_backend")(prompt, model_file, data_file, "iterations"_a = rounds,
                                                        "llm_model"_a = llm_model, "provider"_a = provider),
        PyKind::Dict);
  });
  tools.def("ask_tool", [](py::handle prompt, py::handle model_file, py::handle data_file, py::handle llm_model,
                           py::handle provider) {
    check_request(prompt, model_file, data_file, llm_model, provider);
    // The answer goes back without a result check, so a dict and plain text both pass through;
    // summary_of in the insight flow likewise accepts either.
    return global("_ask_for_feedback")(prompt, model_file, data_file, "llm_model"_a = llm_model,
                                       "provider"_a = provider);
  });
  tools.def("insight_tool",
            [](py::handle prompt, py::handle provider, py::handle llm_model, py::handle iterations, py::handle solver) {
              // Has to precede insight, whose first act is to create a temporary directory: a bad
              // argument is refused before anything is written to disk.
              py::int_ rounds = check_insight(prompt, provider, llm_model, iterations, solver);
              return insight(prompt, provider, llm_model, rounds, solver);
            });
}

}  // namespace tarvo::services::generative_service
