// The parser tree of `tarvo`, made with the host's argparse so that usage,
// help, abbreviations and the parser's own errors (exit code 2) are the ones
// users know. Creation order is help order.
#include "console/python/console.hpp"

namespace tarvo::console {

using namespace pybind11::literals;

namespace {

// Builds one argparse tree from the root down: a subparser group for each level, a parser for each
// command, then its arguments. Parsing yields a single flat namespace, and its attribute names are
// what run_command and solve_command look up through arg(), so renaming an option or a `dest` here
// must be matched there. The tables and small helpers keep options that several commands share
// alike.
const char* const kFormats[] = {"json", "py", "lp", "mps"};
const char* const kProviders[] = {"openai", "google", "ollama"};

// N is deduced from the array, so a table can grow without a count to update.
template <size_t N>
py::list choices(const char* const (&names)[N]) {
  py::list out;
  for (const char* n : names) out.append(n);
  return out;
}

void add_llm_model(py::object& p) { p.attr("add_argument")("--llm-model", "help"_a = "LLM model name (e.g. gpt-5)"); }

// argparse applies `int` to the word: "7" arrives as 7, while "7.5" is a parser error.
void add_iterations(py::object& p) {
  p.attr("add_argument")("--iterations", "type"_a = py::module_::import("builtins").attr("int"), "default"_a = 5,
                         "help"_a = "Max iterations for generative loop");
}

}  // namespace

py::object build_parser() {
  py::object argparse = py::module_::import("argparse");
  py::object parser =
      argparse.attr("ArgumentParser")("prog"_a = "tarvo", "description"_a = "Tarvo command-line interface");
  // The group is not required, so `tarvo` alone gives command None, which run_command takes as the
  // IDE.
  py::object commands = parser.attr("add_subparsers")("dest"_a = "command");
  // The names a solver is taken by, and the default one.
  py::module_ solvers = py::module_::import("tarvo._solvers");
  py::list solver_names(solvers.attr("NAMES"));
  py::str default_solver(solvers.attr("DEFAULT_CHOICE"));

  py::object ide = commands.attr("add_parser")("ide", "help"_a = "Launch the Tarvo IDE");
  // `debug` exists in the namespace only after `ide` was parsed.
  ide.attr("add_argument")("--debug", "action"_a = "store_true", "help"_a = "Enable debug mode / verbose logging");

  py::object solve = commands.attr("add_parser")("solve", "help"_a = "Solve a model");
  solve.attr("add_argument")("model", "help"_a = "Path to model (.mod)");
  // `solve a.mod` leaves data None, and solve_command then works without a data file.
  solve.attr("add_argument")("data", "nargs"_a = "?", "help"_a = "Optional data (.dat)");
  solve.attr("add_argument")("--solver", "choices"_a = solver_names, "default"_a = default_solver,
                             "help"_a = py::str("Solver to use (default {})").format(default_solver));
  // A format added to kFormats also needs a branch in solve_stage, whose last step treats whatever
  // is not "json" or "py" as an LP or MPS export.
  solve.attr("add_argument")("--out", "choices"_a = choices(kFormats), "default"_a = "json",
                             "help"_a = "Output format");
  // Read back as `out_file`. An exact `--out` wins over this longer name, `--out-f` is taken as
  // this one, and `--o` is refused as ambiguous.
  solve.attr("add_argument")("--out-file", "help"_a = "Write output to file instead of stdout");

  py::object genai = commands.attr("add_parser")("genai", "help"_a = "Generative AI utilities");
  // This `dest` must differ from "command": the inner parser's values are copied over the outer
  // ones, so run_command would see "list-models" in place of "genai".
  py::object gen_commands = genai.attr("add_subparsers")("dest"_a = "genai_cmd");

  py::object list_models = gen_commands.attr("add_parser")("list-models", "help"_a = "List LLM models");
  // The provider may be left out here and is then "openai"; the `--provider` options below have no
  // default and give None.
  list_models.attr("add_argument")("provider", "nargs"_a = "?", "choices"_a = choices(kProviders),
                                   "default"_a = "openai");
  list_models.attr("add_argument")("--prefix", "help"_a = "Optional prefix filter for model listing");

  gen_commands.attr("add_parser")("list-methods", "help"_a = "List generative methods");

  py::object generate = gen_commands.attr("add_parser")("generate", "help"_a = "Generate model+data from a prompt");
  generate.attr("add_argument")("prompt", "help"_a = "Prompt for generation");
  // `generate` takes these two paths as files to write, whereas `ask` takes the same option names
  // for existing files.
  generate.attr("add_argument")("--model-file", "required"_a = true, "help"_a = "Path to write generated model (.mod)");
  generate.attr("add_argument")("--data-file", "required"_a = true, "help"_a = "Path to write generated data (.dat)");
  add_llm_model(generate);
  generate.attr("add_argument")("--provider", "choices"_a = choices(kProviders),
                                "help"_a = "LLM provider to use for generation");
  add_iterations(generate);
  generate.attr("add_argument")("--out-file", "help"_a = "Write generation statistics to file");

  py::object insight = gen_commands.attr("add_parser")(
      "insight", "help"_a = "Generate, solve, and summarise solution in lay terms (markdown)");
  insight.attr("add_argument")("prompt", "help"_a = "Prompt for insight generation");
  insight.attr("add_argument")("--provider", "choices"_a = choices(kProviders),
                               "help"_a = "LLM provider to use for generation/feedback");
  add_llm_model(insight);
  add_iterations(insight);
  insight.attr("add_argument")("--solver", "choices"_a = solver_names, "default"_a = default_solver,
                               "help"_a = "Solver to use for solving the generated model");
  insight.attr("add_argument")("--out-file", "help"_a = "Write markdown insight to file instead of stdout");

  py::object ask = gen_commands.attr("add_parser")("ask", "help"_a = "Ask for feedback on an existing model+data");
  ask.attr("add_argument")("prompt", "help"_a = "Prompt for feedback");
  ask.attr("add_argument")("--model-file", "required"_a = true, "help"_a = "Path to model (.mod)");
  ask.attr("add_argument")("--data-file", "required"_a = true, "help"_a = "Path to data (.dat)");
  add_llm_model(ask);
  ask.attr("add_argument")("--provider", "choices"_a = choices(kProviders), "help"_a = "LLM provider to use");
  ask.attr("add_argument")("--out-file", "help"_a = "Write feedback JSON to file");
  // The root holds its subparsers through the groups, so returning it alone keeps the whole tree
  // alive.
  return parser;
}

}  // namespace tarvo::console
