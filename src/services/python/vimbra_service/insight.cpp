// The insight flow: generate a model and its data into a new directory under
// the temporary folder (left there for the client), solve it, ask for a lay
// explanation of the solution, and return the paths, the statistics, the
// results, the feedback and a Markdown report. A model the compiler rejected
// is not solved; failures of the solve and of the feedback are recorded in
// the result; any other failure passes on.
#include <pybind11/pybind11.h>

#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::generative_service {

namespace {

constexpr const char* kTranslationPrompt =
    "Translate the following optimization solution into clear, non-technical language for a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

// {"error": prefix + str(e)} for an ordinary exception; anything else (an
// interpreter exit, an interruption) passes on.
py::dict error_map(py::error_already_set& e, const char* prefix) {
  if (!e.matches(PyExc_Exception)) throw;
  py::dict map;
  map["error"] = py::str(prefix) + py::str(e.value());
  return map;
}

// A summary that is not text (a list, a map, a number under "feedback" or
// "summary") is shown as its JSON text rather than failing the whole call
// after the files, the statistics and the results exist.
py::object summary_of(py::handle feedback) {
  py::object json_dumps = global("json").attr("dumps");
  py::object summary;
  if (py::isinstance<py::dict>(feedback)) {
    py::object get = feedback.attr("get");
    summary = get("feedback");
    if (!truth_arg(summary)) summary = get("summary");
    if (!truth_arg(summary)) summary = json_dumps(feedback, "indent"_a = 2, "default"_a = tarvo::services::str_type());
  } else {
    summary = py::str(feedback);
  }
  if (!PyUnicode_Check(summary.ptr()))
    summary = json_dumps(summary, "indent"_a = 2, "default"_a = tarvo::services::str_type());
  return summary;
}

// Whether the generation's statistics say the compiler never accepted the model.
bool rejected(py::handle stats) {
  if (!py::isinstance<py::dict>(stats)) return false;
  py::object success = stats.attr("get")("success", true);
  return !truth_arg(success);
}

}  // namespace

py::dict insight(py::handle prompt, py::handle provider, py::handle llm_model, py::int_ iterations, py::handle solver) {
  py::object artifact_dir = global("tempfile").attr("mkdtemp")("prefix"_a = "tarvo_mcp_");
  py::object timestamp = global("datetime").attr("now")().attr("strftime")("%Y-%m-%d_%H-%M-%S");
  py::str base_name = py::str("gen_tarvo_") + py::str(timestamp);
  py::object dir = global("Path")(artifact_dir);
  py::str model_path(dir / (base_name + py::str(".mod")));
  py::str data_path(dir / (base_name + py::str(".dat")));

  py::object stats = global("_generate_with_best_available_backend")(
      prompt, model_path, data_path, "iterations"_a = iterations, "llm_model"_a = llm_model, "provider"_a = provider);

  // A model the compiler rejected in every round is not solved: its faults
  // are in the statistics, and a solve would only report them again.
  py::object results;
  if (rejected(stats)) {
    py::dict map;
    map["error"] = py::str(
        "The generated model was not solved: the compiler rejected it in every round (its reports are in "
        "stats['errors'])");
    results = map;
  } else {
    try {
      results = global("solve")(model_path, data_path, "solver"_a = global("_solve_backend")(solver));
    } catch (py::error_already_set& e) {
      results = error_map(e, "Error solving generated model: ");
    }
  }
  py::object json_dumps = global("json").attr("dumps");
  py::str solution_json =
      json_dumps(results, "indent"_a = 2, "sort_keys"_a = true, "default"_a = tarvo::services::str_type());
  py::str feedback_prompt = py::str(kTranslationPrompt) + solution_json;

  py::object feedback;
  try {
    feedback = global("_ask_for_feedback")(feedback_prompt, model_path, data_path, "llm_model"_a = llm_model,
                                           "provider"_a = provider);
  } catch (py::error_already_set& e) {
    feedback = error_map(e, "Error generating feedback: ");
  }

  py::list lines;
  for (py::object line :
       {py::object(py::str("# GenAI Insight")), py::object(py::str("")), py::object(py::str("## Problem Description")),
        py::object(py::str("")), py::reinterpret_borrow<py::object>(prompt), py::object(py::str("")),
        py::object(py::str("## Insight")), py::object(py::str("")), summary_of(feedback), py::object(py::str(""))})
    lines.append(line);
  py::str markdown = py::str("\n").attr("join")(lines);

  py::dict result;
  result["model_path"] = py::str(model_path);
  result["data_path"] = py::str(data_path);
  result["stats"] = stats;
  result["results"] = results;
  result["feedback"] = feedback;
  result["markdown"] = markdown;
  return result;
}

}  // namespace tarvo::services::generative_service
