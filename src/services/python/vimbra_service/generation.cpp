// Generation and feedback: the asynchronous strategy Ferrow whenever its
// module imports at the moment of the call, else the synchronous
// `generative_solve`; both, and the feedback, on a worker thread of their own.
#include <pybind11/pybind11.h>

#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::generative_service {

namespace {

py::object try_import_ferrow() {
  try {
    // The leading dot makes the name relative to the package given second, so this loads
    // `tarvo.genai.tarvo_generative_ferrow`.
    py::object module =
        py::module_::import("importlib").attr("import_module")(".genai.tarvo_generative_ferrow", "tarvo");
    // Read inside the try, so a module that loads but lacks this function also counts as no
    // strategy.
    return module.attr("generative_solve_async");
  } catch (py::error_already_set& e) {
    // KeyboardInterrupt and SystemExit don't derive from Exception, so they pass on to the caller
    // instead of turning into a fallback.
    if (e.matches(PyExc_Exception)) return py::none();  // absent or broken: no strategy
    throw;
  }
}

void check_texts(py::handle prompt, py::handle model_file, py::handle data_file) {
  check_arg(prompt, "prompt", PyKind::Str);
  check_arg(model_file, "model_file", PyKind::Str);
  check_arg(data_file, "data_file", PyKind::Str);
}

py::object generate(py::handle prompt, py::handle model_file, py::handle data_file, py::handle iterations_arg,
                    py::handle llm_model, py::handle provider) {
  check_texts(prompt, model_file, data_file);
  // Converted before any backend is chosen, so both branches receive a real int: 3.7 arrives as 3.
  // Zero and negative counts pass through unchanged.
  py::int_ iterations = int_arg(iterations_arg, "iterations");
  py::dict llm_kwargs = global("_build_llm_kwargs")("llm_model"_a = llm_model, "provider"_a = provider);
  py::object strategy = global("_try_import_ferrow")();
  py::object result;
  if (!strategy.is_none()) {
    // The tuple owns references to the three texts. The parameters are only borrowed handles, so
    // the lambda captures this tuple rather than them, which keeps the texts alive on the worker.
    py::object args = py::make_tuple(prompt, model_file, data_file);
    // Made here, called on the worker: it reads the default model and provider there.
    py::cpp_function coro(
        [strategy, args, llm_kwargs, iterations]() -> py::object {
          // The fallback is looked up even when the key is present, because it is evaluated as an
          // argument of `get`.
          py::object model = llm_kwargs.attr("get")("model_name", global("DEFAULT_MODEL"));
          py::object provider = llm_kwargs.attr("get")("llm_provider", global("DEFAULT_PROVIDER"));
          // Only the model and provider are taken from `llm_kwargs` here; any other key in it
          // doesn't reach the strategy. What the call returns is handed back without being awaited
          // in this function.
          return strategy(*args, "model_name"_a = model, "iterations"_a = iterations, "return_statistics"_a = true,
                          "llm_provider"_a = provider);
        },
        py::name("_coro"));
    result = global("_run_coro_in_thread")(coro);
  } else {
    // Here the whole of `llm_kwargs` is unpacked into the call, so it must not hold `iterations`
    // or `return_statistics`: a repeated keyword is a TypeError.
    result = global("_run_in_thread")(global("generative_solve"), prompt, model_file, data_file,
                                      "iterations"_a = iterations, "return_statistics"_a = true, **llm_kwargs);
  }
  // Both branches meet here, so whichever backend ran, the caller gets a dict or an error.
  check_result(result, PyKind::Dict);
  return result;
}

py::object ask_for_feedback(py::handle prompt, py::handle model_file, py::handle data_file, py::handle llm_model,
                            py::handle provider) {
  check_texts(prompt, model_file, data_file);
  py::dict llm_kwargs = global("_build_llm_kwargs")("llm_model"_a = llm_model, "provider"_a = provider);
  // The same keyword building as in `generate`, but there is no choice of strategy, and the result
  // is returned as it comes.
  return global("_run_in_thread")(global("generative_feedback"), prompt, model_file, data_file, **llm_kwargs);
}

}  // namespace

void def_generation(py::module_& m) {
  m.def("_try_import_ferrow", &try_import_ferrow, "Try to import async Ferrow generation implementation.");
  // Everything after `kw_only` must be passed by name. A None model or provider is handed on to
  // `_build_llm_kwargs` as None.
  m.def("_generate_with_best_available_backend", &generate, "prompt"_a, "model_file"_a, "data_file"_a, py::kw_only(),
        "iterations"_a = 5, "llm_model"_a = py::none(), "provider"_a = py::none(),
        "Use async Ferrow if available, otherwise fall back to sync generation.");
  m.def("_ask_for_feedback", &ask_for_feedback, "prompt"_a, "model_file"_a, "data_file"_a, py::kw_only(),
        "llm_model"_a = py::none(), "provider"_a = py::none(), "Get feedback on an existing model/data pair.");
}

}  // namespace tarvo::services::generative_service
