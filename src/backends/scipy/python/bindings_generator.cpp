// Python face of SciPyCSCCodeGenerator: attribute views of the native state
// and every operation under its own name, with strict argument checks.
#include <cstring>

#include <pybind11/stl.h>

#include "bind/fault_place.hpp"
#include "bind/optional_attribute.hpp"
#include "bind/public_class.hpp"
#include "bind/semantic_error.hpp"
#include "bind/whole_file.hpp"
#include "common/unlocked.hpp"
#include "common/python/argcheck.hpp"
#include "common/python/native_model.hpp"
#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "model/implication_sides.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_rows.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/linear_form_py.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"
#include "backends/scipy/script.hpp"
#include "backends/scipy/script_writer.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/variables.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "model/errors.hpp"
#include "backends/scipy/build_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// The public class, as messages name it.
constexpr char kPublicName[] = "SciPyCSCCodeGenerator";

// The attribute `name` over the optional that `field` reaches, as
// bind::def_optional_attribute defines it over a member: absent
// (AttributeError naming the public class) until first set.
template <class Field, class Read, class Write>
void def_optional(py::class_<Generator>& core, const char* name, Field field, Read read, Write write) {
  using Arg = typename bind::detail::second_parameter<Write>::type;
  // The getter checks the thread, then the value, then converts it; an empty optional becomes the
  // AttributeError that makes hasattr() answer false. `name` is kept as a bare pointer for as long
  // as the property lives, so it must be a string literal or otherwise outlast the class.
  core.def_property(
      name,
      [name, field, read](Generator& g) -> py::object {
        g.check_free_for_this_thread();
        const auto& value = field(g);
        if (!value) bind::raise_no_attribute(kPublicName, name);
        return read(*value);
      },
      [field, write](Generator& g, Arg arg) {
        g.check_free_for_this_thread();
        // The right side is evaluated first, so a value that `write` refuses throws before the
        // optional is touched: an attribute that was absent stays absent, and one that was set
        // keeps its old value.
        field(g) = write(g, std::forward<Arg>(arg));
      });
}

// The logger a generator writes its own messages to: the one given, else
// "SciPyCSCCodeGenerator" at INFO, with a handler to stderr when it has none.
py::object instance_logger(py::object given) {
  // A logger from the caller is handed back untouched: neither its level nor its handlers are
  // changed here.
  if (!given.is_none()) return given;
  py::module_ logging = py::module_::import("logging");
  py::object logger = logging.attr("getLogger")("SciPyCSCCodeGenerator");
  // hasHandlers() also looks at the parent loggers, so an application that set up the root logger
  // gets no second handler and no doubled messages. getLogger() returns one object per name, so a
  // second generator finds the handler that the first one added.
  if (!logger.attr("hasHandlers")().cast<bool>()) {
    py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
    handler.attr("setFormatter")(logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s"));
    logger.attr("addHandler")(handler);
  }
  logger.attr("setLevel")(logging.attr("INFO"));
  return logger;
}

// Attributes are refused, like calls, while another thread builds.
void guard(Generator& g) { g.check_free_for_this_thread(); }

// The list is made at full length with empty slots, and PyList_SET_ITEM takes over the reference
// it is given; hence release(), without which the string would be freed while still in the list.
// The texts are read as UTF-8.
py::list texts_to(const std::vector<std::string>& xs) {
  py::list out(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) PyList_SET_ITEM(out.ptr(), i, py::str(xs[i]).release().ptr());
  return out;
}

std::vector<std::string> texts_from(py::handle h, const char* name) { return list_arg<std::string>(h, name, "texts"); }

// Takes whatever Python can iterate over, not just a list; an object that cannot be iterated
// raises a TypeError. The result is built apart, so an item that fails to convert leaves the
// caller's target as it was.
std::vector<Value> values_from(py::handle h) {
  FromPython conv;
  std::vector<Value> out;
  for (py::handle x : h) out.push_back(conv.convert(x));
  return out;
}

// Makes a new list of new two-item lists, so bounds of 0 and 10 come out as [0, 10]. Changing the
// returned list does not change the generator: the caller has to assign the whole list back to
// `bounds`.
py::list bounds_to(const ColumnBounds& bs) {
  py::list out(bs.size());
  for (size_t i = 0; i < bs.size(); ++i) {
    py::list pair(2);
    PyList_SET_ITEM(pair.ptr(), 0, to_python(bs.lo(i)).release().ptr());
    PyList_SET_ITEM(pair.ptr(), 1, to_python(bs.hi(i)).release().ptr());
    PyList_SET_ITEM(out.ptr(), i, pair.release().ptr());
  }
  return out;
}

// The inverse of bounds_to. A pair may be a list or a tuple, and must have exactly two items: [0,
// 10] passes, while [0] or [0, 5, 10] raises a ValueError. Nothing is stored before every pair has
// been read.
ColumnBounds bounds_from(py::handle h) {
  FromPython conv;
  ColumnBounds out;
  for (py::handle pair : h) {
    // The cast itself checks nothing; an item without a length, such as a plain number, is caught
    // by len() on the next line, which raises a TypeError.
    py::sequence seq = py::reinterpret_borrow<py::sequence>(pair);
    if (py::len(seq) != 2) throw py::value_error("a bound is a pair [lower, upper]");
    out.push_back(Bound{conv.convert(seq[0]), conv.convert(seq[1])});
  }
  return out;
}

py::list floats_to(const std::vector<double>& xs) {
  py::list out(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) PyList_SET_ITEM(out.ptr(), i, PyFloat_FromDouble(xs[i]));
  return out;
}

// The index evaluator passed from Python: (node, env) -> pair; the second item.
IndexEvaluator python_index_evaluator(Generator& g, py::object fn) {
  // The generator is captured by reference and the callable by value: the evaluator keeps `fn`
  // alive but must not outlive `g`. Each call runs Python code, so the interpreter lock has to be
  // held wherever the evaluator is used.
  return [&g, fn](const Value& node, const Value& env) -> Value {
    py::object r = fn(to_python(node), to_python(env));
    // A list or tuple comes back as it is, and another iterable is read into a new list, so a
    // generator object works as the pair too. What cannot be iterated gives a TypeError with the
    // text passed here.
    py::object seq = py::reinterpret_steal<py::object>(PySequence_Fast(r.ptr(), "cannot unpack non-iterable object"));
    if (!seq) throw py::error_already_set();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    // The two checks speak as Python's own unpacking does: three items give "too many values to
    // unpack (expected 2)", one item gives "not enough values to unpack (expected 2, got 1)".
    if (n > 2) throw py::value_error("too many values to unpack (expected 2)");
    if (n < 2) throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    // The item is borrowed from `seq`, which stays alive until the conversion is done. The first
    // item of the pair is ignored.
    return node_arg(g, PySequence_Fast_GET_ITEM(seq.ptr(), 1));
  };
}

// Appends to a caller's list the items a native list gained.
template <class Items, class F>
void append_new(py::handle list, const Items& xs, size_t from, F&& to) {
  // Items below `from` are already in the caller's list. With three items at the start and five
  // now, `from` is 3 and only the items at 3 and 4 are appended.
  for (size_t i = from; i < xs.size(); ++i)
    if (PyList_Append(list.ptr(), to(xs[i]).ptr()) < 0) throw py::error_already_set();
}

// Runs a declaration handler over the caller's three lists.
template <class Handler>
void with_caller_lists(Generator& g, py::handle decl, py::handle names, py::handle bounds, py::handle integ,
                       Handler&& handler) {
  // All four types are checked before anything is converted, so a wrong argument is reported by
  // its name before the handler has run or a list has changed.
  check_arg(decl, "decl", PyKind::Dict);
  check_arg(names, "var_names", PyKind::List);
  check_arg(bounds, "bounds", PyKind::List);
  check_arg(integ, "integrality", PyKind::List);
  std::vector<std::string> n = texts_from(names, "var_names");
  ColumnBounds b = bounds_from(bounds);
  std::vector<int64_t> i = list_arg<int64_t>(integ, "integrality", "integers");
  // The handler works on native copies; these sizes mark where its additions begin. Only what lies
  // past them goes back to Python, so a handler used here has to append: a change to an earlier
  // entry would stay in the copy and be lost.
  size_t n0 = n.size(), b0 = b.size(), i0 = i.size();
  auto flush = [&]() {
    append_new(names, n, n0, [](const std::string& s) { return py::object(py::str(s)); });
    append_new(bounds, b, b0, [](const Bound& x) {
      py::list pair;
      pair.append(to_python(x.lo));
      pair.append(to_python(x.hi));
      return py::object(pair);
    });
    append_new(integ, i, i0, [](int64_t v) { return py::object(py::int_(v)); });
  };
  try {
    handler(node_arg(g, decl), n, b, i);
  } catch (...) {
    // What the handler added before it failed is still passed on, so the caller's lists look as if
    // the handler had appended to them directly. The original exception then goes on its way.
    flush();
    throw;
  }
  flush();
}

}  // namespace

namespace {

// The lines joined by newlines, written straight into the Python text: the
// text of a large script is not held once more as one native string. Text
// beyond ASCII is decoded as UTF-8 whole. The lines stay (a generator that
// keeps its model may write its script again).
py::str joined_text(const std::vector<std::string>& lines) {
  // Measuring and copying are native work, done with the lock let go (the
  // generator is busy: no other thread reaches its lines, nor the new text).
  size_t total = lines.empty() ? 0 : lines.size() - 1;
  // At this point `total` counts only the newlines, one fewer than the lines; the loop adds the
  // bytes. For "ab" and "c" that is 1 + 2 + 1 = 4, the length of "ab\nc". No lines at all gives 0
  // instead of wrapping below zero.
  bool ascii = true;
  unlocked([&] {
    for (const std::string& l : lines) {
      total += l.size();
      // The scan stops testing at the first byte of 0x80 or above, but the outer loop goes on, as
      // the size of every line is needed in either case.
      for (size_t i = 0; ascii && i < l.size(); ++i) ascii = static_cast<unsigned char>(l[i]) < 0x80;
    }
  });
  auto join_into = [&](char* at) {
    // Writes exactly `total` bytes, without an ending zero, so the target must be at least that
    // long. It makes no Python call and touches no reference count, which is what allows it to run
    // without the interpreter lock.
    unlocked([&] {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) *at++ = '\n';
        std::memcpy(at, lines[i].data(), lines[i].size());
        at += lines[i].size();
      }
    });
  };
  // Beyond ASCII the byte count is not the character count ("é" is two bytes but one character),
  // so the size of the final text is not known beforehand and the bytes need a buffer of their
  // own. The null error mode is the strict one: bytes that are not valid UTF-8 raise a
  // UnicodeDecodeError.
  if (!ascii) {
    std::string text(total, '\0');
    join_into(text.data());
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
  }
  // A largest character of 127 asks for the ASCII form, with one byte for each character, so
  // `total` is also the text's length. Writing into it is allowed only here, while it is new and
  // no other code holds it.
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(total), 127);
  if (!out) throw py::error_already_set();
  join_into(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out)));
  return py::reinterpret_steal<py::str>(out);
}

// A Python text written piece by piece into its own storage, which grows in
// place (a large block is remapped, not copied): a long script is held once,
// not in native pieces beside the text made of them. Text beyond ASCII is
// held as its UTF-8 bytes until the end, and decoded then.
class GrowingText {
 public:
  void write(std::string_view piece) {
    // An empty piece must not reach the copy below: before the first real piece there is no
    // storage to point into.
    if (piece.empty()) return;
    if (used_ + piece.size() > capacity_) grow(used_ + piece.size());
    // Once a byte beyond ASCII has been seen the flag stays false, and later pieces are no longer
    // scanned. The bytes are copied in the same way either way; only finish() treats the two cases
    // differently.
    for (size_t i = 0; ascii_ && i < piece.size(); ++i) ascii_ = static_cast<unsigned char>(piece[i]) < 0x80;
    std::memcpy(PyUnicode_1BYTE_DATA(text_.ptr()) + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // Ends the object's use: the text is handed out or dropped while used_ and capacity_ keep their
  // values, so no write() may follow. When nothing was written there is no storage, and the answer
  // is the empty string.
  py::str finish() {
    if (!text_) return py::str("");
    if (!ascii_) {
      PyObject* decoded = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text_.ptr())),
                                               static_cast<Py_ssize_t>(used_), nullptr);
      // The raw bytes are let go before the result is looked at, so they are freed at the same
      // point whether the decoding worked or not.
      text_ = py::object();
      if (!decoded) throw py::error_already_set();
      return py::reinterpret_steal<py::str>(decoded);
    }
    // The storage is usually longer than what was written; cutting it to used_ makes the length of
    // the Python string right, without stray characters at its end.
    resize(used_);
    return py::reinterpret_steal<py::str>(text_.release());
  }

 private:
  void grow(size_t need) {
    // Doubling keeps the number of resizes small for a long script, and the floor is 1 MiB
    // (1048576). A full first block that needs 100 bytes more goes to 2097152; a first piece of
    // 3000000 bytes gets exactly 3000000, as `need` is then the largest of the three.
    size_t capacity = std::max({need, 2 * capacity_, size_t{1} << 20});
    if (!text_) {
      PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127);
      if (!made) throw py::error_already_set();
      text_ = py::reinterpret_steal<py::object>(made);
    } else {
      resize(capacity);
    }
    capacity_ = capacity;
  }
  void resize(size_t size) {
    // (the text is this object's alone and not yet hashed: it may change in place)
    PyObject* at = text_.release().ptr();
    // The call may move the block and change `at`, so text_ gives up its reference beforehand and
    // takes the new pointer afterwards. Were text_ to keep the old pointer, it would later release
    // an object that may no longer be there.
    const int failed = PyUnicode_Resize(&at, static_cast<Py_ssize_t>(size));
    text_ = py::reinterpret_steal<py::object>(at);  // (the old text where it failed)
    if (failed) throw py::error_already_set();
  }
  py::object text_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  bool ascii_ = true;
};

}  // namespace

py::list values_to(const std::vector<Value>& xs) {
  py::list out(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) PyList_SET_ITEM(out.ptr(), i, to_python(xs[i]).release().ptr());
  return out;
}

// An open side becomes None: no lower end and an upper end of 5 gives (None, 5.0).
py::object interval_to_python(const Interval& iv) {
  auto side = [](const std::optional<double>& d) -> py::object { return d ? py::object(py::float_(*d)) : py::none(); };
  return py::make_tuple(side(iv.first), side(iv.second));
}

namespace {

// What a generator reads, from the caller's tree and data or from the handle
// of a parsed model (which carries the data itself).
std::unique_ptr<ModelInput> read_model_input(py::object ast_in, py::object data_in) {
  auto input = std::make_unique<ModelInput>();
  ModelInput& in = *input;
  // One converter serves the tree and the data, and it stays with the input: node_arg() builds its
  // own converters from it, so it has to be set before any argument is converted.
  in.conv = std::make_shared<FromPython>(FromPython::for_model());
  if (is_native_model_handle(ast_in)) {
    // The compiler's tree and data, taken over natively; the Python tree is
    // made only if a caller asks for it.
    std::unique_ptr<NativeModel> parsed = take_native_model(ast_in);
    // The parsed model is emptied by these moves. ast_py stays unset on this path, which is how
    // the `ast` getter knows that it still has to make the Python tree.
    in.ast = std::move(parsed->tree);
    in.data_dict = std::move(parsed->data);
    in.rows = std::move(parsed->rows);
  } else {
    // The caller's own object is kept beside the native tree, so that reading `ast` does not have
    // to build a Python tree again.
    in.ast_py = HostObject::borrow(ast_in.ptr());
    in.ast = implication_sides::tree_with_comparisons(in.conv->convert_in_turns(ast_in));
    // None stands for no data and becomes an empty dict. The copy is shallow: adding or removing a
    // key in the caller's dict does not disturb the reading, but the values inside are still
    // shared with the caller.
    py::dict data_copy = data_in.is_none() ? py::dict() : py::reinterpret_steal<py::dict>(PyDict_Copy(data_in.ptr()));
    if (!data_copy) throw py::error_already_set();
    in.data_dict = in.conv->convert_in_turns(data_copy);
  }
  return input;
}

}  // namespace

// Converts an argument with a converter derived from the model's own, so the generator must
// already hold its model input. It is the common way in for expressions, declarations,
// environments and names passed to the methods below.
Value node_arg(Generator& g, py::handle h) {
  FromPython conv(model_input(g).conv.get());
  return conv.convert(h);
}

namespace {

using G = Generator;

// The constructor: a model tree and its data, or the handle of a parsed model.
void bind_construction(py::class_<G>& core) {
  core.def(py::init([](py::object ast, py::object data_dict, py::object logger) {
             // The tree as a map, or the handle of a parsed model (see
             // OPLCompiler()._parse_native), which carries the data itself.
             const bool handle = is_native_model_handle(ast);
             // A handle is not a dict, so the type check applies only to a plain tree. The
             // arguments are checked before the logger is made and the model read, so a wrong call
             // fails without side effects on the logging setup.
             if (!handle) check_arg(ast, "ast", PyKind::Dict);
             check_arg(data_dict, "data_dict", PyKind::Dict, /*allow_none=*/true);
             if (handle && !data_dict.is_none())
               throw py::type_error("A parsed model's handle carries its data: 'data_dict' must be None with it");
             return with_memory_context("reading the model tree", [&] {
               py::object log = instance_logger(logger);
               auto g = std::make_unique<G>(read_model_input(ast, data_dict));
               // The values fill the struct by position, not by name: a field added or moved in
               // CallerAttributes needs the same change in this list. The lists and dicts are new
               // for each generator, so two generators do not share them.
               g->caller_attributes = std::make_shared<CallerAttributes>(CallerAttributes{
                   log, py::str("results"), py::list(), py::list(), py::dict(), py::dict(), py::list(), py::list()});
               return g;
             });
           }),
           py::arg("ast"), py::arg("data_dict") = py::none(), py::arg("logger") = py::none());
}

// Attributes over the model read and the script's lines.
void bind_model_and_script_attributes(py::class_<G>& core) {
  core.def_property(
      "ast",
      [](G& g) {
        guard(g);
        ModelInput& in = model_input(g);
        // Taken from a handle: made once asked for.
        // (rows written out as the nodes they stand for; the tree and rows
        // are held here, as another thread may set a new tree meanwhile)
        if (!in.ast_py) {
          Value tree = in.ast;
          std::shared_ptr<const RowBlock> rows = in.rows;
          tree = rows ? written_rows::expanded_tree(tree, *rows) : tree;
          py::object made = to_python(tree);
          // Asked again because making the tree can let another thread in. If a tree has been set
          // meanwhile, that one is kept and the tree made here is dropped, so the newer one is not
          // overwritten.
          if (!in.ast_py) in.ast_py = HostObject::adopt(made.release().ptr());
        }
        return host_object(in.ast_py);
      },
      [](G& g, py::object v) {
        guard(g);
        // A fresh conversion: the caller may have changed the tree since it was first read.
        *model_input(g).conv = FromPython::for_model();
        model_input(g).ast_py = HostObject::borrow(v.ptr());
        model_input(g).ast = implication_sides::tree_with_comparisons(model_input(g).conv->convert(v));
        // The rows belong to the tree they came with. If they stayed, the getter could write them
        // out into a tree that has nothing to do with them.
        model_input(g).rows.reset();
        // The data goes out to Python and back so that it passes through the same new converter as
        // the tree, as it did when the model was first read.
        model_input(g).data_dict = model_input(g).conv->convert(to_python(model_input(g).data_dict));
        // The index was built from the old tree; without a new one, _find_decl and _find_decls
        // would go on answering with the old declarations.
        model_input(g).decls = DeclarationIndex(model_input(g).ast);
      });
  core.def_property(
      "data_dict",
      [](G& g) {
        guard(g);
        return to_python(model_input(g).data_dict);
      },
      [](G& g, py::object v) {
        guard(g);
        model_input(g).data_dict = FromPython(model_input(g).conv.get()).convert(v);
      });
  core.def_property(
      "scipy_code_lines",
      [](G& g) {
        guard(g);
        // Lines about the columns may still be owed from the build; they are written now, so that
        // the list the caller sees is complete.
        settle_metadata_lines(g);
        return texts_to(script_state(g).code_lines.lines);
      },
      [](G& g, py::handle v) {
        guard(g);
        // Here the owed and deferred lines are dropped instead of written, since the caller's list
        // replaces the whole buffer. A flag left standing would let a later
        // settle_metadata_lines() change the lines just set.
        script_state(g).metadata_lines_pending = false;
        forget_deferred_lines(script_state(g));
        script_state(g).code_lines.lines = texts_from(v, "scipy_code_lines");
      });
  core.def_property(
      "indent_level", [](G& g) { return script_state(g).code_lines.indent_level; },
      [](G& g, int64_t v) { script_state(g).code_lines.indent_level = v; });
}

// Attributes over the columns and rows the build writes.
void bind_column_and_row_attributes(py::class_<G>& core) {
  core.def_property(
      "var_names",
      [](G& g) {
        guard(g);
        return texts_to(column_model(g).var_names);
      },
      [](G& g, py::handle v) {
        guard(g);
        settle_metadata_lines(g);  // the lines of the build, as it left the columns
        column_model(g).var_names = texts_from(v, "var_names");
      });
  core.def_property(
      "var_indices",
      [](G& g) {
        guard(g);
        py::dict d;
        // The dict is filled in the index's own order, and Python keeps that order for whoever
        // iterates over it. The names are views without an ending zero, so the length is passed
        // along with the pointer.
        for (std::string_view k : column_model(g).var_indices->order())
          d[py::str(k.data(), k.size())] = *column_model(g).var_indices->find(k);
        return d;
      },
      [](G& g, py::dict v) {
        guard(g);
        *column_model(g).var_indices = ColumnIndex();
        for (auto [k, x] : v) {
          // pybind11's cast error does not say which argument was wrong, so it is replaced by a
          // TypeError naming the attribute and both types: {"x": 1.5} gives "'var_indices' must
          // map texts to integers, not str to float".
          try {
            column_model(g).var_indices->set(k.cast<std::string>(), x.cast<int64_t>());
          } catch (const py::cast_error&) {
            throw py::type_error(std::string("'var_indices' must map texts to integers, not ") +
                                 Py_TYPE(k.ptr())->tp_name + " to " + Py_TYPE(x.ptr())->tp_name);
          }
        }
      });
  core.def_property(
      "bounds",
      [](G& g) {
        guard(g);
        return bounds_to(column_model(g).bounds);
      },
      [](G& g, py::handle v) {
        guard(g);
        settle_metadata_lines(g);
        column_model(g).bounds = bounds_from(v);
      });
  core.def_property(
      "c",
      [](G& g) {
        guard(g);
        return floats_to(column_model(g).c);
      },
      [](G& g, py::handle v) {
        guard(g);
        settle_metadata_lines(g);
        column_model(g).c = list_arg<double>(v, "c", "numbers");
      });
  // The generator's own rows: an entry written through a row read here changes them.
  core.def_property(
      "A_eq",
      [](py::object self) {
        // The getter takes the Python object, not just the native generator, because the view
        // reaches into the generator's rows and needs its owner at hand.
        G& g = self.cast<G&>();
        guard(g);
        // The view lets the caller change rows, so the deferred script lines are detached from the
        // rows before it is handed out, even though this is only a read. The A_ub getter does the
        // same; b_eq and b_ub return new lists and detach only when they are set.
        detach_deferred_rows(script_state(g), row_model(g));
        return sparse_rows_view(self, row_model(g).A_eq);
      },
      [](G& g, py::handle v) {
        guard(g);
        detach_deferred_rows(script_state(g), row_model(g));
        row_model(g).A_eq = sparse_rows_from_python(v);
      });
  core.def_property(
      "A_ub",
      [](py::object self) {
        G& g = self.cast<G&>();
        guard(g);
        detach_deferred_rows(script_state(g), row_model(g));
        return sparse_rows_view(self, row_model(g).A_ub);
      },
      [](G& g, py::handle v) {
        guard(g);
        detach_deferred_rows(script_state(g), row_model(g));
        row_model(g).A_ub = sparse_rows_from_python(v);
      });
  core.def_property(
      "b_eq",
      [](G& g) {
        guard(g);
        return values_to(row_model(g).b_eq);
      },
      [](G& g, py::handle v) {
        guard(g);
        detach_deferred_rows(script_state(g), row_model(g));
        row_model(g).b_eq = values_from(v);
      });
  core.def_property(
      "b_ub",
      [](G& g) {
        guard(g);
        return values_to(row_model(g).b_ub);
      },
      [](G& g, py::handle v) {
        guard(g);
        detach_deferred_rows(script_state(g), row_model(g));
        row_model(g).b_ub = values_from(v);
      });
  core.def_property(
      "_comparison_truth_cache",
      [](G& g) {
        guard(g);
        return to_python(memo_tables(g).comparison_truth_cache);
      },
      [](G& g, py::object v) {
        guard(g);
        memo_tables(g).comparison_truth_cache = FromPython(model_input(g).conv.get()).convert(v);
      });
}

// Attributes over the build's caches, and those the caller keeps on the generator.
void bind_cache_and_caller_attributes(py::class_<G>& core) {
  core.def_property(
      "_bool_subtree_cache",
      [](G& g) {
        guard(g);
        return to_python(memo_tables(g).bool_subtree_cache);
      },
      [](G& g, py::object v) {
        guard(g);
        memo_tables(g).bool_subtree_cache = FromPython(model_input(g).conv.get()).convert(v);
      });
  core.def_property(
      "obj_const_offset", [](G& g) { return column_model(g).obj_const_offset; },
      [](G& g, double v) { column_model(g).obj_const_offset = v; });
  core.def_property_readonly("integrality_tolerance", [](G& g) { return row_model(g).integrality_tolerance; });
// The one name serves as the Python attribute and as the field of CallerAttributes, so the two
// must match. The getter returns the stored object itself, not a copy: an append to `lower_bounds`
// from Python stays in the generator, unlike one to `bounds`.
#define TARVO_PLAIN_ATTR(name)                               \
  core.def_property(                                         \
      #name, [](G& g) { return g.caller_attributes->name; }, \
      [](G& g, py::object v) { g.caller_attributes->name = std::move(v); })
  TARVO_PLAIN_ATTR(logger);
  TARVO_PLAIN_ATTR(results_varname);
  TARVO_PLAIN_ATTR(lower_bounds);
  TARVO_PLAIN_ATTR(upper_bounds);
  TARVO_PLAIN_ATTR(var_index_map);
  TARVO_PLAIN_ATTR(var_index_tuple_map);
  TARVO_PLAIN_ATTR(var_bounds);
  TARVO_PLAIN_ATTR(var_integrality);
#undef TARVO_PLAIN_ATTR
}

// Attributes that appear during a build: absent (hasattr false) until then.
void bind_build_attributes(py::class_<G>& core) {
  // The field functions return `auto&` on purpose: def_optional() assigns through the result, and
  // with a plain `auto` the setter would fill a copy and the attribute would stay absent.
  def_optional(
      core, "integrality", [](G& g) -> auto& { return column_model(g).integrality; },
      [](const std::vector<int64_t>& v) { return py::cast(v); },
      [](G& g, py::handle v) {
        // The lines still owed describe the columns as the build left them, so they are written
        // before the new values take their place, as for `var_names`, `bounds` and `c`.
        settle_metadata_lines(g);
        return list_arg<int64_t>(v, "integrality", "integers");
      });
  // _handle_tuple_type_declaration adds to this map and does not create it, so it has to be set,
  // if only to an empty dict, before that method is called on its own.
  def_optional(
      core, "tuple_types", [](G& g) -> auto& { return model_input(g).tuple_types; },
      [](const Value& v) { return to_python(v); },
      [](G& g, py::object v) { return FromPython(model_input(g).conv.get()).convert(v); });
  def_optional(
      core, "_allow_symbolic_bool", [](G& g) -> auto& { return build_mode(g).allow_symbolic_bool; },
      [](bool v) { return py::bool_(v); }, [](G&, py::object v) { return truth_arg(v.ptr()); });
  def_optional(
      core, "_collected_lbs", [](G& g) -> auto& { return column_model(g).collected_lbs; },
      [](const Value& v) { return to_python(v); },
      [](G& g, py::object v) { return FromPython(model_input(g).conv.get()).convert(v); });
  def_optional(
      core, "_collected_ubs", [](G& g) -> auto& { return column_model(g).collected_ubs; },
      [](const Value& v) { return to_python(v); },
      [](G& g, py::object v) { return FromPython(model_input(g).conv.get()).convert(v); });
  def_optional(
      core, "aux_created", [](G& g) -> auto& { return column_model(g).aux_created; },
      [](const std::vector<std::string>& v) { return texts_to(v); },
      [](G&, py::handle v) { return texts_from(v, "aux_created"); });
  def_optional(
      core, "_impl_counter", [](G& g) -> auto& { return row_model(g).impl_counter; },
      [](int64_t v) { return py::int_(v); }, [](G&, int64_t v) { return v; });
}

// The script's line buffer and the evaluation bridge.
void bind_line_buffer(py::class_<G>& core) {
  core.def("_indent", [](py::object self) {
    G& g = enter(self);
    settle_metadata_lines(g);
    return script_state(g).code_lines.indent();
  });
  core.def(
      "_add_code_line",
      [](py::object self, py::object line) {
        check_arg(line, "line", PyKind::Str);
        G& g = enter(self);
        // Owed lines go in first, so the new line lands after them, in the order in which the
        // script was built.
        settle_metadata_lines(g);
        add_code_line(script_state(g), line.cast<std::string>());
      },
      py::arg("line"));
  core.def(
      "_eval_expr",
      [](py::object self, py::object expr, py::object env) {
        G& g = enter(self);
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        return linear_form_to_python(eval_expr(g, node_arg(g, expr), node_arg(g, env)));
      },
      py::arg("expr"), py::arg("env") = py::none());
  core.def(
      "_eval_index_expr",
      [](py::object self, py::object dim_expr, py::object env) {
        G& g = enter(self);
        check_arg(dim_expr, "dim_expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Value v = eval_index_expr(g, node_arg(g, dim_expr), node_arg(g, env));
        // The empty dict fills the first place of the (node, value) pair that
        // python_index_evaluator() unpacks. This method can therefore be passed back as
        // `eval_index_expr`, where only the second item is read.
        return py::make_tuple(py::dict(), to_python(v));
      },
      py::arg("dim_expr"), py::arg("env"));
}

// The script's text handed to `write` in pieces as it is made, the
// generator giving its model up as it goes.
template <class ResultName>
void write_script_once(G& g, ResultName& result_name, std::function<void(std::string_view)> write) {
  // The order matters: the constructor's data goes first, the lines are made while the writer is
  // there to take them, and the model is given up only after generate_code() no longer needs it.
  // No second build can follow on this generator.
  forget_constructor_data(g);
  ScriptWriter out(std::move(write));
  generate_code(g, result_name, true, &out);
  give_up_model(g, true);
  std::vector<std::string>& rest = script_state(g).code_lines.lines;  // the lines that follow
  for (std::string& line : rest) {
    out.add(line);
    // Swapping with an empty string frees the line's storage at once, where clear() could keep it.
    // So the memory of the lines shrinks while the written text grows, instead of both being held
    // in full.
    std::string().swap(line);
  }
  rest = std::vector<std::string>();
  out.finish();
}

// The script's text, the generator keeping its model or giving it up.
py::str script_text(py::object self, bool give_up) {
  return with_memory_context("writing the script", [&] {
    return bind::with_fault_place([&] {
      G& g = enter(self);
      // A function and not a finished text, so that str() runs on the caller's `results_varname`
      // only when generate_code() asks for it; the attribute may be an object of another type.
      auto result_name = [&] { return std::string(py::str(g.caller_attributes->results_varname)); };
      // Noted before the build, which may attach an evaluator. Passing the earlier state on lets
      // drop_evaluator_attached() tell one attached by this call from one that was there before.
      const bool had_evaluator = g.has_evaluator;
      if (!give_up) {
        generate_code(g, result_name, false);
        // The lines are joined and not moved, so the generator still has them afterwards for
        // `scipy_code_lines` or a further call.
        py::str text = joined_text(script_state(g).code_lines.lines);
        drop_evaluator_attached(g, had_evaluator);
        return text;
      }
      // Given up, the lines are written as the file's are, the parts of
      // the model going as their lines are made, into the text itself.
      GrowingText text;
      write_script_once(g, result_name, [&](std::string_view piece) { text.write(piece); });
      drop_evaluator_attached(g, had_evaluator);
      return text.finish();
    });
  });
}

// The build's passes, the problem and the script.
void bind_pipeline_and_script(py::class_<G>& core) {
  // `arrays` can be given only by keyword, so a call reads build_problem(arrays=True) and a bare
  // True in its place is refused.
  core.def(
      "build_problem",
      [](py::object self, bool arrays) {
        return with_memory_context("building the problem", [&] {
          return bind::with_fault_place([&] { return build_problem(enter(self), arrays); });
        });
      },
      py::kw_only(), py::arg("arrays") = false);
  // The paths from a file, which want only the problem or the script: the
  // generator gives its model up once built, so that the tree, the data and
  // the build's tables are not held beside what is made of them.
  core.def(
      "_build_problem_once",
      [](py::object self) {
        return with_memory_context("building the problem", [&] {
          return bind::with_fault_place([&] { return build_problem(enter(self), true, true); });
        });
      },
      "build_problem(arrays=True), the generator giving its model up before the problem is made: no build "
      "follows.");
  core.def("generate_code", [](py::object self) { return script_text(self, false); });
  core.def(
      "_generate_code_once", [](py::object self) { return script_text(self, true); },
      "generate_code(), the generator giving its model up once the lines are written: no build follows.");
  core.def(
      "_write_code_once",
      [](py::object self, py::object path) {
        with_memory_context("writing the script", [&] {
          // Opened before the generator starts its work, and outside with_fault_place(), so a path
          // that cannot be used fails before the model is given up and is not reported as a fault
          // at a place in the model.
          bind::WholeFile file(path);
          bind::with_fault_place([&] {
            G& g = enter(self);
            auto result_name = [&] { return std::string(py::str(g.caller_attributes->results_varname)); };
            const bool had_evaluator = g.has_evaluator;
            write_script_once(g, result_name, [&](std::string_view piece) { file.write(piece); });
            drop_evaluator_attached(g, had_evaluator);
          });
          // Reached only when the whole script has been written; an exception on the way skips it,
          // and this is what keeps a half-written script from taking the place of the old file.
          file.finish();
        });
      },
      py::arg("path"),
      "Writes the text _generate_code_once() gives into the file at `path` (UTF-8) as it is made, never holding "
      "it whole; the file holds the whole script or, on failure, what it held before.");
  core.def("_apply_top_level_binary_assignments",
           [](py::object self) { apply_top_level_binary_assignments(enter(self)); });
  core.def("_reconcile_problem_metadata",
           [](py::object self) { reconcile_problem_metadata(column_model(enter(self))); });
  core.def("_refresh_problem_metadata_code_lines", [](py::object self) {
    G& g = enter(self);
    // Marks the generator as busy until the lambda ends, also when one of the steps below throws.
    G::Busy busy(g);
    write_deferred_lines(column_model(g), row_model(g), script_state(g));
    // The refresh on the next line does the work that the flag stands for, so it is cleared here;
    // otherwise the next read of the lines would do that work a second time.
    script_state(g).metadata_lines_pending = false;
    refresh_problem_metadata_code_lines(column_model(g), script_state(g));
  });
  core.def("_snapshot_linear_problem", [](py::object self) { return snapshot_linear_problem(enter(self)); });
  core.def("_build_variables", [](py::object self) { build_variables(enter(self)); });
  core.def("_build_objective", [](py::object self) { build_objective(enter(self)); });
  core.def("_build_constraints", [](py::object self) { build_constraints(enter(self)); });
  core.def(
      "_finalize_constraint_state",
      [](py::object self, py::object state) { finalize_constraint_state(enter(self), *build_state_of(state)); },
      py::arg("state"));
}

// Columns and their names.
void bind_column_and_name_operations(py::class_<G>& core) {
  core.def(
      "_ensure_aux_binary",
      [](py::object self, py::object base_name) {
        check_arg(base_name, "base_name", PyKind::Str);
        return ensure_aux_binary(enter(self), base_name.cast<std::string>());
      },
      py::arg("base_name"));
  core.def(
      "_multi_indexed_var_name",
      [](py::object self, py::object expr, py::object env, py::object eval_index_expr) {
        G& g = enter(self);
        std::optional<IndexEvaluator> fn;
        // With None no evaluator is made and a null pointer goes down, which leaves the indices to
        // the native evaluation. A given callable is wrapped, and the wrapper lives in `fn` until
        // the name has been made.
        if (!eval_index_expr.is_none()) fn = python_index_evaluator(g, eval_index_expr);
        py::object r =
            to_python(multi_indexed_var_name_value(g, node_arg(g, expr), node_arg(g, env), fn ? &*fn : nullptr));
        check_result(r, PyKind::Str);
        return r;
      },
      py::arg("expr"), py::arg("env"), py::arg("eval_index_expr") = py::none());
  core.def(
      "_is_tuple_indexed",
      [](py::object self, py::object decl) {
        G& g = enter(self);
        return is_tuple_indexed(model_input(g), node_arg(g, decl));
      },
      py::arg("decl"));
  core.def(
      "_is_number_literal_index",
      [](py::object, py::object dim) {
        // The order of the tests matters: the lookup of "type" is reached only for a dict that has
        // the key, so a number, None or an empty dict gives False instead of an error. The
        // comparison is Python's ==.
        return PyDict_Check(dim.ptr()) && py::dict(dim).contains("type") &&
               py::object(dim["type"]).equal(py::str(std::string(node_kind::kNumberLiteralIndex)));
      },
      py::arg("dim"));
  core.def(
      "_is_field_access_index",
      [](py::object, py::object dim) {
        return PyDict_Check(dim.ptr()) && py::dict(dim).contains("type") &&
               py::object(dim["type"]).equal(py::str(std::string(node_kind::kFieldAccessIndex)));
      },
      py::arg("dim"));
  core.def(
      "_extract_field_access_index",
      [](py::object self, py::object dim, py::object env) {
        G& g = enter(self);
        return to_python(extract_field_access_index(g, node_arg(g, dim), node_arg(g, env)));
      },
      py::arg("dim"), py::arg("env"));
  core.def(
      "_extract_tuple_index",
      [](py::object self, py::object dim, py::object env) {
        G& g = enter(self);
        return to_python(extract_tuple_index(g, node_arg(g, dim), node_arg(g, env)));
      },
      py::arg("dim"), py::arg("env"));
  core.def(
      "_extract_normal_index",
      [](py::object self, py::object dim, py::object env) {
        G& g = enter(self);
        return to_python(extract_normal_index(g, node_arg(g, dim), node_arg(g, env)));
      },
      py::arg("dim"), py::arg("env"));
  core.def("_normalize_index_for_varname", [](py::object, py::object idx) { return idx; }, py::arg("idx"));
  core.def(
      "_format_varname",
      [](py::object self, py::object base, py::object indices, py::object is_tuple_indexed) {
        G& g = enter(self);
        // `base` goes through str(), so 3 is taken as "3", and the last argument counts by its
        // truth value, so 1 or a non-empty list means True.
        return format_varname(py::str(base), node_arg(g, indices), truth_arg(is_tuple_indexed.ptr()));
      },
      py::arg("base"), py::arg("indices"), py::arg("is_tuple_indexed"));
}

// Declarations, looked up.
void bind_declaration_lookups(py::class_<G>& core) {
  core.def(
      "_find_decl",
      [](py::object self, py::object name, py::object decl_type) -> py::object {
        G& g = enter(self);
        Value t = node_arg(g, decl_type);
        const Value* d = model_input(g).decls.find(node_arg(g, name), &t);
        // The index answers with a pointer to its own entry, or null when nothing matches. The
        // entry is converted before returning, so no Python object depends on the index staying in
        // place.
        return d ? to_python(*d) : py::none();
      },
      py::arg("name"), py::arg("decl_type") = py::none());
  core.def(
      "_find_decls",
      [](py::object self, py::object name, py::object decl_type) {
        check_arg(name, "name", PyKind::Str);
        check_arg(decl_type, "decl_type", PyKind::Str, /*allow_none=*/true);
        G& g = enter(self);
        Value t = node_arg(g, decl_type);
        py::list out;
        for (const Value& d : model_input(g).decls.find_all(node_arg(g, name), &t)) out.append(to_python(d));
        return out;
      },
      py::arg("name"), py::arg("decl_type") = py::none());
  core.def(
      "_infer_var_bounds",
      [](py::object self, py::object vname) {
        G& g = enter(self);
        auto [lo, hi] = infer_var_bounds(column_model(g), node_arg(g, vname));
        return py::make_tuple(to_python(lo), to_python(hi));
      },
      py::arg("vname"));
}

// Rows appended to a build state.
void bind_sparse_row_operations(py::class_<G>& core) {
  core.def(
      "_append_sparse_row",
      [](py::object self, py::object state, py::object row, py::object rhs, py::object sense) {
        // The whole row is read into `dense` before the state is touched, so an item that is not a
        // number leaves the state without a partial row.
        auto st = build_state_of(state);
        check_arg(row, "row", PyKind::List);
        double r = float_arg(rhs, "rhs");
        check_arg(sense, "sense", PyKind::Str);
        std::vector<double> dense;
        dense.reserve(py::len(row));
        for (py::handle x : row) dense.push_back(float_arg(x, "row"));
        // Called for its check alone: the row goes to the build state, and nothing is read from
        // the generator.
        enter(self);
        append_sparse_row(*st, dense, r, sense.cast<std::string>());
      },
      py::arg("state"), py::arg("row"), py::arg("rhs"), py::kw_only(), py::arg("sense"));
  core.def(
      "_append_sparse_coef_row",
      [](py::object self, py::object state, py::object coef_by_var, py::object rhs, py::object sense) {
        auto st = build_state_of(state);
        check_arg(coef_by_var, "coef_by_var", PyKind::Dict);
        double r = float_arg(rhs, "rhs");
        check_arg(sense, "sense", PyKind::Str);
        G& g = enter(self);
        // Here the generator's columns are needed, since the coefficients come by variable name
        // and have to be placed by column. The dict holds plain names and numbers, so a converter
        // of its own is used and not the model's.
        append_sparse_coef_row(column_model(g), *st, FromPython().convert(coef_by_var), r, sense.cast<std::string>());
      },
      py::arg("state"), py::arg("coef_by_var"), py::arg("rhs"), py::kw_only(), py::arg("sense"));
}

// Variable and tuple type declarations.
void bind_variable_declarations(py::class_<G>& core) {
  core.def(
      "_handle_scalar_variable_declaration",
      [](py::object self, py::object decl, py::object names, py::object bounds, py::object integ) {
        G& g = enter(self);
        // The handler appends to the native copies n, b and i, and with_caller_lists() carries the
        // additions back to the three Python lists, also when the handler fails halfway.
        with_caller_lists(g, decl, names, bounds, integ, [&](const Value& d, auto& n, auto& b, auto& i) {
          handle_scalar_variable_declaration(g, d, n, b, i);
        });
      },
      py::arg("decl"), py::arg("var_names"), py::arg("bounds"), py::arg("integrality"));
  core.def(
      "_handle_indexed_variable_declaration",
      [](py::object self, py::object decl, py::object names, py::object bounds, py::object integ) {
        G& g = enter(self);
        with_caller_lists(g, decl, names, bounds, integ, [&](const Value& d, auto& n, auto& b, auto& i) {
          handle_indexed_variable_declaration(g, d, n, b, i);
        });
      },
      py::arg("decl"), py::arg("var_names"), py::arg("bounds"), py::arg("integrality"));
  core.def(
      "_handle_tuple_type_declaration",
      [](py::object self, py::object decl) {
        G& g = enter(self);
        Value d = node_arg(g, decl);
        // The same AttributeError as reading `tuple_types` gives while it is unset; without the
        // test the next line would reach into an empty optional.
        if (!model_input(g).tuple_types) bind::raise_no_attribute(kPublicName, "tuple_types");
        model_input(g).tuple_types->map().set(d.at("name"), d.at("fields"));
      },
      py::arg("decl"));
  // Accepts both arguments, changes nothing and returns None.
  core.def(
      "_handle_set_of_tuples_declaration", [](py::object, py::object, py::object) {}, py::arg("decl"),
      py::arg("data_dict"));
}

// The errors the Python side raises, made as the native side makes them.
void bind_error_builders(py::class_<G>& core) {
  core.def(
      "_not_found_error",
      [](py::object, py::object what, py::object name) {
        // The exception is returned, not raised; raising it is left to the caller. Its wording
        // comes from the native error's what(), so both sides give the same message for the same
        // mistake.
        return bind::make_semantic_error(not_found_error(py::str(what), py::str(name)).what());
      },
      py::arg("what"), py::arg("name"));
  core.def(
      "_unsupported_type_error",
      [](py::object, py::object context, py::object typ) {
        return bind::make_semantic_error(unsupported_type_error(py::str(context), py::str(typ)).what());
      },
      py::arg("context"), py::arg("typ"));
  core.def(
      "_unsupported_operator_error",
      [](py::object, py::object context, py::object op) {
        return bind::make_semantic_error(unsupported_operator_error(py::str(context), py::str(op)).what());
      },
      py::arg("context"), py::arg("op"));
}

}  // namespace

// Must run once for the module: the native class is registered first, the bind functions then add
// their methods to it, and the public class is made last because it takes the finished core as a
// base, together with `base_cls`. An operation added to `core` is thereby inherited by the public
// class.
void bind_generator(py::module_& m, py::object base_cls) {
  py::class_<G> core(m, "_SciPyCSCGeneratorCore", "Native state and operations of SciPyCSCCodeGenerator.");
  bind_construction(core);
  bind_model_and_script_attributes(core);
  bind_column_and_row_attributes(core);
  bind_cache_and_caller_attributes(core);
  bind_build_attributes(core);
  bind_line_buffer(core);
  bind_pipeline_and_script(core);
  bind_column_and_name_operations(core);
  bind_declaration_lookups(core);
  bind_sparse_row_operations(core);
  bind_variable_declarations(core);
  bind_error_builders(core);

  bind_linear_operations(core);
  bind_lookup_operations(core);
  bind_reify_operations(core);
  bind_constraint_operations(core);
  bind_declaration_operations(core);
  bind_data_operations(core);

  // The public class: the native core together with the abstract base.
  bind::PublicClass(m, kPublicName,
                    "SciPy back end: builds a linear or mixed-integer problem from a model tree and data, "
                    "and emits a script that solves it with SciPy's HiGHS-based linprog.",
                    py::make_tuple(core, base_cls));
}

}  // namespace tarvo::scipy
