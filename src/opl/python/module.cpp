// The compiler core: `OPLCompiler().compile_model(model_text, data_text=None,
// solver="scipy")` returns the model tree, the generated script and the data
// dictionary. Parsing and checking run natively without the GIL; faults
// become OPLSyntaxError (a SyntaxError) or tarvo.semantic_error.SemanticError.
#include <cstdio>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "bind/embedded_python.hpp"
#include "bind/public_class.hpp"
#include "bind/semantic_error.hpp"
#include "bind/stderr_text.hpp"
#include "bind/whole_file.hpp"
#include "common/python/argcheck.hpp"
#include "common/interrupts.hpp"
#include "common/python/native_model.hpp"
#include "common/python/pyconvert.hpp"
#include "opl/ast.hpp"
#include "opl/builtin_functions.hpp"
#include "opl/errors.hpp"
#include "opl/includes.hpp"
#include "opl/python/tree.hpp"
#include "embedded/opl_syntax_error_py.hpp"

namespace py = pybind11;
using namespace tarvo::opl;
namespace bind = tarvo::bind;
namespace embedded = tarvo::embedded;

namespace {

py::object& syntax_error_class() {
  static py::object cls;
  return cls;
}

struct Compiled {
  Model model;
  DataFile data;
  ModelSource source;  // the model's text with the files it includes
};

// Installed as the core's interrupt hook: parsing and checking run without
// the interpreter lock, which is taken back for a moment to run the signal
// handlers. Whatever they raise stops the work.
void check_signals_from_native() {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::object includes_module() { return py::module_::import("tarvo._includes"); }

// Reads an included file through tarvo._includes (which keeps the MCP
// servers' confinement); its refusal is the reason the compiler reports.
IncludedText read_included(const std::string& name, const std::string& from) {
  py::gil_scoped_acquire gil;
  try {
    py::tuple got = includes_module().attr("read")(name, from.empty() ? py::object(py::none()) : py::str(from));
    return IncludedText{got[0].cast<std::string>(), got[1].cast<std::string>(), got[2].cast<std::string>()};
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;  // an interruption goes on
    std::string why = py::str(e.value());
    throw IncludeRefused(why);
  }
}

// Fills `c`; its source holds what was read even when a fault stops the work.
void compile_native(std::string model_text, const std::string& model_name, const std::string& model_key,
                    const std::optional<std::string>& data_text, Compiled& c) {
  PackedNodes packed;  // the parse keeps nearly every node it makes
  read_includes(std::move(model_text), model_name, model_key, read_included, c.source);
  c.model = parse_model(c.source);
  if (data_text) c.data = parse_data(*data_text);
  check_program(c.model, c.data, data_text.has_value());
}

// The file table of a model with included files, as tarvo._includes reads it.
py::list file_table(const ModelSource& source) {
  py::list files;
  for (const SourceFile& f : source.files)
    files.append(py::make_tuple(f.name.empty() ? py::object(py::none()) : py::str(f.name), f.first_line, f.lines,
                                f.parent, f.include_line));
  return files;
}

// The file names the caller gave for the texts, if any: errors then begin
// "name:line:column:" as compilers write them.
struct SourceNames {
  std::optional<std::string> model, data;
  const std::optional<std::string>& of(Source s) const { return s == Source::Model ? model : data; }
};

[[noreturn]] void raise_syntax(const SyntaxError& e, const SourceNames& names = {},
                               const ModelSource* source = nullptr) {
  std::string filename = std::string("<") + source_name(e.source) + ">";
  std::string report = e.what();
  if (source && source->spliced() && e.source == Source::Model) {
    // A fault in an included file names that file and its own line.
    py::object placed = includes_module().attr("syntax_report")(file_table(*source), e.brief, e.line, e.column, report);
    if (!placed.is_none()) {
      py::tuple p = placed;
      py::object err = syntax_error_class()(p[0], e.brief, p[1], p[2], e.column, e.line_text);
      PyErr_SetObject(syntax_error_class().ptr(), err.ptr());
      throw py::error_already_set();
    }
  }
  if (const auto& name = names.of(e.source)) {
    filename = *name;
    // The excerpt and caret stay; the first line takes the file's place.
    size_t nl = report.find('\n');
    report = *name + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.brief + "." +
             (nl == std::string::npos ? std::string() : report.substr(nl));
  }
  py::object err = syntax_error_class()(report, e.brief, filename, e.line, e.column, e.line_text);
  PyErr_SetObject(syntax_error_class().ptr(), err.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_semantic(const SemanticFault& e, const SourceNames& names = {},
                                 std::string_view model_text = {}, std::string_view data_text = {},
                                 const ModelSource* source = nullptr) {
  py::handle cls = bind::semantic_error_class();
  py::object lineno = e.line > 0 ? py::object(py::int_(e.line)) : py::object(py::none());
  std::string message = e.what();
  if (source && source->spliced()) {
    py::list files = file_table(*source);
    py::object placed = e.source == Source::Model && e.line > 0
                            ? includes_module().attr("fault_message")(files, message, e.line, model_text)
                            : py::object(py::none());
    if (!placed.is_none()) {
      // A fault in an included file names that file and its own line.
      py::tuple p = placed;
      py::object err = cls(p[0], py::arg("lineno") = p[1]);
      err.attr("source") = "model";
      err.attr("filename") = p[2];
      PyErr_SetObject(cls.ptr(), err.ptr());
      throw py::error_already_set();
    }
    message = includes_module().attr("in_files")(files, message).cast<std::string>();
  }
  const auto& name = names.of(e.source);
  if (e.line > 0) {
    // name:line: message, then the line it concerns; without a file name
    // "line N:" ("data line N:" for the data's text) takes the name's place.
    std::string_view text = line_of(e.source == Source::Model ? model_text : data_text, e.line);
    std::string num = std::to_string(e.line);
    std::string place = name ? *name + ":" + num : (e.source == Source::Model ? "line " : "data line ") + num;
    message = place + ": " + message + "\n " + num + " | " + std::string(utf8_prefix(text, 200));
  } else if (name) {
    message = *name + ": " + message;
  }
  py::object err = cls(message, py::arg("lineno") = lineno);
  err.attr("source") = source_name(e.source);
  PyErr_SetObject(cls.ptr(), err.ptr());
  throw py::error_already_set();
}

// A file saved as "UTF-8 with BOM" reads as the same text without it.
std::string without_bom(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// Parses and checks; Python exceptions for faults.
// Notices of what was skipped go to standard error, one line each.
void write_notices(const Model& m, const ModelSource& source) {
  if (m.notices.empty()) return;
  py::object files = source.spliced() ? py::object(file_table(source)) : py::object(py::none());
  for (const auto& [line, text] : m.notices) {
    py::object said = py::str(text);
    if (!files.is_none()) said = includes_module().attr("in_files")(files, said);
    bind::to_stderr("tarvo: " + said.cast<std::string>() + "\n");
  }
}

// The UTF-8 of a text argument; a lone surrogate (no UTF-8 has one) is a
// ValueError naming the argument and where the surrogate is.
std::string text_of(py::handle text, const char* what) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n)) return std::string(p, static_cast<size_t>(n));
  PyErr_Clear();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  size_t line = 1, column = 1;
  for (Py_ssize_t i = 0; i < length; ++i) {
    Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
      throw py::value_error(std::string("The ") + what + " is not valid Unicode: it holds a lone surrogate (U+" + code +
                            ") at line " + std::to_string(line) + ", column " + std::to_string(column) + ".");
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  throw py::value_error(std::string("The ") + what + " is not valid Unicode.");
}

Compiled compile_texts(py::handle model_text, py::handle data_text, const SourceNames& names) {
  tarvo::check_arg(model_text, "model_text", tarvo::PyKind::Str);
  tarvo::check_arg(data_text, "data_text", tarvo::PyKind::Str, true);
  std::string model = without_bom(text_of(model_text, "model text"));
  std::optional<std::string> data;
  if (!data_text.is_none()) data = without_bom(text_of(data_text, "data text"));
  std::string model_name = names.model.value_or(""), model_key;
  if (!model_name.empty() && model.find("include") != std::string::npos)
    model_key = includes_module().attr("key_of")(model_name).cast<std::string>();
  Compiled c;
  try {
    {
      py::gil_scoped_release nogil;
      compile_native(std::move(model), model_name, model_key, data, c);
    }
    write_notices(c.model, c.source);
    return c;
  } catch (const SyntaxError& e) {
    raise_syntax(e, names, &c.source);
  } catch (const SemanticFault& e) {
    raise_semantic(e, names, c.source.text, data ? std::string_view(*data) : std::string_view(), &c.source);
  } catch (const std::bad_alloc&) {
    tarvo::set_memory_error("reading the model and data texts");
    throw py::error_already_set();
  }
}

// The file table and whole text of a model with included files, which
// places the back ends' faults; None without included files.
py::object includes_of(const Compiled& c) {
  if (!c.source.spliced()) return py::none();
  py::dict includes;
  includes["files"] = file_table(c.source);
  includes["text"] = py::str(c.source.text);
  return includes;
}

// How many Python trees of a model were made, so that a caller (a test) can
// tell a path that makes none.
size_t python_trees_made = 0;

// The model tree; a model with included files adds "includes" (see includes_of).
py::dict tree_of(Compiled& c) {
  ++python_trees_made;
  py::dict ast = tarvo::with_memory_context("writing the model tree", [&] { return model_tree(std::move(c.model)); });
  py::object includes = includes_of(c);
  if (!includes.is_none()) ast["includes"] = includes;
  return ast;
}

SourceNames source_names(py::handle model_name, py::handle data_name) {
  tarvo::check_arg(model_name, "model_name", tarvo::PyKind::Str, true);
  tarvo::check_arg(data_name, "data_name", tarvo::PyKind::Str, true);
  SourceNames n;
  if (!model_name.is_none()) n.model = text_of(model_name, "model file name");
  if (!data_name.is_none()) n.data = text_of(data_name, "data file name");
  return n;
}

// The name of the solver `solver` names: ValueError for a name no solver
// has. The names and their generator classes come from the table that
// tarvo.solve reads too.
std::string solver_name(py::handle solver, const char* caller) {
  tarvo::check_arg(solver, "solver", tarvo::PyKind::Str);
  std::string name = text_of(solver, "solver name");
  py::module_ solvers = py::module_::import("tarvo._solvers");
  if (!solvers.attr("known")(solver).cast<bool>())
    throw py::value_error("Unknown solver '" + std::string(utf8_prefix(name, 100)) + "': " + caller + " knows " +
                          solvers.attr("names_text")("and").cast<std::string>() + ".");
  return name;
}

py::object generator_class(const std::string& solver) {
  return py::module_::import("tarvo._solvers").attr("generator_class")(solver);
}

// The tree and data of `c` as native values in a handle (its model and data
// taken out of it). With `runs`, the rows written out stay in their block,
// each run of them one node of the tree (for the SciPy back end, which
// builds them from the block).
py::object native_handle(Compiled& c, py::handle includes, bool runs) {
  auto parsed = std::make_unique<tarvo::NativeModel>();
  tarvo::with_memory_context("writing the model tree", [&] {
    if (runs) parsed->rows = c.model.rows;
    parsed->tree = native_model_tree(std::move(c.model), runs);
    if (!includes.is_none())
      parsed->tree.map().set(tarvo::Value::str("includes"), tarvo::FromPython::for_model().convert(includes));
  });
  tarvo::with_memory_context("writing the data dictionary", [&] {
    parsed->data = native_data_dictionary(c.data);
    c.data = DataFile{};
  });
  return tarvo::native_model_handle(std::move(parsed));
}

// The script the back end of `solver` writes for `c`, handed the tree
// natively; with `tree`, the model tree as Python values is put there too.
// With `path`, the script goes into that file instead (whole or not at all),
// as it is written where the back end can: None is returned. A fault the
// back end finds at a model line names the file, as the compiler's own do.
py::object script_of(Compiled& c, const std::string& solver, py::handle model_name, py::handle model_text,
                     py::object* tree = nullptr, py::handle path = py::handle()) {
  py::object generator_cls = generator_class(solver);
  py::object includes = includes_of(c);
  // (the SciPy back end builds rows written out from their block)
  const bool runs = generator_cls.is(py::module_::import("tarvo.sparse_emit").attr("SciPyCSCCodeGenerator"));
  py::object generator = generator_cls(native_handle(c, includes, runs));
  if (tree) {
    // (taken before the build, which rewrites parts of the generator's own)
    ++python_trees_made;
    *tree = generator.attr("ast");
  }
  py::object script;
  try {
    // A generator that can give its model up once its lines are written
    // does, unless the caller wants the tree (which is the generator's).
    if (path && !tree && py::hasattr(generator, "_write_code_once")) {
      generator.attr("_write_code_once")(path);
      return py::none();
    }
    script = !tree && py::hasattr(generator, "_generate_code_once") ? generator.attr("_generate_code_once")()
                                                                    : generator.attr("generate_code")();
  } catch (py::error_already_set& e) {
    if (!e.matches(bind::semantic_error_class())) throw;
    py::object placed =
        py::module_::import("tarvo.semantic_error").attr("at_model_file")(e.value(), model_name, model_text, includes);
    if (placed.is_none()) throw;
    PyException_SetCause(placed.ptr(), e.value().inc_ref().ptr());
    PyErr_SetObject(bind::semantic_error_class().ptr(), placed.ptr());
    throw py::error_already_set();
  }
  // (the generator goes now, its builds leaving it in no cycle: its native
  // model should not outlive its work while the caller goes on with the script)
  generator = py::none();
  if (path) {
    tarvo::check_result(script, tarvo::PyKind::Str);
    bind::WholeFile file(path);
    file.write_text(script);
    file.finish();
    return py::none();
  }
  return script;
}

py::tuple compile_model(py::object /*self*/, py::handle model_text, py::handle data_text, py::handle solver,
                        py::handle model_name, py::handle data_name) {
  std::string name = solver_name(solver, "compile_model");
  Compiled c = compile_texts(model_text, data_text, source_names(model_name, data_name));
  py::dict data = tarvo::with_memory_context("writing the data dictionary", [&] { return data_dictionary(c.data); });
  // The script comes from the native tree; the Python tree is made from the
  // generator's, since the caller asks for it.
  py::object ast;
  py::object script = script_of(c, name, model_name, model_text, &ast);
  return py::make_tuple(ast, script, data);
}

// As compile_model, without the tree and data dictionary: no Python tree of
// the model is made.
py::object compile_script(py::object /*self*/, py::handle model_text, py::handle data_text, py::handle solver,
                          py::handle model_name, py::handle data_name) {
  std::string name = solver_name(solver, "compile_model");
  Compiled c = compile_texts(model_text, data_text, source_names(model_name, data_name));
  return script_of(c, name, model_name, model_text);
}

// As compile_script, the script going into the file at `path`.
py::object compile_script_to(py::object /*self*/, py::handle model_text, py::handle data_text, py::handle path,
                             py::handle solver, py::handle model_name, py::handle data_name) {
  std::string name = solver_name(solver, "compile_model");
  Compiled c = compile_texts(model_text, data_text, source_names(model_name, data_name));
  return script_of(c, name, model_name, model_text, nullptr, path);
}

py::tuple parse(py::object /*self*/, py::handle model_text, py::handle data_text, py::handle model_name,
                py::handle data_name) {
  Compiled c = compile_texts(model_text, data_text, source_names(model_name, data_name));
  py::dict ast = tree_of(c);
  py::dict data = tarvo::with_memory_context("writing the data dictionary", [&] { return data_dictionary(c.data); });
  return py::make_tuple(ast, data);
}

// Parses and checks as `parse` does, and hands the tree and the data over
// natively in one handle that the back ends take in their place: no Python
// tree is made. Returns (handle, includes), includes as `parse` puts them in
// the tree (None without included files).
py::tuple parse_native(py::object /*self*/, py::handle model_text, py::handle data_text, py::handle model_name,
                       py::handle data_name) {
  Compiled c = compile_texts(model_text, data_text, source_names(model_name, data_name));
  py::object includes = includes_of(c);
  return py::make_tuple(native_handle(c, includes, true), includes);
}

py::dict parse_data_text(py::handle data_text) {
  tarvo::check_arg(data_text, "data_text", tarvo::PyKind::Str);
  std::string text = without_bom(text_of(data_text, "data text"));
  DataFile f;
  try {
    py::gil_scoped_release nogil;
    f = parse_data(text);
  } catch (const SyntaxError& e) {
    raise_syntax(e);
  } catch (const std::bad_alloc&) {
    tarvo::set_memory_error("reading the data text");
    throw py::error_already_set();
  }
  return tarvo::with_memory_context("writing the data dictionary", [&] { return data_dictionary(f); });
}

}  // namespace

PYBIND11_MODULE(tarvo_core, m) {
  tarvo::touch_thread_locals();
  interrupt_hook = &check_signals_from_native;
  m.doc() = "The OPL compiler core: model and data texts to the model tree, the data dictionary and a script.";
  // opl_syntax_error.py, beside this file.
  std::string module_name = m.attr("__name__").cast<std::string>();
  syntax_error_class() = bind::embedded_namespace(embedded::opl_syntax_error_py, module_name.c_str())["OPLSyntaxError"];
  m.attr("OPLSyntaxError") = syntax_error_class();

  bind::PublicClass(m, "OPLCompiler",
                    "Compiles OPL model and data texts. Holds no state; make a new one for each compilation.")
      .def("compile_model", compile_model, py::arg("model_text"), py::arg("data_text") = py::none(),
           py::arg("solver") = "scipy", py::kw_only(), py::arg("model_name") = py::none(),
           py::arg("data_name") = py::none(),
           "Compiles a model (and its data) and returns (model_tree, script, data_dict).\n\n"
           "solver='scipy' gives the SciPy/HiGHS script; 'gurobi' the gurobipy script. "
           "Raises OPLSyntaxError for malformed text and SemanticError for faults of the "
           "model or data; with model_name and data_name (the files the texts come from) "
           "their reports begin 'name:line:column:' (a fault after parsing, 'name:line:'); "
           "without them a fault after parsing begins 'line N:' ('data line N:' in the data).")
      .def("_compile_script", compile_script, py::arg("model_text"), py::arg("data_text") = py::none(),
           py::arg("solver") = "scipy", py::kw_only(), py::arg("model_name") = py::none(),
           py::arg("data_name") = py::none(),
           "The script compile_model() returns, alone: the tree goes to the back end natively and no Python "
           "tree of the model is made.")
      .def("_compile_script_to", compile_script_to, py::arg("model_text"), py::arg("data_text"), py::arg("path"),
           py::arg("solver") = "scipy", py::kw_only(), py::arg("model_name") = py::none(),
           py::arg("data_name") = py::none(),
           "Writes the script _compile_script() returns into the file at `path` (UTF-8), as it is made where the "
           "back end can; the file holds the whole script or, on failure, what it held before. Returns None.")
      .def("parse", parse, py::arg("model_text"), py::arg("data_text") = py::none(), py::kw_only(),
           py::arg("model_name") = py::none(), py::arg("data_name") = py::none(),
           "Parses and checks a model (and its data) and returns (model_tree, data_dict) "
           "without generating a script.")
      .def("_parse_native", parse_native, py::arg("model_text"), py::arg("data_text") = py::none(), py::kw_only(),
           py::arg("model_name") = py::none(), py::arg("data_name") = py::none(),
           "Parses and checks as parse() does; returns (handle, includes): the tree and data natively in an "
           "opaque handle that SciPyCSCCodeGenerator and GurobiCodeGenerator take in place of the tree (once), and the "
           "included "
           "files' table (None without included files).");
  m.def(
      "_python_trees_made", [] { return python_trees_made; },
      "How many Python trees of a model this module has made (parse, compile_model).");
  m.def(
      "_builtin_functions",
      [] {
        py::list out;
        for (const BuiltinFunction& f : builtin_functions()) {
          py::dict d;
          d["name"] = std::string(f.name);
          d["min_args"] = f.min_args;
          d["max_args"] = f.max_args == kAnyCount ? py::object(py::none()) : py::int_(f.max_args);
          d["over"] = f.over == TakenOver::Data ? "data" : "both";
          d["reserved"] = reserved_function(f.name);
          out.append(d);
        }
        return out;
      },
      "The built-in functions of the model language, from the table the parser and the evaluator read: name, "
      "arguments (max_args None for any number), over 'data' or 'both' (decision variables too), reserved.");
  m.def("parse_data", parse_data_text, py::arg("data_text"),
        "The values of a data text as a dictionary, without checking them against a model.");
}
