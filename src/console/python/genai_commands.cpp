// `tarvo genai`: model listings, the methods table, generation of a model and
// its data from a prompt, feedback on a model, and the insight report
// (generate, solve, explain in lay terms). The generation operations and
// listings are outside operations, passed the options the user gave.
#include <string>
#include <vector>

#include "common/python/argcheck.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

using namespace pybind11::literals;

const Method kMethods[7] = {
    {"Kavrel", "tarvo_generative"},
    {"Standard", "tarvo_standard"},
    {"Chain of Thought", "tarvo_chain_of_thought"},
    {"Tree of Thoughts", "tarvo_tree_of_thoughts"},
    {"CAFA", "tarvo_cafa"},
    {"Chain of Experts", "tarvo_chain_of_experts"},
    {"Reflexion", "tarvo_reflexion"},
};

namespace {

const UserFiles kNoFiles{py::none(), py::none()};

// model_name and llm_provider, each only when the user gave a non-empty one.
py::dict llm_options(py::handle args) {
  py::dict options;
  py::object model = arg(args, "llm_model");
  if (truth_arg(model)) options["model_name"] = model;
  py::object provider = arg(args, "provider");
  if (truth_arg(provider)) options["llm_provider"] = provider;
  return options;
}

// 2 after the line that refuses the --out-file of `args` (see
// output_refusal), told before the provider is asked; 0 when there is none
// or it may be written.
int refuse_output(py::handle args, const std::vector<py::object>& files) {
  py::object out_file = arg(args, "out_file");
  if (!truth_arg(out_file)) return 0;
  std::string refusal = output_refusal(out_file, files);
  if (refusal.empty()) return 0;
  print_err(refusal);
  return 2;
}

int list_models(py::handle args) {
  py::object provider = arg(args, "provider");
  std::string name = py::str(provider);
  return guarded("Error listing models for " + name + ": ", 3, kNoFiles, [&] {
    const char* listing = name == "openai"   ? "list_openai_models"
                          : name == "google" ? "list_gemini_models"
                                             : "list_ollama_models";
    py::object prefix = arg(args, "prefix");
    py::object names = truth_arg(prefix) ? outside(listing)("prefix"_a = prefix) : outside(listing)();
    print_out(py::str("\n").attr("join")(names));
    return 0;
  });
}

int list_methods() {
  for (const Method& m : kMethods) print_out(py::str(std::string(m.display) + ": " + m.module));
  return 0;
}

int generate(py::handle args) {
  if (int refused = refuse_output(args, {arg(args, "model_file"), arg(args, "data_file")})) return refused;
  return guarded("Error during generative_solve: ", 4, kNoFiles, [&] {
    py::dict kwargs("iterations"_a = arg(args, "iterations", py::int_(5)), "return_statistics"_a = true);
    for (auto item : llm_options(args)) kwargs[item.first] = item.second;
    py::object stats =
        outside("generative_solve")(arg(args, "prompt"), arg(args, "model_file"), arg(args, "data_file"), **kwargs);
    print_or_write(json_text(stats), arg(args, "out_file"));
    return 0;
  });
}

int ask(py::handle args) {
  if (int refused = refuse_output(args, {arg(args, "model_file"), arg(args, "data_file")})) return refused;
  return guarded("Error during generative_feedback: ", 4, kNoFiles, [&] {
    py::object feedback = outside("generative_feedback")(arg(args, "prompt"), arg(args, "model_file"),
                                                         arg(args, "data_file"), **llm_options(args));
    print_or_write(json_text(feedback), arg(args, "out_file"));
    return 0;
  });
}

// JSON text of a value in its own member order (indent 2, text for values
// without a JSON form).
py::object unsorted_json(py::handle value) {
  return py::module_::import("json").attr("dumps")(value, "indent"_a = 2,
                                                   "default"_a = py::module_::import("builtins").attr("str"));
}

// The lay summary in a feedback: its "feedback", else its "summary", else the
// whole map as JSON; a member that is not text is written as its JSON text.
py::object summary_of(py::handle feedback) {
  if (!PyDict_Check(feedback.ptr())) return py::str(feedback);
  py::dict map = py::reinterpret_borrow<py::dict>(feedback);
  for (const char* key : {"feedback", "summary"}) {
    py::object member = map.attr("get")(key);
    if (!truth_arg(member)) continue;
    return py::isinstance<py::str>(member) ? member : unsorted_json(member);
  }
  return unsorted_json(map);
}

// The first free pair gen_tarvo_<time>[_<n>].mod/.dat in `dir`.
std::pair<py::object, py::object> insight_files(py::handle dir) {
  py::object now = py::module_::import("datetime").attr("datetime").attr("now")();
  std::string display = py::str(now.attr("strftime")("%Y-%m-%d %H:%M:%S"));
  std::string stamp = display;
  for (char& c : stamp) c = c == ':' ? '-' : c == ' ' ? '_' : c;
  std::string base = "gen_tarvo_" + stamp;
  auto in_dir = [&](const std::string& name) { return dir.attr("__truediv__")(name); };
  py::object model = in_dir(base + ".mod"), data = in_dir(base + ".dat");
  for (int n = 1; truth_arg(model.attr("exists")()) || truth_arg(data.attr("exists")()); ++n) {
    model = in_dir(base + "_" + std::to_string(n) + ".mod");
    data = in_dir(base + "_" + std::to_string(n) + ".dat");
  }
  return {model, data};
}

// Whether the generation's statistics say the compiler never accepted the
// model, and its last report when they hold one.
bool rejected(py::handle stats, std::string& last_report) {
  if (!PyDict_Check(stats.ptr()) || truth_arg(stats.attr("get")("success", true))) return false;
  py::object errors = stats.attr("get")("errors");
  if (PyList_Check(errors.ptr()) && py::len(errors) > 0) {
    py::object last = errors[py::int_(-1)];
    if (PyDict_Check(last.ptr()) && py::isinstance<py::str>(last.attr("get")("error")))
      last_report = py::str(last.attr("get")("error"));
  }
  return true;
}

int insight(py::handle args) {
  // The model is a language model's: it reads no file of this machine, in
  // the rounds of its generation as in its solve, whose results go back to
  // the provider.
  WithContext no_includes(includes_refused());
  py::object prompt = arg(args, "prompt");
  py::module_ solvers = py::module_::import("tarvo._solvers");
  py::str solver_key(solvers.attr("chosen")(arg(args, "solver", solvers.attr("DEFAULT_CHOICE"))));
  py::object dir = py::module_::import("pathlib").attr("Path").attr("cwd")().attr("__truediv__")("tmp");
  auto [model_out, data_out] = insight_files(dir);
  py::str model_text(model_out), data_text(data_out);
  // (a refused output leaves no folder behind either)
  if (int refused = refuse_output(args, {model_out, data_out})) return refused;
  dir.attr("mkdir")("parents"_a = true, "exist_ok"_a = true);

  py::object stats;
  int code = guarded("Error during generation: ", 4, kNoFiles, [&] {
    py::dict kwargs("iterations"_a = arg(args, "iterations", py::int_(5)), "return_statistics"_a = true);
    for (auto item : llm_options(args)) kwargs[item.first] = item.second;
    stats = outside("generative_solve")(prompt, model_text, data_text, **kwargs);
    return 0;
  });
  if (code) return code;
  // A model the compiler rejected in every round is not solved: a solve
  // would only report its faults again, or read what the compiler refused.
  std::string last_report;
  if (rejected(stats, last_report)) {
    print_err("Error solving generated model: the compiler rejected " + std::string(py::str(model_text)) +
              " in every round, so it was not solved" +
              (last_report.empty() ? "" : "; its last report: " + last_report));
    return 1;
  }

  py::object results;
  code = guarded("Error solving generated model: ", 1, UserFiles{model_out, data_out}, [&] {
    StdoutToStderr redirect;
    results = run_solve(model_out, data_out, solver_key);
    return 0;
  });
  if (code) return code;

  py::object ask = py::str(
                       "Translate the following optimization solution into clear, non-technical language targeting a "
                       "lay user. Include key findings and suggested next steps.\n\nSolution:\n{}")
                       .format(json_text(results));
  py::object feedback;
  code = guarded("Error during feedback/translation: ", 4, kNoFiles, [&] {
    feedback = outside("generative_feedback")(ask, model_text, data_text, **llm_options(args));
    return 0;
  });
  if (code) return code;

  py::object md = py::str("# GenAI Insight\n\n## Problem Description\n\n{}\n\n## Insight\n\n{}\n")
                      .format(prompt, summary_of(feedback));
  print_or_write(md, arg(args, "out_file"));
  return 0;
}

}  // namespace

int genai_command(py::handle args) {
  py::object which = arg(args, "genai_cmd");
  std::string cmd = which.is_none() ? "" : std::string(py::str(which));
  if (cmd == "insight") return insight(args);
  if (cmd == "list-models") return list_models(args);
  if (cmd == "list-methods") return list_methods();
  if (cmd == "generate") return generate(args);
  if (cmd == "ask") return ask(args);
  print_err("Unknown command");
  return 2;
}

}  // namespace tarvo::console
