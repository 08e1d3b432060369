// One comparison constraint as rows of the gurobipy script. The forms are
// tried in a fixed order and the first that fits writes the constraint: a
// truth value equal to a boolean literal, a boolean variable against a
// comparison, a count of true comparisons against a number, a variable tied
// to such a count reaching a threshold, "!=", and the plain row.
#include <cmath>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/restore.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/expr/comparison_sums.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/logic/switched_rows.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

bool is_relation(const std::string& op) { return op == ">=" || op == "<=" || op == "==" || op == ">" || op == "<"; }

// A comparison of the five relations; "!=" is not one of them here.
bool is_comparison(const Value& n) {
  std::string_view k = nodes::kind_of(n);
  if (k != node_kind::kBinop && k != node_kind::kConstraint) return false;
  const Value* op = n.get("op");
  return op && op->is_str() && is_relation(op->as_str());
}

bool is_literal_true(const Value& n) {
  if (nodes::kind_of(n) != node_kind::kBooleanLiteral) return false;
  const Value* v = n.get("value");
  return v && v->is_bool() && v->as_bool();
}

bool is_sum_of_comparisons(const Value& n) {
  Value u = nodes::unwrap_parens(n);
  if (nodes::kind_of(u) != node_kind::kSum) return false;
  return is_comparison(nodes::unwrap_parens(u.get_or("expression", Value())));
}

// Runs a traversal whose only use is the record it leaves; errors of the
// Exception family end it quietly (its lines stay written).
template <class F>
void quietly(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const SwitchRefusal&) {
    throw;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.raised && !h.ordinary) throw;
  }
}

// The relation that holds exactly where `op` fails.
std::string negated_op(const std::string& op) {
  if (op == ">=") return "<";
  if (op == "<=") return ">";
  if (op == ">") return "<=";
  if (op == "<") return ">=";
  if (op == "==") return "!=";
  return "==";  // of "!="
}

// A truth value that must be `want`, as a constraint at the line of the
// whole: a comparison as itself (or as its negation), anything else as
// equal to the literal.
Value truth_constraint(const Value& part_in, bool want, const Value& whole) {
  Value part = nodes::unwrap_parens(part_in);
  Value out = Value::new_map();
  out.map().set("type", Value::str("constraint"));
  if (is_comparison(part) || nodes::text_is(part.get("op"), "!=")) {
    const std::string op = part.at("op").as_str();
    out.map().set("op", Value::str(want ? op : negated_op(op)));
    out.map().set("left", part.at("left"));
    out.map().set("right", part.at("right"));
  } else {
    Value t = Value::new_map();
    t.map().set("type", Value::str("boolean_literal"));
    t.map().set("value", Value::boolean(want));
    t.map().set("sem_type", Value::str("boolean"));
    out.map().set("op", Value::str("=="));
    out.map().set("left", part);
    out.map().set("right", t);
  }
  if (const Value* line = whole.get("lineno")) out.map().set("lineno", *line);
  return out;
}

}  // namespace

bool is_bool_dvar_node(const Inputs& in, const Value& node) {
  std::string_view k = nodes::kind_of(node);
  const Value* key = k == node_kind::kName          ? node.get("value")
                     : k == node_kind::kIndexedName ? node.get("name")
                                                    : nullptr;
  if (!key) return false;
  const Value* d = find_declaration(in, *key);
  return d && d->is_map() && nodes::field_is(*d, "var_type", "boolean");
}

bool is_integral_expr(const Inputs& in, const LoopScope& loops, const Value& node, const Value& iters) {
  return integral_rec(in, loops, node, iters, Value::new_map());
}

bool integral_rec(const Inputs& in, const LoopScope& loops, const Value& node, const Value& iters,
                  const Value& whole_names) {
  DepthGuard guard(" while reading whether an expression is integral");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  auto integral_decl = [&](const Value& name) {
    const Value* d = find_declaration(in, name);
    if (!d || !d->is_map()) return false;
    const Value* vt = d->get(
        d->node_type() == node_kind::kDvar || d->node_type() == node_kind::kDvarIndexed ? "var_type" : "value_type");
    return vt && vt->is_str() && (vt->as_str() == "int" || vt->as_str() == "int+" || vt->as_str() == "boolean");
  };
  if (k == node_kind::kNumber) {
    const Value& v = n.get_or("value", Value());
    if (v.is_integral()) return true;
    return v.is_float() && std::isfinite(v.to_double()) && std::floor(v.to_double()) == v.to_double();
  }
  if (k == node_kind::kBooleanLiteral) return true;
  if (k == node_kind::kName) {
    const Value& v = n.get_or("value", Value());
    if (whole_names.map().contains(v)) return true;
    if (iters.is_map() && iters.map().contains(script_key(v))) {
      // A loop variable is a whole number when its loop runs over a range.
      const Value* r = loops.active_iterator_ranges ? loops.active_iterator_ranges->map().find(script_key(v)) : nullptr;
      return r && r->is_str() && r->as_str().rfind("range(", 0) == 0;
    }
    return integral_decl(v);
  }
  if (k == node_kind::kIndexedName) return integral_decl(n.get_or("name", Value()));
  if (k == node_kind::kUminus) return integral_rec(in, loops, n.get_or("value", Value()), iters, whole_names);
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies) return true;
  if (k == node_kind::kBinop || k == node_kind::kConstraint) {
    const Value* op = n.get("op");
    if (nodes::is_comparison_op(op)) return true;
    if (!op || !op->is_str() || (op->as_str() != "+" && op->as_str() != "-" && op->as_str() != "*")) return false;
    return integral_rec(in, loops, n.get_or("left", Value()), iters, whole_names) &&
           integral_rec(in, loops, n.get_or("right", Value()), iters, whole_names);
  }
  if (k == node_kind::kSum) {
    // The sum's own iterators over integer ranges are whole numbers in its body.
    Value inner = copy_map(whole_names);
    if (const Value* its = n.get("iterators"); its && its->is_sequence())
      for (const Value& it : iterate_items(*its)) {
        if (!it.is_map()) continue;
        const Value* name = it.get("iterator");
        const Value* rng = it.get("range");
        if (name && rng && nodes::kind_of(*rng) == node_kind::kRangeSpecifier) inner.map().set(*name, *name);
      }
    return integral_rec(in, loops, n.get_or("expression", Value()), iters, inner);
  }
  return false;
}

// The record of a sum of comparisons at this point, written first when there
// is none that serves here; none when the sum cannot be counted.
const Value* counted_sum_record(const EmitParts& g, const Value& sum_node, const Value& iters) {
  if (!counters(g).comparison_sum_meta) counters(g).comparison_sum_meta = Value::new_map();
  if (!reuse_comparison_sum(g, sum_node, iters)) quietly([&] { traverse_expression(g, sum_node, iters); });
  const Value* meta = counters(g).comparison_sum_meta->map().find(node_identity_key(sum_node));
  return meta && meta->truthy() ? meta : nullptr;
}

namespace {

// The operands of a chain of `kind` (and, or) in order, through parentheses:
// `a && (b && c) && d` is a, b, c, d. Walked with a stack of its own.
std::vector<Value> chain_parts(const Value& chain, std::string_view kind) {
  std::vector<Value> parts, stack{chain};
  while (!stack.empty()) {
    Value n = nodes::unwrap_parens(stack.back());
    stack.pop_back();
    if (nodes::kind_of(n) == kind) {
      stack.push_back(n.at("right"));
      stack.push_back(n.at("left"));
    } else {
      parts.push_back(std::move(n));
    }
  }
  return parts;
}

// One comparison constraint as the forms below read it: its relation and
// sides (as written and through parentheses), and where its rows go.
struct Comparison {
  const EmitParts& g;
  const Value& node;
  const std::string& prefix;
  const Value& iters;
  std::string op;
  Value left_node, right_node;
  Value L, R;

  std::string name(const char* suffix = "") const { return format_name_expr(call_ctx(g), prefix, suffix); }
  void row(const std::string& body, const char* suffix = "") const {
    add_code_line(script_out(g), "model.addConstr(" + body + ", name=" + name(suffix) + ")");
  }
  // A comparison compared with true is that comparison.
  void take_inner(const Value& cmp) {
    op = str(cmp.at("op"));
    left_node = cmp.at("left");
    right_node = cmp.at("right");
    L = nodes::unwrap_parens(left_node);
    R = nodes::unwrap_parens(right_node);
  }
};

// A truth unequal to a literal is equal to the other literal (`false !=
// (p >= 1)` is `p >= 1` required).
bool unequal_to_literal(const Comparison& c) {
  if (c.op != "!=") return false;
  const bool lit_right = nodes::kind_of(c.R) == node_kind::kBooleanLiteral && is_boolean_expr_node(c.L);
  if (!lit_right && !(nodes::kind_of(c.L) == node_kind::kBooleanLiteral && is_boolean_expr_node(c.R))) return false;
  const Value& lit = lit_right ? c.R : c.L;
  Value eq = copy_map(c.node);
  eq.map().set("op", Value::str("=="));
  eq.map().set(lit_right ? "right" : "left",
               nodes::new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                                {"value", Value::boolean(!lit.get_or("value", Value()).truthy())},
                                {"sem_type", Value::str("boolean")}}));
  constraint_constraint(c.g, eq, c.prefix, c.iters);
  return true;
}

// A comparison of data alone that may be texts (`d < "b"`, `s != t`) is
// decided when the script runs, as Python compares them (texts by code
// point): no row, or one that never holds.
bool data_comparison(const Comparison& c) {
  auto may_be_text = [](const Value& n) {
    std::string_view k = nodes::kind_of(n);
    return k == node_kind::kStringLiteral || k == node_kind::kName || k == node_kind::kIndexedName ||
           k == node_kind::kFieldAccess;
  };
  const EmitParts& g = c.g;
  if (!may_be_text(c.L) || !may_be_text(c.R) || expr_depends_on_decision_var(inputs(g), c.L) ||
      expr_depends_on_decision_var(inputs(g), c.R))
    return false;
  add_code_line(script_out(g), "if not (" + traverse_expression(g, c.left_node, c.iters) + " " + c.op + " " +
                                   traverse_expression(g, c.right_node, c.iters) + "):");
  script_out(g).lines.indent_level += 1;
  c.row("gp.LinExpr() >= 1", "_never");
  script_out(g).lines.indent_level -= 1;
  return true;
}

// A truth value equal to a boolean literal: a conjunction that must hold
// is its parts, each a constraint of its own; anything else is switched
// only the way the literal asks.
bool equal_to_literal(const Comparison& c) {
  if (c.op != "==") return false;
  const bool lit_right = nodes::kind_of(c.R) == node_kind::kBooleanLiteral && is_boolean_expr_node(c.L);
  if (!lit_right && !(nodes::kind_of(c.L) == node_kind::kBooleanLiteral && is_boolean_expr_node(c.R))) return false;
  const EmitParts& g = c.g;
  const Value& node = c.node;
  const std::string& prefix = c.prefix;
  const Value& iters = c.iters;
  const Value& expr = lit_right ? c.L : c.R;
  const Value& lit = lit_right ? c.R : c.L;
  const bool want = lit.get_or("value", Value()).truthy();
  // A negation that must hold is its operand that must fail; a
  // conjunction that must hold (a disjunction that must fail) is its
  // parts; a comparison that must hold is that comparison, one that
  // must fail the opposite comparison. Rows of their own, no 0/1
  // variable and no big-M (and no switched comparison that the bounds
  // its own row implies would then seem to settle).
  const Value e = nodes::unwrap_parens(expr);
  const std::string_view ek = nodes::kind_of(e);
  if (ek == node_kind::kNot) {
    constraint_constraint(g, truth_constraint(e.at("value"), !want, node), prefix, iters);
    return true;
  }
  if ((want && ek == node_kind::kAnd) || (!want && ek == node_kind::kOr)) {
    // (a chain of them is one list of parts, each numbered once: a name
    // grown by a level per part would pass Gurobi's 255 characters)
    size_t i = 0;
    for (const Value& part : chain_parts(e, ek))
      constraint_constraint(g, truth_constraint(part, want, node), prefix + "_" + std::to_string(i++), iters);
    return true;
  }
  // An implication that must fail: its antecedent holds, its consequent fails.
  if (!want && ek == node_kind::kImplies) {
    constraint_constraint(g, truth_constraint(e.at("left"), true, node), prefix + "_0", iters);
    constraint_constraint(g, truth_constraint(e.at("right"), false, node), prefix + "_1", iters);
    return true;
  }
  if (is_comparison(e) || nodes::text_is(e.get("op"), "!=")) {
    constraint_constraint(g, truth_constraint(e, want, node), prefix, iters);
    return true;
  }
  std::string bool_expr = boolean_expr_to_binary_expr(g, expr, iters, prefix, want ? kNeedTrue : kNeedFalse);
  c.row(bool_expr + " == " + (want ? "1" : "0"));
  return true;
}

// A boolean variable against a comparison, in the order of the model.
bool boolean_against_comparison(const Comparison& c) {
  const std::string& op = c.op;
  if (op != "==" && op != "<=" && op != ">=") return false;
  const EmitParts& g = c.g;
  // b <= C needs C only where it is 1, b >= C only where it is 0 (C >= b is
  // b <= C read from the boolean's side).
  for (const bool bool_left : {true, false}) {
    const Value& boolean = bool_left ? c.left_node : c.right_node;
    const Value& comparison = bool_left ? c.R : c.L;
    if (!is_bool_dvar_node(inputs(g), boolean) || !is_comparison(comparison)) continue;
    const std::string from_bool = bool_left ? op : op == "<=" ? ">=" : op == ">=" ? "<=" : op;
    std::string bool_var = traverse_expression(g, boolean, c.iters);
    std::string comp_var = reify_scoped_comparison(g, comparison, c.iters,
                                                   from_bool == "<="   ? kNeedTrue
                                                   : from_bool == ">=" ? kNeedFalse
                                                                       : kNeedBoth);
    c.row(bool_left ? bool_var + " " + op + " " + comp_var : comp_var + " " + op + " " + bool_var);
    return true;
  }
  return false;
}

// A count of true comparisons against a number.
bool count_against_number(const Comparison& c) {
  const std::string& op = c.op;
  if (!is_relation(op) || nodes::kind_of(c.right_node) != node_kind::kNumber || !is_sum_of_comparisons(c.left_node))
    return false;
  const EmitParts& g = c.g;
  Value sum_node = nodes::unwrap_parens(c.left_node);
  const Value& k_val = c.right_node.at("value");
  Value effective_k = op == ">"   ? python_arith(k_val, Value::integer(1), '+')
                      : op == "<" ? python_arith(k_val, Value::integer(1), '-')
                                  : k_val;
  // A count bounded above needs each comparison counted where it holds;
  // one bounded below, each counted one to hold.
  const EmitParts counted = g.with_need(op == "<=" || op == "<"   ? kNeedFalse
                                        : op == ">=" || op == ">" ? kNeedTrue
                                                                  : kNeedBoth);
  // A count held at 0 or below: every comparison fails.
  std::optional<double> k_num = float_value(effective_k);
  Restore<bool> fail_scope(call_ctx(g).counted_terms_fail);
  call_ctx(g).counted_terms_fail = (op == "<=" || op == "<") && k_num && *k_num <= 0 && *k_num > -1;
  const Value* meta = counted_sum_record(counted, sum_node, c.iters);
  if (!meta) return false;
  std::string list_name = comparison_sum_accessors(*meta, c.iters).first;
  const char* rel = op == ">" || op == ">=" ? ">=" : op == "==" ? "==" : "<=";
  c.row("gp.quicksum(" + list_name + ") " + rel + " " + number_text(effective_k), "_card");
  return true;
}

// A variable tied to whether a count of true comparisons reaches k.
bool tied_to_count(const Comparison& c) {
  if (c.op != "==" || !c.right_node.is_map()) return false;
  const EmitParts& g = c.g;
  const Value& iters = c.iters;
  Value r = nodes::unwrap_parens(c.right_node);
  for (std::string_view variant : {node_kind::kConstraint, node_kind::kBinop}) {
    if (nodes::kind_of(r) != variant) continue;
    const Value* inner_op = r.get("op");
    if (!nodes::text_is(inner_op, ">=") && !nodes::text_is(inner_op, ">")) return false;
    const Value* inner_left = r.get("left");
    const Value* inner_right = r.get("right");
    if (!inner_left || !inner_left->is_map() || !inner_right || !inner_right->is_map() ||
        nodes::kind_of(*inner_right) != node_kind::kNumber)
      return false;
    Value sum_candidate = nodes::unwrap_parens(*inner_left);
    if (nodes::kind_of(sum_candidate) != node_kind::kSum) return false;
    Value k_val = inner_right->at("value");
    if (nodes::text_is(inner_op, ">")) k_val = python_arith(k_val, Value::integer(1), '+');
    const EmitParts both = g.with_need(kNeedBoth);
    const Value* meta = counted_sum_record(both, sum_candidate, iters);
    std::string_view lk = nodes::kind_of(c.left_node);
    if (!meta || (lk != node_kind::kName && lk != node_kind::kIndexedName)) return false;
    auto [list_name, len] = comparison_sum_accessors(*meta, iters);
    std::string y = traverse_expression(both, c.left_node, iters);
    std::string k = number_text(k_val);
    add_code_line(script_out(g), std::string(variant == node_kind::kConstraint ? "# Reified cardinality: "
                                                                               : "# Reified cardinality (binop): ") +
                                     y + " == (sum(comparisons) >= " + k + ")");
    std::string len_var = len && !len->empty() ? *len : "len(" + list_name + ")";
    c.row(k + " * " + y + " - gp.quicksum(" + list_name + ") <= 0", "_reif_card1");
    c.row("gp.quicksum(" + list_name + ") - (" + k + "-1) - (" + len_var + " - " + k + " + 1) * " + y + " <= 0",
          "_reif_card2");
    return true;
  }
  return false;
}

// "!=" over sides written out: an exclusive or of two booleans, a test of
// two constants when the script runs, or the sides at least the gap apart.
void unequal_rows(const Comparison& c, const std::string& left_expr, const std::string& right_expr) {
  const EmitParts& g = c.g;
  if (is_bool_dvar_node(inputs(g), c.left_node) && is_bool_dvar_node(inputs(g), c.right_node)) {
    add_code_line(script_out(g), "model.addConstr(" + left_expr + " + " + right_expr +
                                     " == 1, name=" + str_repr(c.prefix + "_xor") + ")");
    return;
  }
  if (!expr_depends_on_decision_var(inputs(g), c.left_node) && !expr_depends_on_decision_var(inputs(g), c.right_node)) {
    // Two constants: Python compares them when the script runs.
    c.row("(" + left_expr + ") != (" + right_expr + ")");
    return;
  }
  // The sides at least the gap apart, on the side the flag picks.
  const std::string flag = "neq_flag_" + c.prefix;
  auto make_flag = [&] {
    if (c.iters.truthy()) add_code_line(script_out(g), flag + " = model.addVar(vtype=GRB.BINARY)");
    else add_code_line(script_out(g), flag + " = model.addVar(vtype=GRB.BINARY, name=" + str_repr(flag) + ")");
    return flag;
  };
  int part = 0;
  auto neq_row = [&](const std::string& body, const std::string&) { c.row(body, ++part == 1 ? "_neq1" : "_neq2"); };
  switched_comparison_rows(g, c.left_node, c.right_node, left_expr, right_expr, c.op, "", kNeedTrue, neq_row,
                           make_flag);
}

// The comparison as a row over its sides' texts.
// How far a strict row's sides stand apart. Over whole numbers the
// difference takes no value between the last it must not reach and the
// first it may: the threshold is half-way, never at a value the constants'
// rounding can push a whole point past (a + 0.001 > 0.3 as
// a >= 1.0000000000000002, which no binary meets).
double strict_gap(const ComparisonThresholds& t, std::string_view op) {
  const switched::Thresholds& at = t.at;
  return op == ">" ? (t.continuous ? at.above : (at.at_most + at.above) / 2)
                   : (t.continuous ? -at.below : -(at.below + at.at_least) / 2);
}

void plain_comparison(const Comparison& c) {
  const EmitParts& g = c.g;
  const std::string& op = c.op;
  // A logical side (and, or, not, implies) stands for its 0/1 value:
  // Python's own operators cannot take the script's variables. A truth
  // value on the side a row bounds from below needs only to hold where it
  // is 1; on the other side only to fail where it is 0.
  const int left_need = op == ">=" || op == ">" ? kNeedTrue : op == "<=" || op == "<" ? kNeedFalse : kNeedBoth;
  auto side_text = [&](const Value& side, int need) {
    const EmitParts side_parts = g.with_need(need);
    std::string_view k = nodes::kind_of(nodes::unwrap_parens(side));
    if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies)
      return boolean_expr_to_binary_expr(side_parts, side, c.iters, c.prefix, need);
    return traverse_expression(side_parts, side, c.iters);
  };
  std::string left_expr = side_text(c.left_node, left_need);
  std::string right_expr = side_text(c.right_node, flip_need(left_need));

  if (op == "!=") return unequal_rows(c, left_expr, right_expr);
  if (op == ">" || op == "<") {
    // Strict: the sides apart by the comparison's gap; a huge coefficient
    // on an integer column cut down first, as a row that must hold is.
    const ComparisonThresholds thresholds = comparison_thresholds(g, c.left_node, c.right_node, false);
    if (thresholds.continuous)
      if (std::optional<CutRow> cut = cut_dominant_row(g, c.left_node, c.right_node, op == ">", 0.0, 0.0, true)) {
        c.row(cut->text + " <= " + float_repr(cut->rhs));
        return;
      }
    const std::string gap = float_repr(strict_gap(thresholds, op));
    if (gap_by_instance(g, c.left_node, c.right_node, thresholds.continuous)) {
      c.row(gap_units_row("(" + left_expr + ") - (" + right_expr + ")",
                          op == ">" ? ">=" : "<=", (op == ">" ? "" : "-") + gap, true));
      return;
    }
    c.row(left_expr + (op == ">" ? " >= (" : " <= (") + right_expr + (op == ">" ? ") + " : ") - ") + gap);
    return;
  }
  // A row whose continuous columns stand with tiny coefficients only is
  // written in their units: Gurobi holds a row to 1e-6 in its own units,
  // which beside 1e-6*unit is a whole unit (`1e-6*unit <= 1e-9` held at
  // unit = 0.0012).
  const std::vector<switched::GapTerm> terms = gap_terms(g, c.left_node, c.right_node);
  // Beside a huge coefficient on an integer column, that term cut down
  // first: 0.000001*ten + 1e9*z >= 2000000000.00000425 leaves 1e-6*ten >=
  // 4.29e-6 at z = 2, which Gurobi had kept at ten = 2.5.
  // So is a huge coefficient on one integer column alone, cut to the
  // column's bound exactly in the decimals the row is written in:
  // -1e10*y <= -40000000000.000009 holds no y <= 4, where Gurobi had kept
  // y = 4 within its tolerance.
  if ((op == ">=" || op == "<=") &&
      (switched::gap_unit(terms) < kTinyCoefficient || (terms.size() == 1 && !switched::any_continuous(terms))))
    if (std::optional<CutRow> cut =
            cut_dominant_row(g, c.left_node, c.right_node, op == ">=", 0.0, 0.0, false, /*must_hold=*/true)) {
      c.row(cut->text + " <= " + float_repr(cut->rhs));
      return;
    }
  // Where the data gives the coefficients in a loop, the script puts each
  // instance in its own units (`forall(i) c[i]*t[i] >= 4.5*c[i]` with c[1]
  // = 1e-6 and c[2] = 1).
  if (tiny_data_coefficients(g, c.left_node, c.right_node)) {
    c.row(gap_units_row("(" + left_expr + ") - (" + right_expr + ")", op, "0.0"));
    return;
  }
  if (switched::gap_unit(terms) < kTinyCoefficient)
    if (const double scale = switched::gap_scale(terms); scale > 1.0) {
      const std::string s = float_repr(scale);
      c.row(s + " * (" + left_expr + ") " + op + " " + s + " * (" + right_expr + ")");
      return;
    }
  c.row(gurobi_comparison_expr(left_expr, op, right_expr));
}

}  // namespace

void constraint_constraint(const EmitParts& g, const Value& node, const std::string& prefix, const Value& iters) {
  const Value& op_v = node.at("op");
  if (!op_v.is_str() || !nodes::is_comparison_op(&op_v))
    throw ValueError("Unsupported comparison operator " + repr_clipped(op_v, 60) + ".");
  Comparison c{g, node, prefix, iters, op_v.as_str(), node.at("left"), node.at("right"), Value(), Value()};
  if (is_relation(c.op)) check_constraint_values(g, c.left_node, c.op, c.right_node, iters);
  c.L = nodes::unwrap_parens(c.left_node);
  c.R = nodes::unwrap_parens(c.right_node);
  if (c.op == "==" && is_literal_true(c.R) && is_comparison(c.L)) c.take_inner(Value(c.L));
  if (c.op == "==" && is_literal_true(c.L) && is_comparison(c.R)) c.take_inner(Value(c.R));
  // The forms in order: the first that fits writes the constraint.
  for (bool (*form)(const Comparison&) : {unequal_to_literal, data_comparison, equal_to_literal,
                                          boolean_against_comparison, count_against_number, tied_to_count})
    if (form(c)) return;
  plain_comparison(c);
}

void written_row(const EmitParts& g, const Value& node, const std::string& prefix, std::string_view left,
                 std::string_view right, std::string_view op) {
  // The label and line in force, as generate_single_constraint sets them.
  Restore<Value> label_scope(call_ctx(g).active_label);
  const Value& active = call_ctx(g).active_label;
  if (const Value* label = node.get("label");
      label && (active.is_none() || (active.is_str() && active.as_str().empty())))
    call_ctx(g).active_label = Value::str(script_repr(*label));
  Restore<std::optional<int64_t>> line_scope(call_ctx(g).statement_line);
  if (const Value* line = node.get("lineno"); line && line->is_int()) call_ctx(g).statement_line = line->as_int();
  std::string text = "model.addConstr(";
  text += left;
  if (op == ">" || op == "<") {
    text += op == ">" ? " >= (" : " <= (";
    text += right;
    text += op == ">" ? ") + " : ") - ";
    text += float_repr(strict_gap(comparison_thresholds(g, node.at("left"), node.at("right"), false), op));
  } else {
    text += ' ';
    text += op;
    text += ' ';
    text += right;
  }
  text += ", name=";
  text += format_name_expr(call_ctx(g), prefix, "");
  text += ')';
  add_code_line(script_out(g), text);
}

}  // namespace tarvo::gurobi
