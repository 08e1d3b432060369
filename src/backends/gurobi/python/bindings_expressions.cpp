// Python face of the expression emitters.
#include "common/python/argcheck.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

// Registers one expression emitter. `f` is a template parameter, so each lambda below gets a
// binding of its own, and whatever type it returns is what pybind11 converts for Python. `f` is
// stored by copy and must be callable as f(g, node, iterators, symbolic).
template <class F>
void def_expr(Core& core, const char* name, F f) {
  core.def(
      name,
      [f](py::object self, py::object node, py::object iters, py::object symbolic) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        // Read before `guarded` starts, like the two conversions above. The parameter is a plain
        // object because pybind11's bool caster would refuse some values that Python can test for
        // truth, such as a str.
        bool s = truth_arg(symbolic);
        return guarded([&] { return f(g, n, it, s); });
      },
      py::arg("expr_node"), py::arg("current_iterators"), py::arg("symbolic"));
}

}  // namespace

void bind_expression_operations(Core& core) {
  // Written out instead of going through def_expr because `symbolic` is optional here and defaults
  // to False. The emitters registered below have no default, so their callers must always pass it.
  core.def(
      "_traverse_expression",
      [](py::object self, py::object node, py::object iters, py::object symbolic) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        bool s = truth_arg(symbolic);
        return guarded([&] { return traverse_expression(g, n, it, s); });
      },
      py::arg("expr_node"), py::arg("current_iterators"), py::arg("symbolic") = false);
  using G = GeneratorObject;
  // Each lambda restates the argument list def_expr calls with, which leaves room to add a fixed
  // argument for emitters that serve two names.
  def_expr(core, "_expr_number",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_number(g, n, it, s); });
  def_expr(core, "_expr_name", [](G& g, const Value& n, const Value& it, bool s) { return expr_name(g, n, it, s); });
  def_expr(core, "_expr_binop", [](G& g, const Value& n, const Value& it, bool s) { return expr_binop(g, n, it, s); });
  def_expr(core, "_expr_indexed_name",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_indexed_name(g, n, it, s); });
  def_expr(core, "_expr_uminus",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_uminus(g, n, it, s); });
  def_expr(core, "_expr_parenthesized_expression",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_parenthesized_expression(g, n, it, s); });
  def_expr(core, "_expr_string_literal",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_string_literal(g, n, it, s); });
  def_expr(core, "_expr_boolean_literal",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_boolean_literal(g, n, it, s); });
  def_expr(core, "_expr_sum", [](G& g, const Value& n, const Value& it, bool s) { return expr_sum(g, n, it, s); });
  def_expr(core, "_expr_field_access",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_field_access(g, n, it, s); });
  // Minimum and maximum share one emitter, told apart by the last argument: true for _expr_minl,
  // false for _expr_maxl. Swapping the flags would still compile and would exchange the two.
  def_expr(core, "_expr_minl",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_minmax(g, n, it, s, true); });
  def_expr(core, "_expr_maxl",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_minmax(g, n, it, s, false); });
  def_expr(core, "_expr_funcall",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_funcall(g, n, it, s); });
  def_expr(core, "_expr_not", [](G& g, const Value& n, const Value& it, bool s) { return expr_not(g, n, it, s); });
  // The same arrangement as for minl and maxl: true selects the conjunction and false the
  // disjunction.
  def_expr(core, "_expr_and",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_and_or(g, n, it, s, true); });
  def_expr(core, "_expr_or",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_and_or(g, n, it, s, false); });
  def_expr(core, "_expr_conditional",
           [](G& g, const Value& n, const Value& it, bool s) { return expr_conditional(g, n, it, s); });
}

}  // namespace tarvo::gurobi
