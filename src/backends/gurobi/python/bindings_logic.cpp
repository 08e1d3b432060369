// Python face of the logic operations: interval bounds, loop scope,
// boolean auxiliaries, reification and implication constraints.
#include "common/python/argcheck.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/python/bindings.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

// Tests whether the bound is present, not its value, so a bound of 0 comes out as 0.0 and only a
// missing one as None.
py::object side(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::object(py::none()); }

// The result is a pair even when a side is missing: a first side of -1.5 with no second gives
// (-1.5, None).
py::object interval_to(const Interval& iv) { return py::make_tuple(side(iv.first), side(iv.second)); }

// Applies str() to each item of any iterable. A bare string is split into its characters, so a
// single name has to come inside a tuple or list.
std::vector<std::string> texts(py::handle seq) {
  std::vector<std::string> out;
  for (py::handle x : seq) out.push_back(py::str(x).cast<std::string>());
  return out;
}

// Keeps an absent text (None) apart from an empty one (an empty str).
py::object optional_text(const std::optional<std::string>& t) {
  return t ? py::object(py::str(*t)) : py::object(py::none());
}

// Builds the list item by item, since this file doesn't itself include pybind11/stl.h, whose
// casters would do it.
py::list list_of(const std::vector<std::string>& xs) {
  py::list out;
  for (const std::string& x : xs) out.append(py::str(x));
  return out;
}

}  // namespace

// The bindings below convert their arguments first and then run the native operation under
// `guarded`. Where a result needs shaping into tuples or lists, that happens inside `guarded` as
// well, so it is covered by the same translation of faults.
void bind_logic_operations(Core& core) {
  using G = GeneratorObject;
  core.def(
      "_var_bounds_safe",
      [](py::object self, py::object var_node) {
        G& g = enter(self);
        Value n = node_arg(g, var_node);
        return guarded([&] { return interval_to(var_bounds_safe(g, n)); });
      },
      py::arg("var_node"));
  core.def(
      "_linear_bounds_safe",
      [](py::object self, py::object node) {
        G& g = enter(self);
        Value n = node_arg(g, node);
        // There are two levels of absence. None means that no interval was found at all, while
        // (None, None) would be an interval with neither side bounded. _var_bounds_safe has only
        // the second level and returns a pair whenever it succeeds.
        return guarded([&]() -> py::object {
          std::optional<Interval> iv = linear_bounds_safe(g, n);
          return iv ? interval_to(*iv) : py::object(py::none());
        });
      },
      py::arg("node"));
  core.def(
      "_active_scope_iterators",
      [](py::object self, py::object iters, py::object local_loop_vars) {
        G& g = enter(self);
        Value it = node_arg(g, iters);
        // The default for this argument is one empty tuple, made at registration and shared by all
        // calls. Being immutable, it can't carry names from one call to the next.
        std::vector<std::string> local = texts(local_loop_vars);
        return guarded([&] {
          auto [vars, ranges] = active_scope_iterators(loop_scope(g), it, local);
          return py::make_tuple(list_of(vars), list_of(ranges));
        });
      },
      py::arg("current_iterators"), py::arg("local_loop_vars") = py::tuple());
  core.def(
      "_format_scope_key_expr",
      [](py::object self, py::object scope_vars, py::object iters) {
        G& g = enter(self);
        Value it = node_arg(g, iters);
        std::vector<std::string> vars = texts(scope_vars);
        // The key is built from the names and the converted iterators alone; the generator serves
        // only to convert the latter.
        return guarded([&] { return format_scope_key_expr(vars, it); });
      },
      py::arg("scope_vars"), py::arg("current_iterators"));
  core.def(
      "_comparison_sum_accessors",
      [](py::object self, py::object meta, py::object iters) {
        G& g = enter(self);
        Value m = node_arg(g, meta);
        Value it = node_arg(g, iters);
        return guarded([&] {
          // The first part is always a text, whereas the count may be absent and is then None, so
          // callers have to test it before use.
          auto [list, count] = comparison_sum_accessors(m, it);
          return py::make_tuple(py::str(list), optional_text(count));
        });
      },
      py::arg("meta"), py::arg("current_iterators"));
  core.def(
      "_is_boolean_expr_node",
      [](py::object self, py::object node) {
        G& g = enter(self);
        Value n = node_arg(g, node);
        return guarded([&] { return is_boolean_expr_node(n); });
      },
      py::arg("node"));
  core.def(
      "_new_boolean_aux",
      [](py::object self, py::object prefix, py::object constr_name_prefix) {
        G& g = enter(self);
        std::string p = py::str(prefix).cast<std::string>();
        std::string c = py::str(constr_name_prefix).cast<std::string>();
        // The counters passed here are the same part of the state that the `_bool_aux_counter`
        // attribute reads and sets, so a count assigned from Python is the one this call finds.
        return guarded([&] { return new_boolean_aux(script_out(g), counters(g), loop_scope(g), p, c); });
      },
      py::arg("prefix"), py::arg("constr_name_prefix"));
  core.def(
      "_boolean_expr_to_binary_expr",
      [](py::object self, py::object node, py::object iters, py::object constr_name_prefix) {
        G& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        std::string c = py::str(constr_name_prefix).cast<std::string>();
        return guarded([&] { return boolean_expr_to_binary_expr(g, n, it, c); });
      },
      py::arg("node"), py::arg("current_iterators"), py::arg("constr_name_prefix"));
  core.def(
      "_reify_scoped_comparison",
      [](py::object self, py::object comp_node, py::object iters) {
        G& g = enter(self);
        Value n = node_arg(g, comp_node);
        Value it = node_arg(g, iters);
        return guarded([&] { return reify_scoped_comparison(g, n, it); });
      },
      py::arg("comp_node"), py::arg("current_iterators"));
  core.def(
      "_emit_reify_comparison",
      [](py::object self, py::object left_node, py::object right_node, py::object left_expr, py::object right_expr,
         py::object op, py::object aux_sym) {
        G& g = enter(self);
        Value l = node_arg(g, left_node);
        Value r = node_arg(g, right_node);
        std::string le = py::str(left_expr).cast<std::string>();
        std::string re = py::str(right_expr).cast<std::string>();
        std::string o = py::str(op).cast<std::string>();
        std::string a = py::str(aux_sym).cast<std::string>();
        // Each side is given twice, as a tree node and as text already written for it. Nothing
        // here checks that the two agree, nor that `op` is a known operator, so the caller must
        // pass matching pairs. Four of the arguments are plain strings, and exchanging two of them
        // would still compile.
        return guarded([&] { return emit_reify_comparison(g, l, r, le, re, o, a); });
      },
      py::arg("left_node"), py::arg("right_node"), py::arg("left_expr"), py::arg("right_expr"), py::arg("op"),
      py::arg("aux_sym"));
  core.def(
      "_constraint_implication_constraint",
      [](py::object self, py::object node, py::object constr_name_prefix, py::object iters) {
        G& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        std::string c = py::str(constr_name_prefix).cast<std::string>();
        // The native function takes the prefix before the iterators, the reverse of
        // boolean_expr_to_binary_expr above.
        guarded([&] { constraint_implication_constraint(g, n, c, it); });
      },
      py::arg("constraint_node"), py::arg("constr_name_prefix"), py::arg("current_iterators"));
}

}  // namespace tarvo::gurobi
