// A boolean expression (and, or, not, implies, comparisons, literals) as one 0/1 term
// of the script: a binary with its linking rows for every logical operator,
// comparisons through reification, literals as constants.

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/link_text.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

std::string new_boolean_aux(ScriptOut& out, Counters& counts, const LoopScope& loops, const std::string& prefix,
                            const std::string& constr_name_prefix) {
  counts.bool_aux_counter = counts.bool_aux_counter.value_or(0) + 1;
  const std::string name = "_" + prefix + "_bool_" + std::to_string(*counts.bool_aux_counter);
  // Inside written loops one script name serves every pass: no Gurobi name.
  if (loops.materialized_loop_depth.value_or(0) > 0) add_code_line(out, name + " = model.addVar(vtype=GRB.BINARY)");
  else add_code_line(out, name + " = model.addVar(vtype=GRB.BINARY, name='" + name + "_" + constr_name_prefix + "')");
  return name;
}

std::string boolean_expr_to_binary_expr(const EmitParts& g, const Value& node_in, const Value& iters,
                                        const std::string& constr_name_prefix, int need) {
  DepthGuard guard("turning a boolean expression into a binary");
  Value node = nodes::unwrap_parens(node_in);
  if (!node.is_map()) throw ValueError("Unsupported boolean expression node: " + repr_clipped(node, 200));
  std::string_view k = nodes::kind_of(node);
  auto name = [&](const std::string& suffix) { return format_name_expr(call_ctx(g), constr_name_prefix, suffix); };
  // A new binary tied to its operands by the link rows of `op` that serve
  // the ways the result is used.
  auto link = [&](LinkOp op, const char* kind, const std::vector<std::string>& operands) {
    std::string a = new_boolean_aux(script_out(g), counters(g), loop_scope(g), kind, constr_name_prefix);
    for (const LinkRow& r : link_rows(op, operands.size(), need))
      add_code_line(script_out(g),
                    "model.addConstr(" + link_row_text(r, a, operands) + ", name=" + name(r.suffix) + ")");
    return a;
  };
  if (k == node_kind::kBooleanLiteral) return node.get_or("value", Value()).truthy() ? "1" : "0";
  if ((k == node_kind::kBinop || k == node_kind::kConstraint) && nodes::is_comparison_op(node.get("op")))
    return reify_scoped_comparison(g, node, iters, need);
  if ((k == node_kind::kName || k == node_kind::kIndexedName) && nodes::field_is(node, "sem_type", "boolean") &&
      expr_depends_on_decision_var(inputs(g), node))
    return traverse_expression(g, node, iters);  // a boolean variable is its own 0/1 term
  if (k == node_kind::kNot) {
    std::string v = boolean_expr_to_binary_expr(g, node.at("value"), iters, constr_name_prefix, flip_need(need));
    return link(LinkOp::Not, "not", {v});
  }
  if (k == node_kind::kAnd || k == node_kind::kOr) {
    std::string l = boolean_expr_to_binary_expr(g, node.at("left"), iters, constr_name_prefix, need);
    std::string r = boolean_expr_to_binary_expr(g, node.at("right"), iters, constr_name_prefix, need);
    return k == node_kind::kAnd ? link(LinkOp::And, "and", {l, r}) : link(LinkOp::Or, "or", {l, r});
  }
  if (k == node_kind::kImplies) {
    // (not left) or right.
    std::string l = boolean_expr_to_binary_expr(g, node.at("left"), iters, constr_name_prefix, flip_need(need));
    std::string r = boolean_expr_to_binary_expr(g, node.at("right"), iters, constr_name_prefix, need);
    return link(LinkOp::Implies, "implies", {l, r});
  }
  const Value* t = node.get("type");
  throw ValueError("Unsupported boolean expression type for Gurobi constraint: " + (t ? str(*t) : std::string("None")));
}

}  // namespace tarvo::gurobi
