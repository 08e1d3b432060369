// The commands on one model: the desktop IDE (no command, `ide`) and `solve`,
// which prints the results as JSON, prints the script, or writes the problem
// as an LP or MPS file.
#include <string>

#include "common/python/argcheck.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

using namespace pybind11::literals;

namespace {

int usage_error(const std::string& line) {
  print_err(line);
  return 2;
}

// The output the user asked for, from the model and data files.
int solve_stage(const std::string& out, const UserFiles& files, py::handle solver_key, py::handle out_file) {
  if (out == "json") {
    py::object results;
    {
      StdoutToStderr redirect;
      results = run_solve(files.model, files.data, solver_key);
    }
    print_or_write(json_text(results), out_file);
    return 0;
  }
  if (out == "py" && !out_file.is_none()) {
    export_py_to(files.model, files.data, solver_key, make_path(out_file));
    return 0;
  }
  if (out == "py") {
    py::object code = export_py(files.model, files.data, solver_key);
    if (code.is_none()) throw py::value_error("compiler returned no script");
    print_or_write(code, out_file);
    return 0;
  }
  // "lp" or "mps", to a file of that suffix (checked with the arguments)
  StdoutToStderr redirect;
  export_lp_mps(files.model, files.data, make_path(out_file));
  return 0;
}

}  // namespace

int run_ide(bool debug) {
  py::object ide;
  try {
    ide = outside("OPLIDE")("debug"_a = debug);
  } catch (py::error_already_set& e) {
    // No display or no tkinter: the window says what is missing, in one line.
    if (!e.matches(PyExc_RuntimeError)) throw;
    print_err("Error: " + std::string(py::str(e.value())));
    return 1;
  }
  // Not guarded: a failure of the running IDE reaches the caller as it is.
  ide.attr("mainloop")();
  return 0;
}

int solve_command(py::handle args) {
  py::object data = arg(args, "data");
  UserFiles files{make_path(arg(args, "model")), truth_arg(data) ? make_path(data) : py::none()};
  if (!truth_arg(files.model.attr("exists")()))
    return usage_error("Error: model file not found: " + std::string(py::str(files.model)));
  if (!files.data.is_none() && !truth_arg(files.data.attr("exists")()))
    return usage_error("Error: data file not found: " + std::string(py::str(files.data)));
  py::str solver_key(py::module_::import("tarvo._solvers").attr("chosen")(arg(args, "solver")));
  std::string out = py::str(arg(args, "out"));
  py::object out_file = arg(args, "out_file");
  if (!truth_arg(out_file)) out_file = py::none();
  if (out == "lp" || out == "mps") {
    // A file of that suffix is required.
    if (out_file.is_none()) return usage_error("Error: --out " + out + " requires --out-file");
    std::string suffix = py::str(make_path(out_file).attr("suffix").attr("lower")());
    if (suffix != "." + out) return usage_error("Error: --out " + out + " requires an output file ending in ." + out);
  }
  // The output is told to be refused before the solve, not after it.
  if (!out_file.is_none()) {
    std::string refusal = output_refusal(out_file, {files.model, files.data});
    if (!refusal.empty()) return usage_error(refusal);
  }

  return guarded("Error during solve/export: ", 1, files, [&]() -> int {
    // The files the model includes are found while it is read: one that is
    // the output file is refused then, before anything is written.
    WithContext spare(includes_sparing(out_file));
    try {
      return solve_stage(out, files, solver_key, out_file);
    } catch (py::error_already_set&) {
      if (py::len(spare.entered()) == 0) throw;
      return usage_error("Error: --out-file " + std::string(py::str(out_file)) + " is a file the model includes (" +
                         std::string(py::str(spare.entered()[py::int_(0)])) + "); write the output to another file");
    }
  });
}

}  // namespace tarvo::console
