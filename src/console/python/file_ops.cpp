// The steps the commands share: reading and writing text files, solving a
// model file, compiling it to a script and exporting it as an LP or MPS file.
// They print nothing and turn no failure into a message: the commands do.
#include <algorithm>
#include <string>
#include <vector>

#include "bind/text_files.hpp"
#include "common/python/argcheck.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

using namespace pybind11::literals;

namespace {

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// The first `n` values of a result, as `a, b, c = result` takes them apart.
std::vector<py::object> unpack(py::handle result, size_t n) {
  std::vector<py::object> values;
  if (PySequence_Check(result.ptr()) && PyObject_HasAttrString(result.ptr(), "__len__")) {
    size_t size = py::len(result);
    if (size != n) {
      std::string msg = size > n ? "too many values to unpack (expected " + std::to_string(n) + ")"
                                 : "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                       std::to_string(size) + ")";
      throw py::value_error(msg);
    }
    for (size_t i = 0; i < n; ++i) values.push_back(py::reinterpret_borrow<py::object>(result)[py::int_(i)]);
    return values;
  }
  for (py::handle item : result) {
    if (values.size() == n) throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    values.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (values.size() != n)
    throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                          std::to_string(values.size()) + ")");
  return values;
}

// The model text, and the data text or None when there is no data file.
std::pair<py::object, py::object> read_texts(py::handle model_path, py::handle data_path) {
  py::object model = read_text(model_path);
  py::object data = truth_arg(data_path) ? read_text(data_path) : py::none();
  return {model, data};
}

}  // namespace

py::object read_text(py::handle path) {
  py::object file = builtin("open")(path, "rb");
  py::object raw;
  try {
    raw = file.attr("read")();
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return bind::decode_file_text(raw, path);
}

void write_text(py::handle path, py::handle text) {
  check_arg(text, "text", PyKind::Str);
  // (opening may wait for the reader of a pipe, and Ctrl-C may stop that)
  py::object file = builtin("open")(path, "w", "encoding"_a = "utf-8");
  write_whole([&] {
    try {
      // A long text (a large model's script) goes in pieces: its encoded
      // copy is not made whole beside it.
      constexpr Py_ssize_t kPiece = Py_ssize_t{1} << 22;
      const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
      if (size <= kPiece) file.attr("write")(text);
      for (Py_ssize_t at = 0; size > kPiece && at < size; at += kPiece) {
        PyObject* piece = PyUnicode_Substring(text.ptr(), at, std::min(size, at + kPiece));
        if (!piece) throw py::error_already_set();
        file.attr("write")(py::reinterpret_steal<py::object>(piece));
      }
    } catch (...) {
      file.attr("close")();
      throw;
    }
    file.attr("close")();
  });
}

py::object run_solve(py::handle model_path, py::handle data_path, py::handle solver_key) {
  check_arg(solver_key, "solver_key", PyKind::Str);
  py::object model = py::str(model_path);
  py::object data = truth_arg(data_path) ? py::object(py::str(data_path)) : py::object(py::none());
  return outside("solve")(model, data, "solver"_a = solver_key);
}

static bool is_own_compiler(py::handle compiler) {
  return compiler.is(py::module_::import("tarvo.tarvo_core").attr("OPLCompiler"));
}

// The names the compiler's reports give the files: the paths as the user
// wrote them. Only the project's own compiler takes them; one put in its
// place is called as the plain compiler is.
static py::dict file_names(py::handle compiler, py::handle model_path, py::handle data_path) {
  py::dict names;
  if (!is_own_compiler(compiler)) return names;
  names["model_name"] = py::str(model_path);
  names["data_name"] = truth_arg(data_path) ? py::object(py::str(data_path)) : py::object(py::none());
  return names;
}

py::object export_py(py::handle model_path, py::handle data_path, py::handle solver_key) {
  check_arg(solver_key, "solver_key", PyKind::Str);
  auto [model, data] = read_texts(model_path, data_path);
  py::object compiler = outside("OPLCompiler");
  // The project's own compiler writes the script alone (no Python tree of
  // the model); one put in its place is asked as the plain compiler is.
  py::object script = is_own_compiler(compiler)
                          ? compiler().attr("_compile_script")(model, data, "solver"_a = solver_key,
                                                               **file_names(compiler, model_path, data_path))
                          : unpack(compiler().attr("compile_model")(model, data, "solver"_a = solver_key,
                                                                    **file_names(compiler, model_path, data_path)),
                                   3)[1];
  check_result(script, PyKind::Str);
  return script;
}

void export_py_to(py::handle model_path, py::handle data_path, py::handle solver_key, py::handle out_path) {
  check_arg(solver_key, "solver_key", PyKind::Str);
  py::object compiler = outside("OPLCompiler");
  if (!is_own_compiler(compiler)) {
    // One put in its place gives the script as text, as it gives it to be printed.
    py::object code = export_py(model_path, data_path, solver_key);
    if (code.is_none()) throw py::value_error("compiler returned no script");
    write_text(out_path, code);
    return;
  }
  // The project's own compiler writes the script into the file as it is
  // made, whole or not at all.
  auto [model, data] = read_texts(model_path, data_path);
  compiler().attr("_compile_script_to")(model, data, out_path, "solver"_a = solver_key,
                                        **file_names(compiler, model_path, data_path));
}

py::object export_lp_mps(py::handle model_path, py::handle data_path, py::handle out_file) {
  auto [model, data] = read_texts(model_path, data_path);
  // The problem is built from the parsed model alone: a script would only be
  // thrown away, and its reserved names do not concern an LP or MPS file.
  py::object compiler = outside("OPLCompiler");
  py::object generator = outside("SciPyCSCCodeGenerator");
  // The project's own compiler and back end pass the tree natively (no
  // Python tree of the model); others put in their place get the maps.
  const bool native =
      is_own_compiler(compiler) && generator.is(py::module_::import("tarvo.sparse_emit").attr("SciPyCSCCodeGenerator"));
  std::vector<py::object> parsed = unpack(
      compiler().attr(native ? "_parse_native" : "parse")(model, data, **file_names(compiler, model_path, data_path)),
      2);
  // The file table of included files: the handle's second item, or in the tree.
  py::object includes = native ? parsed[1] : py::object(parsed[0].attr("get")("includes"));
  data = py::none();  // (not read again: faults are placed in the model's text)
  py::object problem;
  try {
    // (our own generator is not used again: it gives its model up once built)
    problem = native ? generator(parsed[0]).attr("_build_problem_once")()
                     : generator(parsed[0], parsed[1]).attr("build_problem")(py::arg("arrays") = true);
  } catch (py::error_already_set& e) {
    // A fault found at a model line names the file, as the compiler's own do.
    py::object placed = py::module_::import("tarvo.semantic_error")
                            .attr("at_model_file")(e.value(), py::str(model_path), model, includes);
    if (placed.is_none()) throw;
    PyException_SetCause(placed.ptr(), e.value().inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(placed.ptr())), placed.ptr());
    throw py::error_already_set();
  }
  py::object write = outside("export_linear_problem");
  // Our own problem is this call's alone: its arrays go as the writer takes them.
  if (native && write.is(py::module_::import("tarvo.linear_problem_highs").attr("export_linear_problem")))
    return write(problem, out_file, "_owned"_a = true);
  return write(problem, out_file);
}

}  // namespace tarvo::console
