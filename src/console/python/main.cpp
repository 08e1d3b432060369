// `main(argv)`: parses the words of the command line and runs the command
// they name; the result is the program's exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/python/argcheck.hpp"
#include "bind/stderr_text.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

// Nothing a command does uses dense linear algebra, yet NumPy's BLAS starts a
// pool of threads when it loads: one thread spares that at every start. A
// count the user set, or a NumPy already loaded, is left as it is.
void one_blas_thread() {
  if (py::module_::import("sys").attr("modules").contains("numpy")) return;
  py::module_::import("os").attr("environ").attr("setdefault")("OPENBLAS_NUM_THREADS", "1");
}

int run_command(py::handle argv) {
  one_blas_thread();
  // Help requests and parser errors end the program here (SystemExit 0 or 2).
  py::object args = build_parser().attr("parse_args")(argv);
  py::object command = arg(args, "command");
  if (command.is_none()) return run_ide(false);
  std::string name = py::str(command);
  if (name == "ide") return run_ide(truth_arg(arg(args, "debug", py::bool_(false))));
  if (name == "solve") return solve_command(args);
  if (name == "genai") return genai_command(args);
  print_err("Unknown command");
  return 2;
}

}  // namespace

int main_entry(py::handle argv) {
  check_arg(argv, "argv", PyKind::List, true);
  if (argv.is_none()) stderr_somewhere();
  try {
    return run_command(argv);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyboardInterrupt)) throw;
    // Ctrl-C at any stage: one line, and the code shells give it. Run as the
    // program, it leaves at once: the interrupted work (held by the
    // exception until it is let go) is not freed first.
    print_err("Interrupted.");
    if (argv.is_none()) leave_now(130);
    return 130;
  }
}

void leave_now(int code) {
  // (a failed flush of the output, a closed pipe say, is reported the
  // ordinary way; what standard error holds decides nothing)
  py::module_ sys = py::module_::import("sys");
  if (py::object out = sys.attr("stdout"); !out.is_none()) out.attr("flush")();
  bind::to_stderr("");
  std::fflush(nullptr);  // (what native code wrote through C's streams)
  std::_Exit(code);
}

}  // namespace tarvo::console
