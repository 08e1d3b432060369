// The `tarvo` command line: the parser, the commands and the file, solve and
// export steps they share. Everything outside this folder (the compiler core,
// solve, the LP/MPS writer, the SciPy generator, the generation operations,
// the desktop IDE) is reached through the module's own globals, read at each
// call, so that rebinding one of them is heard by the next command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace tarvo::console {

namespace py = pybind11;

// ---- module globals (outside.cpp)

// Binds every outside name the commands use as an attribute of `m` (the
// console module), in load order. The generation operations and model
// listings are bound only when their modules are installed; a command that
// needs one that is not fails when it runs (see `outside`).
void bind_outside_names(py::module_& m);

// The module global `name`, as bound now. An outside name that this
// installation lacks raises NotImplementedError saying which module brings it.
py::object outside(const char* name);

// ---- standard streams (streams.cpp)

// Prints `text` and a line break on sys.stdout, as print() does.
void print_out(py::handle text);
// Writes one line on sys.stderr, where it can be shown (a line that cannot,
// standard error being closed or its reader gone, is dropped).
void print_err(const std::string& line);
// Run as the program with file descriptor 2 closed: /dev/null takes it, so
// that no file the program opens later takes it instead (and with it what
// native code writes to standard error).
void stderr_somewhere();

// Runs `write` with Ctrl-C held off, so that what it writes is whole (a
// write to a pipe that waits for its reader, cut short by a signal, would
// lose the rest in Python's buffered files); a Ctrl-C that came meanwhile is
// raised as KeyboardInterrupt once it is done.
void write_whole(const std::function<void()>& write);

// While alive, whatever is written to standard output, by Python code
// (sys.stdout) or below it (file descriptor 1), goes to standard error.
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  py::object saved_stdout_;
  int saved_fd_ = -1;
};

// ---- the parser (parser.cpp)

py::object build_parser();

// ---- file, solve and export steps (file_ops.cpp)

py::object read_text(py::handle path);
void write_text(py::handle path, py::handle text);
py::object run_solve(py::handle model_path, py::handle data_path, py::handle solver_key);
py::object export_py(py::handle model_path, py::handle data_path, py::handle solver_key);
// The script export_py gives, written to `out_path` (the file holds it whole
// or, on failure, what it held before).
void export_py_to(py::handle model_path, py::handle data_path, py::handle solver_key, py::handle out_path);
py::object export_lp_mps(py::handle model_path, py::handle data_path, py::handle out_file);

// ---- the output file (output_file.cpp)

// The line that refuses `out_file` ("Error: --out-file ..."), or "" when it
// may be written: it is none of `inputs` (paths or None: the files the
// command reads, or writes itself), and a file can be written there.
std::string output_refusal(py::handle out_file, const std::vector<py::object>& inputs);

// While alive, the block of the Python context manager `manager` runs:
// entered here, left at the end (as `with` leaves it after no error);
// `entered()` is what entering it gave.
class WithContext {
 public:
  explicit WithContext(py::object manager);
  ~WithContext();
  WithContext(const WithContext&) = delete;
  WithContext& operator=(const WithContext&) = delete;
  const py::object& entered() const { return entered_; }

 private:
  py::object manager_, entered_;
};

// The context in which the compiler reads no file at `out_file` (None: no
// file) as an included file; entered, it gives the list of those it refused.
py::object includes_sparing(py::handle out_file);
// The context in which the compiler reads no included file at all.
py::object includes_refused();

// ---- failures (failures.cpp)

// The files a stage reads, to name in its error messages.
struct UserFiles {
  py::object model;  // path objects or None
  py::object data;
};

// Runs `stage`; an ordinary failure (an Exception, not an interruption or an
// exit request) becomes "<prefix><message>" on standard error and
// `failure_code`. A fault of one of `files` names the file, its line and
// column. Returns `stage`'s own code otherwise.
int guarded(const std::string& prefix, int failure_code, const UserFiles& files, const std::function<int()>& stage);

// The message of the Python error in flight for the user: str(e), with the
// compiler's "the model"/"the data" replaced by the file the user gave.
std::string failure_text(const py::error_already_set& e, const UserFiles& files);

// ---- helpers shared by the commands

// json.dumps(value, indent=2, sort_keys=True, default=str)
py::object json_text(py::handle value);
// A parsed argument, or `fallback` when the chosen subcommand lacks it.
py::object arg(py::handle args, const char* name, py::object fallback = py::none());
// Prints `text`, or writes it to `out_file` when that is set and not empty;
// whole, even when Ctrl-C comes meanwhile (it is raised afterwards).
void print_or_write(py::handle text, py::handle out_file);
py::object make_path(py::handle text);

// ---- commands (model_commands.cpp, genai_commands.cpp)

int run_ide(bool debug);
int solve_command(py::handle args);
int genai_command(py::handle args);

// The generation methods, shown by `tarvo genai list-methods`.
struct Method {
  const char* display;
  const char* module;
};
extern const Method kMethods[7];

// ---- entry (main.cpp)

// Runs the command of `argv`; its exit code, 130 after Ctrl-C.
int main_entry(py::handle argv);
// Ends the process with `code` once standard output and error are flushed,
// without tearing down what the command built: the program is done with it,
// and freeing a large model object by object takes a good part of a short run.
[[noreturn]] void leave_now(int code);

}  // namespace tarvo::console
