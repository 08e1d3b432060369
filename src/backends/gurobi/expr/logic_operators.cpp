// Conditional expressions and the Python truth operators not / and / or (and
// an implication as (not left) or right) as
// gurobipy text. Python evaluates these on the values the script holds: a
// logical term over decision variables becomes its 0/1 auxiliary where it
// can be made in place, and any other operand that depends on a decision
// variable (which Python would take as always true, or reject) is refused
// before anything is written.

#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"

namespace tarvo::gurobi {

void refuse_decision_operand(const Inputs& in, const Value& operand, const char* what) {
  if (expr_depends_on_decision_var(in, operand))
    throw SemanticError(decision_operand_text(written::text(operand), std::string("the ") + what));
}

std::string expr_conditional(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  const Value& cond_node = node.at("condition");
  refuse_decision_operand(inputs(g), cond_node, "condition of a conditional expression");
  std::string cond = traverse_expression(g, cond_node, iters, symbolic);
  std::string then = traverse_expression(g, node.at("then"), iters, symbolic);
  std::string otherwise = traverse_expression(g, node.at("else"), iters, symbolic);
  if (cond.size() >= 2 && cond.front() == '(' && cond.back() == ')') cond = cond.substr(1, cond.size() - 2);
  // Parenthesised whole, so that it stays one operand inside arithmetic.
  return "(" + then + " if (" + cond + ") else " + otherwise + ")";
}

// A logical term over decision variables used as a number: its 0/1
// auxiliary, made in place where the loops around are written ones; inside
// the generator clauses of a gp.quicksum it cannot be made in place.
std::optional<std::string> logical_term(const EmitParts& g, const Value& node, const Value& iters) {
  if (!expr_depends_on_decision_var(inputs(g), node)) return std::nullopt;
  if (g.modes.rendering_key) return "_bool(" + repr_clipped(node, 400) + ")";
  if (!active_scope_iterators(loop_scope(g), iters).first.empty()) return std::nullopt;
  return boolean_expr_to_binary_expr(g, node, iters, "aux", g.modes.truth_need);
}

std::string expr_not(const EmitParts& g, const Value& node, const Value& iters, bool) {
  const Value& operand = node.at("value");
  if (std::optional<std::string> term = logical_term(g, node, iters)) return *term;
  refuse_decision_operand(inputs(g), operand, "operand of 'not'");
  return "not (" + traverse_expression(g, operand, iters) + ")";
}

std::string expr_and_or(const EmitParts& g, const Value& node, const Value& iters, bool, bool conjunction) {
  const char* op = conjunction ? "and" : "or";
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  if (std::optional<std::string> term = logical_term(g, node, iters)) return *term;
  refuse_decision_operand(inputs(g), left, conjunction ? "left operand of 'and'" : "left operand of 'or'");
  refuse_decision_operand(inputs(g), right, conjunction ? "right operand of 'and'" : "right operand of 'or'");
  std::string l = traverse_expression(g, left, iters);
  std::string r = traverse_expression(g, right, iters);
  return "((" + l + ") " + op + " (" + r + "))";
}

std::string expr_implies(const EmitParts& g, const Value& node, const Value& iters, bool) {
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  if (std::optional<std::string> term = logical_term(g, node, iters)) return *term;
  refuse_decision_operand(inputs(g), left, "left operand of '=>'");
  refuse_decision_operand(inputs(g), right, "right operand of '=>'");
  std::string l = traverse_expression(g, left, iters);
  std::string r = traverse_expression(g, right, iters);
  return "((not (" + l + ")) or (" + r + "))";
}

}  // namespace tarvo::gurobi
