// The module tarvo.tarvo_console: the `tarvo` program's `main` and the file,
// solve and export steps of its commands. Loading binds every outside name
// the commands use (the console script and `python -m tarvo` call `main`).
#include <pybind11/pybind11.h>

#include "console/python/console.hpp"

namespace py = pybind11;
namespace console = tarvo::console;

// Loading fills the module's dict first, then registers thin lambdas that pass their arguments to
// the console functions and keep no state. solve_stage calls those C++ functions directly, so
// replacing `_run_solve` in the module leaves the `solve` command unchanged. A replaced outside
// name such as `solve`, by contrast, is what the next outside() call returns.
PYBIND11_MODULE(tarvo_console, m) {
  m.doc() = "The tarvo command line: solve, export, the desktop IDE and the generative commands.";
  // Comes before any command can run, as outside() reads the dict stored here. A required name
  // that does not bind throws, and the import fails with it.
  console::bind_outside_names(m);
  m.def(
      "_read_text", [](py::object path) { return console::read_text(path); }, py::arg("path"),
      "Read a UTF-8 text file whole.");
  m.def(
      "_write_text", [](py::object path, py::object text) { console::write_text(path, text); }, py::arg("path"),
      py::arg("text"), "Write text to a file as UTF-8, replacing what it held.");
  m.def(
      "_run_solve",
      [](py::object model_path, py::object data_path, py::object solver_key) {
        // The `solve` command holds a StdoutToStderr around this call; the binding itself adds
        // none.
        return console::run_solve(model_path, data_path, solver_key);
      },
      py::arg("model_path"), py::arg("data_path"), py::arg("solver_key"),
      "Solve a model file (and its data file) with the solver `solver_key`; the results map.");
  m.def(
      "_export_py",
      [](py::object model_path, py::object data_path, py::object solver_key) {
        return console::export_py(model_path, data_path, solver_key);
      },
      py::arg("model_path"), py::arg("data_path"), py::arg("solver_key"),
      "The Python script of a model file (and its data file) for the solver `solver_key`.");
  m.def(
      "_export_py_to",
      [](py::object model_path, py::object data_path, py::object solver_key, py::object out_path) {
        console::export_py_to(model_path, data_path, solver_key, out_path);
      },
      py::arg("model_path"), py::arg("data_path"), py::arg("solver_key"), py::arg("out_path"),
      "Write the Python script of a model file (and its data file) for the solver `solver_key` to `out_path`: "
      "the file holds the whole script or, on failure, what it held before.");
  m.def(
      "_export_lp_mps",
      [](py::object model_path, py::object data_path, py::object out_file) {
        return console::export_lp_mps(model_path, data_path, out_file);
      },
      py::arg("model_path"), py::arg("data_path"), py::arg("out_file"),
      "Write the linear problem of a model file (and its data file) as an LP or MPS file.");
  m.def(
      "main",
      [](py::object argv) {
        // An exception, the SystemExit of a help request included, goes straight to the caller
        // from here, so leave_now is not reached.
        const int code = console::main_entry(argv);
        // Run as the program (no words given): leave as soon as the output is out.
        if (argv.is_none()) console::leave_now(code);
        // Reached only when words were given: main(["solve", "gone.mod"]) returns 2 if that file
        // does not exist.
        return code;
      },
      py::arg("argv") = py::none(),
      "Run the tarvo command line on `argv` (the process's arguments when None); the exit code. Run on "
      "the process's arguments, it ends the process once its output is flushed.");
}
