// Python face of range-bound evaluation, expression text and the
// decision-variable declarations.
#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/scipy/expression_text.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "model/range_bounds.hpp"
#include "backends/scipy/state/model_reads.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

// Lets Python evaluate range bounds and turn expression nodes into text, with the generator behind
// `self` supplying the model data, declarations or input. Where an argument must be a dict, that
// is checked before the generator is entered. Nodes are then converted through the generator,
// passed to the native function, and the result is converted back.
void bind_declaration_operations(py::class_<Generator>& core) {
  core.def(
      "_eval_bound",
      [](py::object self, py::object expr) {
        Generator& g = enter(self);
        // There is no dict check on `expr`, and the result may be any value to_python can give,
        // whereas the dynamic form returns an int.
        return to_python(range_bound(node_arg(g, expr), model_data(g)));
      },
      py::arg("expr"));
  core.def(
      "_eval_bound_dynamic",
      [](py::object self, py::object expr, py::object env) {
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = enter(self);
        return py::int_(range_bound_dynamic(node_arg(g, expr), node_arg(g, env), model_data(g), model_decls(g)));
      },
      py::arg("expr"), py::arg("env"));
  core.def(
      "_emit_python_expr",
      [](py::object self, py::object expr, py::object env) {
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        Generator& g = enter(self);
        py::object r = to_python(emit_python_expr_value(model_input(g), node_arg(g, expr), node_arg(g, env)));
        // The emitter returns a general value, not a string, so the result is checked before
        // Python receives it.
        check_result(r, PyKind::Str);
        return r;
      },
      py::arg("expr"), py::arg("env") = py::none());
  core.def(
      "_traverse_expression",
      [](py::object self, py::object expr) {
        check_arg(expr, "expr", PyKind::Dict);
        Generator& g = enter(self);
        return to_python(Value::str(traverse_expression(model_input(g), node_arg(g, expr))));
      },
      py::arg("expr"));
  core.def(
      "_emit_symbolic_expr",
      [](py::object self, py::object expr) {
        check_arg(expr, "expr", PyKind::Dict);
        Generator& g = enter(self);
        py::object r = to_python(Value::str(emit_symbolic_expr(model_input(g), node_arg(g, expr))));
        check_result(r, PyKind::Str);
        return r;
      },
      py::arg("expr"));
}

}  // namespace tarvo::scipy
