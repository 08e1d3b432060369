// Python face of the expression emitters, and the operations of forms that
// this back end does not write yet (each raises NotImplementedError).
#include "common/argcheck.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

template <class F>
void def_expr(Core& core, const char* name, F f) {
  core.def(
      name,
      [f](py::object self, py::object node, py::object iters, py::object symbolic) {
        Generator& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        bool s = truth_arg(symbolic);
        return guarded([&] { return f(g, n, it, s); });
      },
      py::arg("expr_node"), py::arg("current_iterators"), py::arg("symbolic"));
}

void def_pending(Core& core, const char* name) {
  core.def(name, [name](py::object self, py::args, py::kwargs) {
    enter(self);
    not_built_yet(name);
  });
}

}  // namespace

void bind_expression_operations(Core& core) {
  core.def(
      "_traverse_expression",
      [](py::object self, py::object node, py::object iters, py::object symbolic) {
        Generator& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        bool s = truth_arg(symbolic);
        return guarded([&] { return g.traverse_expression(n, it, s); });
      },
      py::arg("expr_node"), py::arg("current_iterators"), py::arg("symbolic") = false);
  using G = Generator;
  def_expr(core, "_expr_number", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_number(n, it, s); });
  def_expr(core, "_expr_name", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_name(n, it, s); });
  def_expr(core, "_expr_binop", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_binop(n, it, s); });
  def_expr(core, "_expr_indexed_name",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_indexed_name(n, it, s); });
  def_expr(core, "_expr_uminus", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_uminus(n, it, s); });
  def_expr(core, "_expr_parenthesized_expression",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_parenthesized_expression(n, it, s); });
  def_expr(core, "_expr_string_literal",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_string_literal(n, it, s); });
  def_expr(core, "_expr_boolean_literal",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_boolean_literal(n, it, s); });
  def_expr(core, "_expr_sum", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_sum(n, it, s); });
  def_expr(core, "_expr_field_access",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_field_access(n, it, s); });
  def_expr(core, "_expr_minl",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_minmax(n, it, s, true); });
  def_expr(core, "_expr_maxl",
           [](G& g, const Value& n, const Value& it, bool s) { return g.expr_minmax(n, it, s, false); });
  def_expr(core, "_expr_funcall", [](G& g, const Value& n, const Value& it, bool s) { return g.expr_funcall(n, it, s); });
  def_expr(core, "_expr_not", [](G& g, const Value& n, const Value& it, bool) {
    return "not (" + g.traverse_expression(n.at("value"), it) + ")";
  });
  def_expr(core, "_expr_and", [](G& g, const Value& n, const Value& it, bool) {
    std::string l = g.traverse_expression(n.at("left"), it);
    return "((" + l + ") and (" + g.traverse_expression(n.at("right"), it) + "))";
  });
  def_expr(core, "_expr_or", [](G& g, const Value& n, const Value& it, bool) {
    std::string l = g.traverse_expression(n.at("left"), it);
    return "((" + l + ") or (" + g.traverse_expression(n.at("right"), it) + "))";
  });

  for (const char* name :
       {"_expr_conditional", "_var_bounds_safe", "_linear_bounds_safe", "_constraint_implication_constraint",
        "_comparison_sum_accessors", "_format_scope_key_expr", "_active_scope_iterators", "_comparison_expr_accessor",
        "_is_boolean_expr_node", "_new_boolean_aux", "_boolean_expr_to_binary_expr", "_reify_scoped_comparison",
        "_emit_reify_comparison"})
    def_pending(core, name);
}

}  // namespace tarvo::gurobi
