// The model service's operations. Every outside name (`solve`, `OPLCompiler`,
// `Path`, `files`, `tempfile`) and every operation one of them calls is looked
// up in the module at the call, so rebinding a module attribute takes effect.
#include <pybind11/pybind11.h>

#include "bind/module_constant.hpp"
#include "bind/text_files.hpp"
#include "services/python/names.hpp"
#include "services/python/tarvo_service/model_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::model_service {

namespace {

py::object global(const char* name) { return bind::module_constant(kModule, name); }

py::object text_or_none(py::handle path) { return path.is_none() ? py::none() : py::object(py::str(path)); }

// Exactly three values from the compiler, as unpacking a, b, c = result does.
py::tuple three_values(py::handle result) {
  py::tuple values = py::tuple(py::reinterpret_borrow<py::object>(result));
  if (values.size() != 3)
    throw py::value_error(values.size() > 3
                              ? "too many values to unpack (expected 3)"
                              : "not enough values to unpack (expected 3, got " + std::to_string(values.size()) + ")");
  return values;
}

// A model or data file: UTF-8, or Latin-1 (said once) when it does not decode.
py::object read_text(py::handle path) {
  return bind::decode_file_text(global("Path")(path).attr("read_bytes")(), path);
}

// With `model_name` (the model's file), reports name it and its includes
// are read beside it.
py::object compile_to_python(py::handle model_text, py::handle data_text, py::handle solver, py::handle model_name) {
  check_arg(model_text, "model_text", PyKind::Str);
  check_arg(data_text, "data_text", PyKind::Str, true);
  check_arg(solver, "solver", PyKind::Str);
  check_arg(model_name, "model_name", PyKind::Str, true);
  py::object compiler_class = global("OPLCompiler");
  py::object compiler = compiler_class();
  py::object normalized = global("_normalize_solver")(solver);
  py::dict named;
  if (!model_name.is_none()) named["model_name"] = model_name;
  // The project's own compiler writes the script alone (no Python tree of
  // the model); one put in its place is asked as the plain compiler is.
  py::object script;
  if (compiler_class.is(py::module_::import("tarvo.tarvo_core").attr("OPLCompiler")))
    script = compiler.attr("_compile_script")(model_text, data_text, "solver"_a = normalized, **named);
  else
    script = three_values(compiler.attr("compile_model")(model_text, data_text, "solver"_a = normalized, **named))[1];
  check_result(script, PyKind::Str);
  return script;
}

py::object solve_from_files(py::handle model_path, py::handle data_path, py::handle solver) {
  check_arg(solver, "solver", PyKind::Str);
  py::object Path = global("Path");
  py::object model = Path(model_path);
  py::object data = truth_arg(data_path) ? Path(data_path) : py::none();
  py::object result =
      global("solve")(py::str(model), text_or_none(data), "solver"_a = global("_solve_backend")(solver));
  check_result(result, PyKind::Dict);
  return result;
}

py::object solve_from_strings(py::handle model_text, py::handle data_text, py::handle solver) {
  check_arg(model_text, "model_text", PyKind::Str);
  check_arg(data_text, "data_text", PyKind::Str, true);
  check_arg(solver, "solver", PyKind::Str);
  py::object folder = global("tempfile").attr("TemporaryDirectory")();
  py::object result;
  try {
    py::object dir = global("Path")(folder.attr("name"));
    py::object model_file = dir / py::str("model.mod");
    model_file.attr("write_text")(model_text, "encoding"_a = "utf-8");
    py::object data_file = py::none();
    if (!data_text.is_none()) {
      data_file = dir / py::str("data.dat");
      data_file.attr("write_text")(data_text, "encoding"_a = "utf-8");
    }
    result = global("solve_from_files")(model_file, data_file, "solver"_a = solver);
  } catch (...) {
    // The solve's failure is the one that passes on; the folder goes anyway.
    try {
      folder.attr("cleanup")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  folder.attr("cleanup")();
  check_result(result, PyKind::Dict);
  return result;
}

py::object export_py_from_files(py::handle model_path, py::handle data_path, py::handle solver) {
  check_arg(solver, "solver", PyKind::Str);
  py::object Path = global("Path");
  py::object read = global("_read_text");
  py::object model_code = read(Path(model_path));
  py::object data_code = truth_arg(data_path) ? read(Path(data_path)) : py::none();
  return global("_compile_to_python")(model_code, data_code, "solver"_a = solver);
}

py::object export_py_from_strings(py::handle model_text, py::handle data_text, py::handle solver) {
  check_arg(model_text, "model_text", PyKind::Str);
  check_arg(data_text, "data_text", PyKind::Str, true);
  check_arg(solver, "solver", PyKind::Str);
  return global("_compile_to_python")(model_text, data_text, "solver"_a = solver);
}

py::object read_tarvo_grammar() {
  // The package that holds this module; read afresh at every call.
  py::object package = py::module_::import(kModule).attr("__dict__").attr("get")("__package__");
  if (!truth_arg(package)) package = py::str("tarvo");
  py::object resource = global("files")(package) / py::str("grammars") / py::str("Tarvo grammar.md");
  py::object text = resource.attr("read_text")("encoding"_a = "utf-8");
  check_result(text, PyKind::Str);
  return text;
}

}  // namespace

void def_operations(py::module_& m) {
  py::object solver = m.attr("DEFAULT_SOLVER");
  m.def("_read_text", &read_text, "path"_a);
  m.def(
      "_normalize_solver", [](py::handle s) -> py::object { return normalize_solver(s); }, "solver"_a,
      "Normalize solver names for compiler/backend compatibility.");
  m.def(
      "_solve_backend", [](py::handle s) -> py::object { return solve_backend(s); }, "solver"_a,
      "Normalize solver names for solve() backend selection.");
  m.def("_compile_to_python", &compile_to_python, "model_text"_a, "data_text"_a = py::none(), "solver"_a = solver,
        "model_name"_a = py::none(), "Compile OPL model/data text to Python code.");
  m.def("solve_from_files", &solve_from_files, "model_path"_a, "data_path"_a = py::none(), "solver"_a = solver,
        "Solve a model from filesystem paths.");
  m.def("solve_from_strings", &solve_from_strings, "model_text"_a, "data_text"_a = py::none(), "solver"_a = solver,
        "Solve a model provided as strings.");
  m.def("export_py_from_files", &export_py_from_files, "model_path"_a, "data_path"_a = py::none(), "solver"_a = solver,
        "Compile a model from files into Python code.");
  m.def("export_py_from_strings", &export_py_from_strings, "model_text"_a, "data_text"_a = py::none(),
        "solver"_a = solver, "Compile model/data text into Python code.");
  m.def("read_tarvo_grammar", &read_tarvo_grammar, "Return the Tarvo grammar file contents as a UTF-8 string.");
}

namespace {

// A tool: its arguments checked, the operation of that name called with them
// by position, its result checked.
void check_three(py::handle a, py::handle b, py::handle c, const char* names[3]) {
  check_arg(a, names[0], PyKind::Str);
  check_arg(b, names[1], PyKind::Str, true);
  check_arg(c, names[2], PyKind::Str);
}

template <PyKind Result>
py::object forward(const char* operation, py::handle a, py::handle b, py::handle c, const char* names[3]) {
  check_three(a, b, c, names);
  py::object result = global(operation)(a, b, c);
  check_result(result, Result);
  return result;
}

const char* kPathNames[3] = {"model_path", "data_path", "solver"};
const char* kTextNames[3] = {"model_text", "data_text", "solver"};

}  // namespace

void def_tool_bodies(py::module_& tools) {
  tools.def("read_tarvo_grammar_tool", [] {
    py::object text = global("read_tarvo_grammar")();
    check_result(text, PyKind::Str);
    return text;
  });
  // The tools check their arguments before anything else runs (the bounds
  // of the server come after, the work itself in a child process).
  tools.def("check_path_args", [](py::handle a, py::handle b, py::handle c) { check_three(a, b, c, kPathNames); });
  tools.def("check_text_args", [](py::handle a, py::handle b, py::handle c) { check_three(a, b, c, kTextNames); });
  tools.def("solve_files_tool", [](py::handle a, py::handle b, py::handle c) {
    return forward<PyKind::Dict>("solve_from_files", a, b, c, kPathNames);
  });
  tools.def("export_py_files_tool", [](py::handle a, py::handle b, py::handle c) {
    return forward<PyKind::Str>("export_py_from_files", a, b, c, kPathNames);
  });
  tools.def("solve_strings_tool", [](py::handle a, py::handle b, py::handle c) {
    return forward<PyKind::Dict>("solve_from_strings", a, b, c, kTextNames);
  });
  tools.def("export_py_strings_tool", [](py::handle a, py::handle b, py::handle c) {
    return forward<PyKind::Str>("export_py_from_strings", a, b, c, kTextNames);
  });
}

}  // namespace tarvo::services::model_service
