// Python face of comparison and boolean reification: keys, comparison truth
// columns, boolean atoms and node tests, boolean expression columns.
#include "common/python/pyconvert.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "backends/scipy/constraints/comparison_truth.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

using G = Generator;

// The native context behind a _ConstraintBuildContext. A memo map that is the
// generator's own table (the Python object Python reads from the generator)
// is replaced by that table, so that native and Python views stay one map.
BuildContext& context_of(G& g, py::handle obj) {
  // Tested before the cast so that a wrong argument raises a TypeError that names its Python type:
  // a dict passed as ctx ends the message with "got dict".
  if (!py::isinstance<BuildContext>(obj))
    throw py::type_error(std::string("Argument 'ctx' has incorrect type (expected _ConstraintBuildContext, got ") +
                         Py_TYPE(obj.ptr())->tp_name + ")");
  BuildContext& ctx = obj.cast<BuildContext&>();
  // A field is swapped only when the Python object it was read from is the very object the
  // generator's own table shows to Python; equal contents are not enough. A field that is no map,
  // or already is that table, is left alone, and so is a map from some other dict, whose entries
  // then stay apart from the generator's.
  auto adopt = [](Value& field, Value& own) {
    if (!field.is_map() || field.identity() == own.identity()) return;
    if (field.map().origin && field.map().origin.get() == to_python(own).ptr()) field = own;
  };
  // Both swaps write to the context itself, not to a copy, so a later call with the same ctx finds
  // the identities equal and returns at the first test.
  adopt(ctx.comparison_truth_cache, memo_tables(g).comparison_truth_cache);
  adopt(ctx.subtree_var_cache, memo_tables(g).bool_subtree_cache);
  return ctx;
}

}  // namespace

// The instance methods call enter(self) first, because the argument conversions and the passes all
// need the generator it returns. The two static tests have no generator and convert their node
// with a fresh FromPython.
void bind_reify_operations(py::class_<Generator>& core) {
  core.def(
      "_comparison_key",
      [](py::object self, py::object node, py::object env) {
        G& g = enter(self);
        return to_python(comparison_key(g, node_arg(g, node), node_arg(g, env)));
      },
      py::arg("node"), py::arg("env"));
  core.def(
      "_comparison_truth_var",
      [](py::object self, py::object node, py::object env, py::object ctx) {
        G& g = enter(self);
        // Checked before node and env are converted, so a wrong ctx raises before any other work.
        // The reference stays valid through the call because the ctx parameter holds the Python
        // object.
        BuildContext& c = context_of(g, ctx);
        return comparison_truth_var(g, node_arg(g, node), node_arg(g, env), c);
      },
      py::arg("node"), py::arg("env"), py::arg("ctx"));
  core.def(
      "_bool_struct_key",
      [](py::object self, py::object node, py::object env) {
        G& g = enter(self);
        return to_python(bool_struct_key(g, node_arg(g, node), node_arg(g, env)));
      },
      py::arg("node"), py::arg("env"));
  core.def("_new_bool_aux_var", [](py::object self) {
    G& g = enter(self);
    return new_bool_aux_var(model_input(g), column_model(g));
  });
  core.def(
      "_atomic_bool_var",
      [](py::object self, py::object node, py::object env) {
        G& g = enter(self);
        auto [name, polarity] = atomic_bool_var(g, node_arg(g, node), node_arg(g, env));
        return py::make_tuple(to_python(name), py::int_(polarity));
      },
      py::arg("node"), py::arg("env"));
  core.def_static(
      "_is_bool_var_node", [](py::object node) { return is_bool_var_node(FromPython().convert(node)); },
      py::arg("node"));
  core.def_static(
      "_is_bool_composite_node",
      [](py::object node, py::object include_not) {
        // The argument is a plain object, so Python truth decides: 1 counts as true, an empty list
        // as false. A result of -1 means that the object's own truth test raised, and that error
        // is passed on.
        int flag = PyObject_IsTrue(include_not.ptr());
        if (flag < 0) throw py::error_already_set();
        return is_bool_composite_node(FromPython().convert(node), flag == 1);
      },
      py::arg("node"), py::kw_only(), py::arg("include_not") = false);
  core.def(
      "_extract_bool_var_equality",
      [](py::object self, py::object node) -> py::object {
        G& g = enter(self);
        auto pair = extract_bool_var_equality(node_arg(g, node));
        // None tells the caller that the node is no such equality; otherwise both halves come back
        // as a tuple.
        if (!pair) return py::none();
        return py::make_tuple(to_python(pair->first), to_python(pair->second));
      },
      py::arg("node"));
  core.def(
      "_bool_expr_var",
      [](py::object self, py::object node, py::object env, py::object ctx) {
        G& g = enter(self);
        // As for _comparison_truth_var, the context comes first, so that the memo tables are
        // shared before the expression is walked.
        BuildContext& c = context_of(g, ctx);
        return bool_expr_var(g, node_arg(g, node), node_arg(g, env), c);
      },
      py::arg("node"), py::arg("env"), py::arg("ctx"));
}

}  // namespace tarvo::scipy
