// Recognisers and encoders of the constraint forms: shape tests on model-tree
// nodes, the normalisation of implications, collected bounds, the linear
// encoders of implications, boolean-variable tests, the relation row between
// two columns, and the helpers that take and/or trees apart.
#include <cmath>
#include <limits>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/declarations.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::field;
using nodes::kind_of;
using nodes::new_node;
using nodes::number_equal;
using nodes::text_is;

namespace {

// A missing operator or one that is not a string matches nothing, so callers can pass
// `node.get("op")` straight in without a null test.
bool op_in(const Value* op, std::initializer_list<std::string_view> ops) {
  if (!op || !op->is_str()) return false;
  for (std::string_view o : ops)
    if (op->as_str() == o) return true;
  return false;
}

// Callers rely on this before they read the node's "value": once it holds, a value that is not 1
// can be taken as 0.
bool is_num01(const Value& x) { return number_equal(x, 0) || number_equal(x, 1); }

// `v == 0/1` between a variable and a number node, either way round.
bool atom_sides(const Value& node) {
  // The operator is not looked at here, so a caller must have established "==" first; otherwise `v
  // >= 1` would pass as well.
  Value l = field(node, "left"), r = field(node, "right");
  return (is_var_node(l) && is_num01(r)) || (is_var_node(r) && is_num01(l));
}

// SemanticError `msg`, raised from the error in flight, which becomes its cause.
[[noreturn]] void raise_from_current(const std::string& msg) {
  // This has to run inside a catch block: std::current_exception gives a null pointer when no
  // exception is being handled, and the new error would then have no cause to carry.
  host().raise_semantic_error_from(std::current_exception(), msg);
  throw SemanticError(msg);  // (never reached: the host raises)
}

}  // namespace

// ---- shape predicates of the early forms -------------------------------------------------

Value unwrap_paren(const Value& n) { return nodes::unwrap_parens(n); }

// Parentheses are looked through and the node must be typed boolean, which makes this stricter
// than is_comparison below. "!=" is not in the list and gives false.
bool is_simple_comparison(const Value& n) {
  Value u = unwrap_paren(n);
  return kind_of(u) == node_kind::kBinop && op_in(u.get("op"), {">=", "<=", "==", ">", "<"}) &&
         text_is(u.get("sem_type"), "boolean");
}

// Recurses through and/or/not and requires each leaf to be an atom `v == 0/1`. Parentheses are not
// looked through, so a parenthesised subtree makes the whole tree fail.
bool is_bool_tree(const Value& node) {
  DepthGuard guard(" while reading a boolean tree");
  std::string_view k = kind_of(node);
  if (k == node_kind::kAnd || k == node_kind::kOr)
    return is_bool_tree(field(node, "left")) && is_bool_tree(field(node, "right"));
  if (k == node_kind::kNot) return is_bool_tree(field(node, "value"));
  return is_atomic_bool(node);
}

// A true answer means the row can be dropped without changing the model. A false answer proves
// nothing: `tree >= -1` also holds for a 0/1 tree but is not recognised.
bool is_tautology_bool_aux(const std::string& op, const Value& r) {
  // A 0/1 tree always satisfies tree >= 0 and tree <= 1; `tree == true` and
  // `tree == 1` require the tree to hold.
  if (op == ">=") return number_equal(r, 0);
  if (op == "<=") return number_equal(r, 1);
  return false;
}

bool is_bool_expr(const Value& e) {
  std::string_view k = kind_of(e);
  if (k == node_kind::kBooleanLiteral || k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot)
    return true;
  if (k == node_kind::kBinop) return text_is(e.get("sem_type"), "boolean");
  // An equality with a variable on either side is enough here, whatever stands on the other side.
  // is_atomic_bool is narrower: it also wants a 0 or 1 opposite the variable.
  if (k == node_kind::kConstraint && text_is(e.get("op"), "=="))
    return is_var_node(field(e, "left")) || is_var_node(field(e, "right"));
  return false;
}

// Goes by the kind of node alone, so a name that refers to data passes too. Whether the name is a
// declared boolean variable is for is_boolean_var_node or is_decl_bool_var to tell.
bool is_var_node(const Value& n) {
  std::string_view k = kind_of(n);
  return k == node_kind::kName || k == node_kind::kIndexedName;
}

bool is_num_node(const Value& n) { return kind_of(n) == node_kind::kNumber; }

// ---- sums of comparisons --------------------------------------------------------------------

SumOfComparisons detect_sum_of_comparisons(const EvalParts& g, const Value& left, const Value& right, const Value& op,
                                           const Value& env) {
  // Each early return below hands this back as constructed; `match` is set after all the shape
  // tests have passed, and the other fields mean something only then.
  SumOfComparisons out;
  Value lu = unwrap_paren(left), ru = unwrap_paren(right);
  // Only the form with the sum on the left and a plain number on the right is matched: `sum(...)
  // >= 3` is, `3 <= sum(...)` is not.
  if (kind_of(lu) != node_kind::kSum || kind_of(ru) != node_kind::kNumber || !op_in(&op, {">=", "=="})) return out;
  Value inner = unwrap_paren(field(lu, "expression"));
  if (!is_simple_comparison(inner)) return out;
  Value k = field(ru, "value");
  const Value* its = lu.get("iterators");
  // A sum without iterators is unrolled over an empty list instead of failing.
  Value iterators = its ? *its : Value::list();
  auto [vars, ranges] = unroll_iterators(g, iterators, env);
  out.match = true;
  out.comparison = inner;
  out.k = k;
  out.loop_vars = std::move(vars);
  out.loop_ranges = std::move(ranges);
  // The filter is handed on as an unevaluated node. The ranges in the result are not narrowed by
  // it here, so whoever walks them has to apply it.
  out.filter = field(lu, "index_constraint");
  return out;
}

// ---- implication normalisation -----------------------------------------------------------------

bool is_true_literal(const Value& x) {
  // The stored value must be a real boolean: the number 1 is not taken for `true`, even though it
  // compares equal to it in Python.
  if (kind_of(x) != node_kind::kBooleanLiteral) return false;
  const Value* v = x.get("value");
  return v && v->is_bool() && v->as_bool();
}

// Turns `(x <= 3) == true` into the constraint `x <= 3`, with the literal on either side. A node
// of another shape comes back unchanged, so the result can be used without checking whether
// anything happened.
Value unwrap_bool_eq_true(const Value& node) {
  if (kind_of(node) != node_kind::kConstraint || !text_is(node.get("op"), "==")) return node;
  Value left = field(node, "left"), right = field(node, "right");
  // Without a true literal on either side this is an empty value, whose kind is neither of the two
  // accepted below, so the node is returned as it came.
  Value side = is_true_literal(left) ? right : is_true_literal(right) ? left : Value();
  std::string_view sk = kind_of(side);
  if (sk != node_kind::kParens && sk != node_kind::kBinop) return node;
  // Just one layer of parentheses is opened here; `((x <= 3)) == true` keeps its original form.
  Value inner = sk == node_kind::kParens ? field(side, "expression") : side;
  if (kind_of(inner) != node_kind::kBinop) return node;
  // The new constraint carries the comparison's own type, operator and sides; other fields of the
  // outer node, such as a label, do not come along.
  return new_node({{"type", Value::str(std::string(node_kind::kConstraint))},
                   {"op", field(inner, "op")},
                   {"left", field(inner, "left")},
                   {"right", field(inner, "right")}});
}

std::pair<Value, Value> normalize_implication_nodes(const FormParts& g, BuildContext& ctx, const Value& ant,
                                                    const Value& cons, const Value& env) {
  // Both sides get the simple unwrapping first. The antecedent may then be replaced again below,
  // when it is a conjunction required to be true; the consequent gets no such treatment.
  Value ant_out = unwrap_bool_eq_true(ant);
  Value cons_out = unwrap_bool_eq_true(cons);
  // The original antecedent is tested, not `ant_out`. For `(a && b) == true` the two are the same,
  // since the unwrapping above accepts a comparison and leaves a conjunction alone.
  if (kind_of(ant) == node_kind::kConstraint && text_is(ant.get("op"), "==")) {
    Value left = unwrap_paren(field(ant, "left")), right = unwrap_paren(field(ant, "right"));
    // Puts the conjunction on the left, so that `true == (a && b)` takes the same path as `(a &&
    // b) == true`.
    if (kind_of(right) == node_kind::kAnd && is_true_literal(left)) std::swap(left, right);
    if (kind_of(left) == node_kind::kAnd && is_true_literal(right)) {
      std::vector<Value> leaves;
      flatten_bool(left, node_kind::kAnd, leaves);
      bool linear = true;
      for (const Value& leaf : leaves) {
        Value e = leaf;
        // At most two layers of parentheses are peeled from a conjunct before it is tested. The
        // peeled copy serves the test alone; the truth column is built from the untouched
        // conjunction.
        for (int k = 0; k < 2 && kind_of(e) == node_kind::kParens; ++k) e = field(e, "expression");
        linear = linear && is_linear_comparison(e);
      }
      // The antecedent holds when every conjunct does: its truth column,
      // required to be 1. The conjuncts themselves stay free.
      if (linear) {
        // The column is requested after all conjuncts have passed as linear, so an antecedent that
        // stays as written causes no encoding here. With `(x <= 3 && y >= 2) == true` and a column
        // named t, the antecedent becomes `t == 1`.
        std::string t = truth_column_of(g, ctx, left, env);
        ant_out = new_node(
            {{"type", Value::str(std::string(node_kind::kConstraint))},
             {"op", Value::str("==")},
             {"left", new_node({{"type", Value::str(std::string(node_kind::kName))}, {"value", Value::str(t)}})},
             {"right",
              new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(1)}})}});
      }
    }
  }
  return {ant_out, cons_out};
}

// Errors from the encoding pass through to the caller; try_expr is the variant that turns them
// into an empty result.
std::string truth_column_of(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env) {
  return bool_expr_var(g, node, env, ctx);
}

// ---- collected bounds -----------------------------------------------------------------------------

void tighten_lower_bound(ColumnModel& columns, const Value& symbol, double val) {
  // The map is created on first use, so a reader must allow for it being absent when no lower
  // bound has been collected.
  if (!columns.collected_lbs) columns.collected_lbs = Value::new_map();
  MapObj& m = columns.collected_lbs->map();
  // A NaN never tightens anything: with no entry yet it records minus infinity, and against an
  // existing entry the comparison is false and the old value stays.
  const Value* cur = m.find(symbol);
  // max(recorded, val): the recorded value stays on a tie.
  if (!cur) m.set(symbol, Value::real(val > -std::numeric_limits<double>::infinity() ? val : -INFINITY));
  else m.set(symbol, val > cur->to_double() ? Value::real(val) : *cur);
}

// The mirror of tighten_lower_bound, keeping the smallest value seen: 10 and then 7 records 7, and
// a later 9 leaves it at 7.
void tighten_upper_bound(ColumnModel& columns, const Value& symbol, double val) {
  if (!columns.collected_ubs) columns.collected_ubs = Value::new_map();
  MapObj& m = columns.collected_ubs->map();
  const Value* cur = m.find(symbol);
  if (!cur) m.set(symbol, Value::real(val < std::numeric_limits<double>::infinity() ? val : INFINITY));
  else m.set(symbol, val < cur->to_double() ? Value::real(val) : *cur);
}

// Pins the symbol to one value by tightening from both sides: collected bounds of 0 and 10 with
// val 4 become 4 and 4. A bound already tighter than val is kept, because neither call ever
// loosens.
void tighten_collected_bounds(ColumnModel& columns, const Value& symbol, double val) {
  tighten_lower_bound(columns, symbol, val);
  tighten_upper_bound(columns, symbol, val);
}

// ---- implication shape predicates ---------------------------------------------------------------

bool is_zero_number(const Value& n) {
  if (kind_of(n) != node_kind::kNumber) return false;
  Value v = field(n, "value");
  // A number node may hold something that is not a number. The error is worded as Python's own
  // abs() would word it, so it reads the same to a Python caller.
  if (!v.is_number()) throw TypeError("bad operand type for abs(): '" + v.type_name() + "'");
  // The test has a tolerance, so 1e-13 counts as zero while 1e-11 does not.
  return std::fabs(v.to_double()) < 1e-12;
}

// Returns the variable's node, not its name, when the node reads `variable == val` in either
// order, and an empty value otherwise. The caller still has to resolve the name, for instance with
// var_name.
Value extract_var_eq_val(const Value& node, const Value& val) {
  if (kind_of(node) != node_kind::kConstraint || !text_is(node.get("op"), "==")) return Value();
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  if (is_var_node(left) && kind_of(right) == node_kind::kNumber && py_equal(field(right, "value"), val)) return left;
  if (is_var_node(right) && kind_of(left) == node_kind::kNumber && py_equal(field(left, "value"), val)) return right;
  return Value();
}

// Strict and non-strict comparisons give the same answer, so a caller for whom `x > 0` and `x >=
// 0` differ must look at the operator itself. `x < 0` gives an empty value.
Value is_single_var_gt_zero(const Value& cnode) {
  if (kind_of(cnode) != node_kind::kConstraint) return Value();
  const Value* op = cnode.get("op");
  Value left = field(cnode, "left"), right = field(cnode, "right");
  if (op_in(op, {">", ">="})) {
    if (is_var_node(left) && is_zero_number(right)) return left;
  } else if (op_in(op, {"<", "<="})) {
    // 0 < x and 0 <= x read as x > 0 and x >= 0.
    if (is_var_node(right) && is_zero_number(left)) return right;
  }
  return Value();
}

Value is_var_eq_one(const Value& cnode) {
  if (kind_of(cnode) != node_kind::kConstraint || !text_is(cnode.get("op"), "==")) return Value();
  Value left = field(cnode, "left"), right = field(cnode, "right");
  if (is_var_node(left) && number_equal(right, 1)) return left;
  if (is_var_node(right) && number_equal(left, 1)) return right;
  return Value();
}

// An indexed name depends on the loop values in `env` to become one column's name; a plain name is
// taken from the node and `env` plays no part.
Value var_name(const EvalParts& g, const Value& node, const Value& env) {
  if (kind_of(node) == node_kind::kIndexedName) return multi_indexed_var_name_value(g, node, env, nullptr);
  return node.at("value");
}

// ---- implication linear encoders ---------------------------------------------------------------------

LinearSide impl_linear(const EvalParts& g, const Value& expr, const Value& env) {
  if (!expr.is_map()) throw SemanticError("Unsupported expression in implication linearization");
  // The evaluator works on a copy, so a binding it makes while walking the expression does not
  // reach the caller's loop values.
  Value env_eval = env.is_map() && !env.map().empty() ? copy_map(env) : Value::new_map();
  LinearSide out;
  LinearForm f;
  // Reading the coefficients is inside the try as well, so a failure there is reported in the same
  // words as a failure to evaluate.
  try {
    f = eval_expr(g, expr, env_eval);
    for_each_coef(f, [&](const std::string& name, double coef) { out.coefs.add_name(name, coef); });
  } catch (...) {
    raise_from_current("Unsupported linear expression form in implication");
  }
  // An expression can evaluate cleanly and still leave a constant that is not a number. No
  // exception is in flight at this point, so the error is thrown directly, without a cause.
  if (!f.constant.is_number()) throw SemanticError("Unsupported linear expression form in implication");
  out.constant = f.constant.to_double();
  return out;
}

// Moves everything to one side as left - right. For `x + 2` against `3*y + 5` the result has x: 1,
// y: -3 and constant -3.
LinearSide impl_difference(const EvalParts& g, const Value& left, const Value& right, const Value& env) {
  LinearSide l = impl_linear(g, left, env);
  LinearSide r = impl_linear(g, right, env);
  LinearSide out;
  out.coefs = l.coefs;
  // Entries that cancel stay, with 0.0.
  for (const SideCoefs::Entry& e : r.coefs.entries()) out.coefs.add_name(e.name, -e.coef);
  out.constant = l.constant - r.constant;
  return out;
}

// Appends the row sum(coef * x) + flag_coef * flag <= rhs. To impose x - 3 <= 0 when the flag is 1
// and relax it by 10 when it is 0, pass x: 1, flag_coef 10 and rhs 13.
void impl_add_row(ColumnModel& columns, BuildState& state, const SideCoefs& coefs, double flag_coef, double rhs,
                  const std::string& flag_name) {
  std::vector<std::pair<int64_t, double>> terms;
  for (const SideCoefs::Entry& e : coefs.entries()) {
    // An entry names its column either directly by number or by variable name; the lookup is
    // needed for the second kind alone.
    const int64_t* col = e.by_column ? &e.column : columns.var_indices->find(e.name);
    if (!col) throw SemanticError("Variable '" + e.name + "' not indexed");
    terms.emplace_back(*col, e.coef);
  }
  // The flag is looked up before the row is pushed, as are the terms above, so an unknown name
  // throws without leaving a partial row behind.
  const int64_t* flag = columns.var_indices->find(flag_name);
  if (!flag) throw no_column(flag_name);
  terms.emplace_back(*flag, flag_coef);
  push_sparse_row(state, row_from_terms(std::move(terms)), Value::real(rhs), false);
}

// Brings the consequent to the form side <= 0, swapping the operands for the ">" family: `x >= 4`
// becomes 4 - x, that is x: -1 with constant 4. The caller can then treat both directions alike.
LinearSide impl_consequent(const EvalParts& g, const Value& cons_node, const std::string& op, const Value& env,
                           bool shift_strict) {
  // An equality would need a row in each direction, which a single side <= 0 cannot express.
  if (op == "==") throw SemanticError("Equality consequent not yet supported");
  LinearSide side;
  if (op == "<=" || op == "<") side = impl_difference(g, field(cons_node, "left"), field(cons_node, "right"), env);
  else if (op == ">=" || op == ">") side = impl_difference(g, field(cons_node, "right"), field(cons_node, "left"), env);
  else throw unsupported_operator_error("implication consequent", op);
  // A row cannot state a strict inequality, so `x < 5` is tightened to x - 5 + BOOL_EPS <= 0. With
  // shift_strict false, "<" and ">" are encoded exactly like "<=" and ">=".
  if (shift_strict && (op == "<" || op == ">")) side.constant += host().module_float("BOOL_EPS");
  return side;
}

Interval impl_bounds(const EvalParts& g, const Value& expr) {
  Interval out;
  // When the bounds cannot be computed a fresh default Interval is returned instead of `out`, so
  // the caller never sees a half-filled one.
  if (!runs_cleanly([&] { out = linear_bounds_safe(g, expr); }, /*absorb_all=*/true)) return {};
  return out;
}

// ---- weighted boolean sums ------------------------------------------------------------------------------

namespace {

// Matches `weight * truth` under a sum and returns the sum node, the weight and the truth. A bare
// boolean variable as the truth is refused, since is_composite_boolean rejects names.
WeightedSum weighted_factors(const Value& sum_node) {
  Value expr = unwrap_paren(field(sum_node, "expression"));
  if (kind_of(expr) != node_kind::kBinop || !text_is(expr.get("op"), "*")) return std::nullopt;
  const char* orders[2][2] = {{"left", "right"}, {"right", "left"}};
  // The right operand is tried as the truth first. In `3 * (x >= 2)` that succeeds with weight 3;
  // `(x >= 2) * 3` succeeds on the second pass. If both factors qualify, the left one becomes the
  // weight.
  for (const auto& order : orders) {
    Value weight = field(expr, order[0]);
    Value boolean = unwrap_paren(field(expr, order[1]));
    if (boolean.is_map() && text_is(boolean.get("sem_type"), "boolean") && is_composite_boolean(boolean))
      return std::make_tuple(sum_node, weight, boolean);
  }
  return std::nullopt;
}

}  // namespace

// Accepts a sum wrapped in parentheses, and the tuple then holds the unwrapped sum.
// weighted_bool_sum below wants the sum node itself.
WeightedSum weighted_bool_sum_early(const Value& node) {
  Value n = unwrap_paren(node);
  if (kind_of(n) != node_kind::kSum) return std::nullopt;
  return weighted_factors(n);
}

WeightedSum weighted_bool_sum(const Value& node) {
  if (kind_of(node) != node_kind::kSum) return std::nullopt;
  return weighted_factors(node);
}

// Says just that the node is not a bare name; it does not establish that the node is a truth,
// which weighted_factors checks separately through "sem_type".
bool is_composite_boolean(const Value& node) {
  if (!node.is_map()) return false;
  std::string_view k = kind_of(node);
  return k != node_kind::kName && k != node_kind::kIndexedName;
}

// Neither looks through parentheses nor asks for a boolean type, so callers unwrap first where
// parentheses may occur, as sum_of_comparisons does for the summed expression.
bool is_comparison(const Value& node) {
  return kind_of(node) == node_kind::kBinop && op_in(node.get("op"), {">=", "<=", "==", ">", "<"});
}

bool sum_of_comparisons(const Value& node) {
  return kind_of(node) == node_kind::kSum && is_comparison(unwrap_paren(field(node, "expression")));
}

bool is_and_or(const Value& node) {
  std::string_view k = kind_of(node);
  return k == node_kind::kAnd || k == node_kind::kOr;
}

// ---- boolean variable predicates -------------------------------------------------------------------------

bool is_boolean_var_node(const ModelInput& input, const Value& node) {
  std::string_view k = kind_of(node);
  if (k != node_kind::kName && k != node_kind::kIndexedName) return false;
  // The two kinds of node keep the name in different fields: "value" for a plain name, "name" for
  // an indexed one.
  Value name = field(node, k == node_kind::kName ? "value" : "name");
  // Decided from the declarations, without loop values or columns, so for an indexed name the
  // answer covers the whole declared array and not one element of it.
  for (const Value& d : model_decls(input).find_all(name, nullptr)) {
    std::string_view dt = kind_of(d);
    if ((dt == node_kind::kDvar || dt == node_kind::kDvarIndexed) && text_is(d.get("var_type"), "boolean")) return true;
  }
  return false;
}

bool is_number_literal(const Value& node, const std::vector<Value>& vals) {
  if (kind_of(node) != node_kind::kNumber) return false;
  Value v = field(node, "value");
  for (const Value& x : vals)
    if (py_equal(v, x)) return true;
  return false;
}

bool is_number_01(const Value& node) { return is_num01(node); }

bool is_bool_literal(const Value& node) { return kind_of(node) == node_kind::kBooleanLiteral; }

// Decided from the column rather than the declaration: an integer column bounded by 0 and 1 passes
// even if it was declared as an integer. It therefore needs the column to exist already; an
// unknown name gives false.
bool is_decl_bool_var(const EvalParts& g, const Value& node, const Value& env) {
  std::string_view k = kind_of(node);
  if (k != node_kind::kName && k != node_kind::kIndexedName) return false;
  Value c = k == node_kind::kIndexedName ? multi_indexed_var_name_value(g, node, env, nullptr) : field(node, "value");
  if (!c.is_str()) return false;
  const int64_t* col = column_model(g).var_indices->find(c.as_str());
  if (!col) return false;
  int64_t i = *col;
  // The integrality and bounds arrays may be absent or shorter than the column index, and either
  // case answers false instead of reading past the end.
  if (!column_model(g).integrality || i < 0 || static_cast<size_t>(i) >= column_model(g).integrality->size() ||
      static_cast<size_t>(i) >= column_model(g).bounds.size())
    return false;
  const Bound b = column_model(g).bounds[static_cast<size_t>(i)];
  // A missing upper bound is accepted beside an upper bound of 1, but the lower bound must be
  // exactly 0.
  return (*column_model(g).integrality)[static_cast<size_t>(i)] == 1 && py_equal(b.lo, Value::integer(0)) &&
         (b.hi.is_none() || py_equal(b.hi, Value::integer(1)));
}

// Supplies the operator test that atom_sides leaves out. The node must be a constraint node: the
// same `v == 1` written as a binary operation is not an atom here.
bool is_atomic_bool(const Value& node) {
  return kind_of(node) == node_kind::kConstraint && text_is(node.get("op"), "==") && atom_sides(node);
}

// Lets a caller attempt an encoding and fall back to another when it fails, since a failure comes
// back as an empty result instead of an exception.
std::optional<std::string> try_expr(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env) {
  std::optional<std::string> out;
  if (!runs_cleanly([&] { out = truth_column_of(g, ctx, node, env); }, /*absorb_all=*/true)) return std::nullopt;
  return out;
}

// Splits a sum into its boolean variable names and its constant: `a + b + 2` gives {a, b} and 2.
// An indexed name, another operator or a parenthesised part makes the whole result empty.
std::optional<std::pair<std::vector<std::string>, Value>> collect_sum(const EvalParts& g, const Value& node) {
  DepthGuard guard(" while reading a boolean sum");
  std::string_view k = kind_of(node);
  if (k == node_kind::kName && is_boolean_var_node(g, node))
    return std::make_pair(std::vector<std::string>{str(node.at("value"))}, Value::integer(0));
  if (k == node_kind::kBinop && text_is(node.get("op"), "+")) {
    auto l = collect_sum(g, node.at("left"));
    auto r = collect_sum(g, node.at("right"));
    // One unreadable side discards the other as well, so a caller never gets the names of part of
    // a sum.
    if (!l || !r) return std::nullopt;
    std::vector<std::string> names = l->first;
    for (const std::string& n : r->first)
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    // The constants add as Python adds them (an int sum stays an int).
    return std::make_pair(std::move(names), python_arith(l->second, r->second, '+'));
  }
  // A number contributes no names, just its value, with 0 standing in when the node has none.
  if (k == node_kind::kNumber)
    return std::make_pair(std::vector<std::string>{}, node.get_or("value", Value::integer(0)));
  return std::nullopt;
}

// ---- the relation row between two columns ---------------------------------------------------------------

std::string emit_bool_relation(ColumnModel& columns, BuildState& state, const std::string& lhs_var,
                               const std::string& rhs_var, const std::string& rel_op) {
  const int64_t* l = columns.var_indices->find(lhs_var);
  if (!l) throw no_column(lhs_var);
  const int64_t* r = columns.var_indices->find(rhs_var);
  if (!r) throw no_column(rhs_var);
  // Callers must pass "==", "<=" or ">=": an operator that is neither of the first two is encoded
  // as ">=". For `a >= b` the row is -a + b <= 0.
  const bool ge = rel_op != "==" && rel_op != "<=";
  // lhs - rhs (= or <=) 0, or -lhs + rhs <= 0 for >=.
  auto row = row_from_terms({{*l, ge ? -1.0 : 1.0}, {*r, ge ? 1.0 : -1.0}});
  const bool eq = rel_op == "==";
  push_sparse_row(state, row, Value::real(0.0), eq);
  // Tells the caller which kind of row was pushed, an equality or an upper-bounded one.
  return eq ? "eq" : "ub";
}

// ---- and/or helpers ----------------------------------------------------------------------------------------------

void flatten_chain(const Value& node, std::string_view op_type, std::vector<Value>& out) {
  // The guard bounds the recursion, so a very deep tree or one containing itself ends in an error
  // rather than exhausting the stack.
  DepthGuard guard(" while flattening a boolean chain");
  if (node.is_map() && text_is(node.get("type"), op_type)) {
    flatten_chain(node.at("left"), op_type, out);
    flatten_chain(node.at("right"), op_type, out);
    return;
  }
  // Operands come out left to right. Parentheses are not opened, so `a && (b && c)` yields a and
  // then the parenthesised node as one entry.
  out.push_back(node);
}

// Reads an atom as a column name and a sign: `v == 1` gives +1 and `v == 0` gives -1, in either
// order of the sides. Other shapes throw.
std::pair<std::string, int> resolve_var_and_polarity(const EvalParts& g, const Value& atom, const Value& env) {
  if (kind_of(atom) != node_kind::kConstraint || !text_is(atom.get("op"), "=="))
    throw SemanticError("Unsupported atomic boolean term for SciPy AND/OR linearization");
  const Value& left = atom.at("left");
  const Value& right = atom.at("right");
  const Value* var;
  Value value;
  if (is_var_node(left) && is_num01(right)) {
    var = &left;
    value = right.at("value");
  } else if (is_num01(left) && is_var_node(right)) {
    var = &right;
    value = left.at("value");
  } else {
    throw SemanticError("Unsupported comparison in boolean linearization (expected v == 0/1)");
  }
  std::string name =
      kind_of(*var) == node_kind::kIndexedName ? multi_indexed_var_name(g, *var, env, nullptr) : str(var->at("value"));
  // Checked here so that the name returned is known to have a column and callers can look it up
  // without another test.
  if (!column_model(g).var_indices->contains(name))
    throw SemanticError("Variable '" + name + "' not found for boolean linearization");
  // The value was already restricted to 0 or 1 above, so anything other than 1 means 0 here.
  return {name, py_equal(value, Value::integer(1)) ? 1 : -1};
}

// Since every conjunct must hold, each can be posted as a constraint of its own, left to right,
// with no truth column for the conjunction as a whole.
void emit_conj(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env) {
  DepthGuard guard(" while taking a conjunction apart");
  Value n = unwrap_paren(node);
  if (!n.is_map()) return;
  std::string_view k = kind_of(n);
  // Builds `left == true`, the form in which a negation or a disjunction is handed on to
  // handle_constraint as something that must hold.
  auto required = [&](const Value& left) {
    return new_node({{"type", Value::str(std::string(node_kind::kConstraint))},
                     {"op", Value::str("==")},
                     {"left", left},
                     {"right", new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                                         {"value", Value::boolean(true)},
                                         {"sem_type", Value::str("boolean")}})}});
  };
  if (k == node_kind::kAnd) {
    emit_conj(g, ctx, field(n, "left"), env);
    emit_conj(g, ctx, field(n, "right"), env);
  } else if (k == node_kind::kNot) {
    handle_constraint(g, ctx, required(n), env);
  } else if (is_linear_comparison(n)) {
    // A comparison required to hold is simply that comparison as a constraint, so it becomes a
    // direct row instead of going through `== true`.
    handle_constraint(g, ctx,
                      new_node({{"type", Value::str(std::string(node_kind::kConstraint))},
                                {"op", n.at("op")},
                                {"left", n.at("left")},
                                {"right", n.at("right")}}),
                      env);
  } else if (k == node_kind::kOr) {
    handle_constraint(g, ctx, required(n), env);
  } else {
    // Conjuncts to the left of the rejected one have already been posted by the time this throws.
    throw unsupported_type_error("boolean leaf", str_clipped(n));
  }
}

// Lists the alternatives of a disjunction, each as the comparisons that must hold together: `a ||
// (b && c)` gives [[a], [c, b]].
std::vector<std::vector<Value>> disjuncts(const Value& node_or) {
  DepthGuard guard(" while listing disjuncts");
  Value n = unwrap_paren(node_or);
  if (!n.is_map()) return {};
  std::string_view k = kind_of(n);
  if (k == node_kind::kOr) {
    std::vector<std::vector<Value>> out = disjuncts(field(n, "left"));
    for (auto& d : disjuncts(field(n, "right"))) out.push_back(std::move(d));
    return out;
  }
  // An `or` below this point is not distributed over the conjunction; it goes to the leaf test as
  // it stands.
  if (k == node_kind::kAnd) {
    // Last in, first out: the comparisons come right to left.
    // Each entry keeps its depth below `n`, so that a tree containing itself
    // ends as a RecursionError instead of growing the stack for ever.
    std::vector<Value> conj;
    // An explicit stack replaces recursion here, so the DepthGuard above does not count these
    // levels and the depth has to travel with each entry.
    std::vector<std::pair<Value, int>> stack{{n, 0}};
    while (!stack.empty()) {
      Value cur = unwrap_paren(stack.back().first);
      int depth = stack.back().second;
      stack.pop_back();
      if (!cur.is_map()) continue;
      if (kind_of(cur) == node_kind::kAnd) {
        if (depth >= tarvo::NestingGuard::kLimit) {
          host_recursion_error("maximum nesting depth exceeded while listing disjuncts");
        }
        stack.emplace_back(field(cur, "left"), depth + 1);
        stack.emplace_back(field(cur, "right"), depth + 1);
        continue;
      }
      if (!is_linear_comparison(cur)) throw unsupported_type_error("boolean leaf", str_clipped(cur));
      conj.push_back(cur);
    }
    return {conj};
  }
  if (!is_linear_comparison(n)) throw unsupported_type_error("boolean leaf", str_clipped(n));
  // A lone comparison is one alternative with one member, so callers can treat it like any other
  // disjunction.
  return {{n}};
}

}  // namespace tarvo::scipy
