// Comparisons as 0/1 values of the script: a comparison of data alone as a
// constant computed by the script, one over decision variables as a binary
// tied to it by big-M rows; inside the generator clauses of a gp.quicksum
// the binaries are made beforehand, in loops of their own, one per
// combination of the clauses' values. Also the big-M rows themselves.
#include <cctype>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/logic/switched_rows.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

bool is_reifiable(const Value& node) {
  std::string_view k = nodes::kind_of(node);
  return (k == node_kind::kBinop || k == node_kind::kConstraint) && nodes::is_comparison_op(node.get("op"));
}

bool is_identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The side binary of a comparison whose false side needs two branches: a
// plain name beside the auxiliary's own, also when that is an entry of a
// map (then a fresh variable of the current loop body, used right away).
std::string side_binary(const std::string& aux_sym, const char* suffix) {
  if (is_identifier(aux_sym)) return aux_sym + suffix;
  size_t bracket = aux_sym.find('[');
  return aux_sym.substr(0, bracket) + suffix;
}

// The way a truth compared with a truth literal is used where the
// comparison is used the ways `need` asks; both ways for any other comparison.
int literal_relation_need(const Value& node, int need) {
  const Value* op = node.get("op");
  if (!nodes::text_is(op, "==") && !nodes::text_is(op, "!=")) return kNeedBoth;
  const Value l = nodes::unwrap_parens(node.at("left")), r = nodes::unwrap_parens(node.at("right"));
  const bool left_literal = nodes::kind_of(l) == node_kind::kBooleanLiteral;
  const Value& literal = left_literal ? l : r;
  const Value& truth = left_literal ? r : l;
  if (nodes::kind_of(literal) != node_kind::kBooleanLiteral || !is_boolean_expr_node(truth)) return kNeedBoth;
  const bool same = nodes::text_is(op, "==") == literal.get_or("value", Value()).truthy();
  return same ? need : flip_need(need);
}

}  // namespace

std::string emit_reify_comparison(const EmitParts& g, const Value& left_node, const Value& right_node,
                                  const std::string& left_expr, const std::string& right_expr, const std::string& op,
                                  const std::string& aux_sym, int need) {
  if (std::optional<bool> known = decided_by_infinity(inputs(g), left_node, op, right_node))
    return "# (" + left_expr + " " + op + " " + right_expr + ") is decided by its infinite constant\n" +
           "model.addConstr(" + aux_sym + " == " + (*known ? "1" : "0") +
           ", name=" + format_name_expr(call_ctx(g), "aux", "_reify_inf_" + aux_sym) + " )";
  const std::string& A = aux_sym;
  std::vector<std::string> out;
  out.push_back("# Reify (" + left_expr + " " + op + " " + right_expr + ") -> " + A);
  auto row = [&](const std::string& body, const std::string& tag) {
    out.push_back("model.addConstr(" + body + ", name=" + format_name_expr(call_ctx(g), "aux", "_reify" + tag + A) +
                  " )");
  };
  auto side = [&] {
    // A term known to be 0 or 1 has no name to take the side binary's from.
    if (A == "0" || A == "1") counters(g).comparison_expr_counter = counters(g).comparison_expr_counter.value_or(0) + 1;
    const std::string D = A == "0" || A == "1" ? "_cmp_side_" + std::to_string(*counters(g).comparison_expr_counter)
                                               : side_binary(A, "_side");
    out.push_back(D + " = model.addVar(vtype=GRB.BINARY)");
    return D;
  };
  switched_comparison_rows(g, left_node, right_node, left_expr, right_expr, op, A, need, row, side);
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
  return text;
}

std::string reify_scoped_comparison(const EmitParts& g, const Value& comp_node, const Value& iters, int need) {
  Value node = nodes::unwrap_parens(comp_node);
  if (!is_reifiable(node)) return traverse_expression(g, node, iters);
  if (g.modes.rendering_key) {
    // Only a rendering of what the comparison is: nothing written, no number.
    std::string l = traverse_expression(g, node.at("left"), iters, true);
    std::string r = traverse_expression(g, node.at("right"), iters, true);
    return "_cmp(" + l + " " + str(node.at("op")) + " " + r + ")";
  }
  if (!expr_depends_on_decision_var(inputs(g), node))
    return "(1 if (" + emit_index_condition(g, node, iters) + ") else 0)";
  // Truth values inside the sides are used both ways, but for a truth
  // compared with a literal (`t != false` is t, `t == false` its negation).
  const EmitParts sides = g.with_need(literal_relation_need(node, need));
  // Against an infinite constant the comparison is a constant too.
  if (std::optional<bool> known = decided_by_infinity(inputs(g), node.at("left"), str(node.at("op")), node.at("right")))
    return *known ? "1" : "0";
  counters(g).comparison_expr_counter = counters(g).comparison_expr_counter.value_or(0) + 1;
  const std::string name = "_cmp_expr_" + std::to_string(*counters(g).comparison_expr_counter);
  auto [scope_vars, scope_ranges] = active_scope_iterators(loop_scope(g), iters);
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  const std::string op = str(node.at("op"));
  if (scope_vars.empty()) {
    // Every loop around is written as `for` lines (or there is none): the
    // binary is made where the caller's line goes, once per pass.
    add_code_line(script_out(g), name + " = model.addVar(vtype=GRB.BINARY)");
    std::string l = traverse_expression(sides, left, iters);
    std::string r = traverse_expression(sides, right, iters);
    add_code_lines(script_out(g), emit_reify_comparison(sides, left, right, l, r, op, name, need));
    return name;
  }
  // Inside generator clauses: a map of binaries filled beforehand, in loops
  // over the clauses' variables, read at the current key.
  add_code_line(script_out(g), name + " = {}");
  const Value saved_written = copy_map(loop_scope(g).written_loop_vars);
  const int64_t saved_depth = loop_scope(g).materialized_loop_depth.value_or(0);
  const Value saved_ranges =
      loop_scope(g).active_iterator_ranges ? copy_map(*loop_scope(g).active_iterator_ranges) : Value::new_map();
  Value inner_map = Value::new_map();
  for (const std::string& v : scope_vars) inner_map.map().set(Value::str(v), Value::str(v));
  const std::string entry = name + "[" + format_scope_key_expr(scope_vars, inner_map) + "]";
  open_written_loops(script_out(g), loop_scope(g), scope_vars, scope_ranges);
  add_code_line(script_out(g), entry + " = model.addVar(vtype=GRB.BINARY)");
  std::string l, r;
  {
    Value reduced = copy_map(saved_ranges);
    for (const std::string& v : scope_vars) reduced.map().erase(Value::str(v));
    loop_scope(g).active_iterator_ranges = reduced;
    try {
      l = traverse_expression(sides, left, iters);
      r = traverse_expression(sides, right, iters);
    } catch (...) {
      loop_scope(g).active_iterator_ranges = saved_ranges;
      loop_scope(g).written_loop_vars = saved_written;
      loop_scope(g).materialized_loop_depth = saved_depth;
      throw;
    }
    loop_scope(g).active_iterator_ranges = saved_ranges;
  }
  add_code_lines(script_out(g), emit_reify_comparison(sides, left, right, l, r, op, entry, need));
  close_written_loops(script_out(g), loop_scope(g), scope_vars, saved_written, saved_depth);
  return name + "[" + format_scope_key_expr(scope_vars, iters) + "]";
}

}  // namespace tarvo::gurobi
