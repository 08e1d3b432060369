// Constraint forms over truth values: trees of 0/1 atoms against constants,
// boolean "!=", weighted sums of truth columns, 0/1 columns equal to or
// related with boolean expressions, reified sums of boolean variables,
// and/or trees against a literal and disjunctions of comparisons.
#include <algorithm>
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/constraints/forms_boolean.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::comparison_node;
using nodes::field;
using nodes::float_of;
using nodes::kind_of;
using nodes::new_node;
using nodes::number_equal;
using nodes::op_text;
using nodes::text_is;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;


// Works on a copy, so the caller's row keeps its signs. A factor of -1 is how a `>=` row is turned
// into the `<=` shape that push_sparse_row takes when its last argument is false.
Entries scaled(const Entries& e, double f) {
  Entries out = e;
  for (auto& [col, v] : out) v *= f;
  return out;
}

}  // namespace

// ---- boolean trees against a constant, boolean "!=" ------------------------------------------------

bool form_tree_constant(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  // Reduces the whole tree to one 0/1 truth column and then compares that column with the
  // constant. A false return means the constraint is not handled here.
  if (kind_of(constr) != node_kind::kConstraint) return false;
  const std::string op = op_text(field(constr, "op"));
  if (op != "==" && op != ">=" && op != "<=" && op != "!=") return false;
  Value left = field(constr, "left");
  if (!is_bool_tree(left)) return false;
  Value right = field(constr, "right");
  // The truth column is asked for before the right side is looked at, so truth_of has already run
  // even when this form ends by returning false.
  std::string aux = truth_of(g, ctx, left, env);
  if (module_log(g).debug_on())
    module_log(g).debug("[DEBUG] Created auxiliary " + aux + " for boolean expr: " + str(left));
  // A comparison that every 0/1 value meets needs no row, yet it counts as handled, so it must
  // return true and not fall through to the false at the end.
  if (is_tautology_bool_aux(op, right)) {
    if (module_log(g).debug_on())
      module_log(g).debug("[DEBUG] Skipping tautological constraint: " + aux + " " + op + " " + str(right));
    return true;
  }
  BuildState& st = *ctx.state;
  std::string_view rk = kind_of(right);
  if (op == "==" && (rk == node_kind::kNumber || rk == node_kind::kBooleanLiteral)) {
    // The number goes into the row as it stands: `tree == 1` gives z = 1 and `tree == 0` gives z =
    // 0. A value such as 2 gives z = 2, which no 0/1 column can meet.
    fix_column(g, st, aux, Value::real(float_of(right.get_or("value", Value::integer(0)))));
    return true;
  }
  // On a 0/1 column both `>= 1` and `!= 0` leave 1 as the only value, so an equality row says the
  // same as either of them.
  if ((op == ">=" && number_equal(right, 1)) || (op == "!=" && number_equal(right, 0))) {
    fix_column(g, st, aux, Value::real(1.0));
    return true;
  }
  // What remains, such as `tree <= 0` or a right side that is not a constant, has no row yet, and
  // false says so.
  return false;
}

// Both sides must be boolean expressions. The inequality itself is built as a new node and reified
// as a whole, so one column stands for "exactly one side is true" and a single row fixes it at 1.
bool form_boolean_inequality(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  if (kind_of(constr) != node_kind::kConstraint || !text_is(constr.get("op"), "!=")) return false;
  Value left = field(constr, "left"), right = field(constr, "right");
  if (!is_bool_expr(left) || !is_bool_expr(right)) return false;
  // The exclusive or of the two sides must hold.
  std::string x = truth_of(g, ctx, comparison_node("!=", left, right), env);
  fix_column(g, *ctx.state, x, Value::real(1.0));
  return true;
}

// ---- weighted boolean sums -----------------------------------------------------------------------------

namespace {

// One row over the truth columns: sum of weight * column op k.
void weighted_row(const ColumnModel& columns, MemoTables& memo, BuildState& st, Entries terms, const std::string& op,
                  double k) {
  Entries row = row_from_terms(std::move(terms));
  if (op == "==") {
    push_sparse_row(st, row, Value::real(k), true);
    return;
  }
  // Over 0/1 columns the sum lies on the grid of its weights: a strict bound
  // moves to the next value of the grid.
  if (op == ">") k = thresholds_of(memo, k, grid_step(columns, row)).above;
  // With whole weights the grid step is 1 and `sum < 3` becomes `sum <= 2`. With weights of 0.5
  // the step is 0.1, so the bound becomes 2.9. The step must come from the row before it is
  // negated or pushed, and the row itself then stays non-strict.
  if (op == "<") k = thresholds_of(memo, k, grid_step(columns, row)).below;
  // Greater-or-equal rows are written with both sides negated: 2*z1 + 3*z2 >= 4 is pushed as -2*z1
  // - 3*z2 <= -4. Negating only one side would change the constraint.
  if (op == ">=" || op == ">") push_sparse_row(st, scaled(row, -1.0), Value::real(-k), false);
  else push_sparse_row(st, row, Value::real(k), false);
}

}  // namespace

// Takes a right side that is any expression with a constant value, whereas form_weighted_sum wants
// a number node there. Each index combination adds one term, its weight times the truth column of
// its boolean part.
bool form_weighted_sum_early(const FormParts& g, BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  WeightedSum wb = weighted_bool_sum_early(w.left);
  if (!wb) return false;
  std::optional<LinearForm> rhs;
  // The right side is evaluated with its own copy of the environment. An evaluation error is
  // absorbed and leaves `rhs` empty, which the test further down turns into a plain refusal.
  runs_cleanly([&] { rhs = eval_expr(g, w.right, env.is_map() ? copy_map(env) : Value::new_map()); },
               /*absorb_all=*/true);
  const std::string op = op_text(w.op);
  if (op != ">=" && op != "==" && op != "<=" && op != ">" && op != "<") return false;
  // This test stands before the loop so that a right side with variables in it, or one that is no
  // number, is refused before a truth column has been requested.
  if (!rhs || !rhs->ground() || !rhs->constant.is_number()) return false;
  const double k = rhs->constant.to_double();
  const auto& [sum_node, weight_node, bool_node] = *wb;
  Entries terms;
  for_each_sum_term(g, sum_node, env, [&](const Value& env2) {
    LinearForm wf = eval_expr(g, weight_node, env2);
    // A weight has to be a constant under the current indices. One that depends on a decision
    // variable, or is text or a tuple, raises an error instead of returning false, so the
    // constraint is not quietly passed on.
    if (!wf.ground() || wf.constant.is_str() || wf.constant.is_tuple())
      throw SemanticError("Weighted boolean sums require numeric weights");
    std::string z = truth_of(g, ctx, bool_node, env2);
    terms.emplace_back(column_index(g, z), float_of(wf.constant));
  });
  weighted_row(column_model(g), memo_tables(g), *ctx.state, std::move(terms), op, k);
  return true;
}

bool form_weighted_sum(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  // From here on every form sees the operands without their parentheses.
  w.left = unwrap_paren(w.left);
  w.right = unwrap_paren(w.right);
  // The unwrapping above has to stay ahead of the first return: `w` is shared with the caller, and
  // the operands must lose their parentheses even when this form declines.
  const std::string op = op_text(field(constr, "op"));
  if (op != ">=" && op != "==" && op != "<=" && op != ">" && op != "<") return false;
  WeightedSum wb = weighted_bool_sum(w.left);
  if (!wb || kind_of(w.right) != node_kind::kNumber) return false;
  const double k = float_of(w.right.get_or("value", Value()));
  const auto& [sum_node, weight_node, bool_node] = *wb;
  Entries terms;
  // For weights 2, 3 and 4 over three combinations and `>= 5`, the terms collected are 2*z1, 3*z2
  // and 4*z3, and weighted_row writes them against k = 5. If the filter passes no combination,
  // `terms` stays empty and the left side is 0.
  for_each_sum_term(g, sum_node, env, [&](const Value& env2) {
    LinearForm wf = eval_expr(g, weight_node, env2);
    if (!wf.ground() || wf.constant.is_str() || wf.constant.is_tuple())
      throw SemanticError("Weighted boolean sums require numeric weights");
    double weight = float_of(wf.constant);
    std::string z = truth_of(g, ctx, bool_node, env2);
    terms.emplace_back(column_index(g, z), weight);
  });
  weighted_row(column_model(g), memo_tables(g), *ctx.state, std::move(terms), op, k);
  return true;
}

// ---- 0/1 columns and boolean expressions -------------------------------------------------------------------

bool form_column_equals_expression(const FormParts& g, BuildContext& ctx, const Value&, FormOperands& w,
                                   const Value& env) {
  // Ties a declared boolean variable to the truth of the other side. Both orientations are tried,
  // the left operand as the variable first, so `b == (x >= 2)` and `(x >= 2) == b` end in the same
  // kind of row.
  if (op_text(w.op) != "==" || !w.left.is_map() || !w.right.is_map()) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const Value& col_side = pass == 0 ? w.left : w.right;
    const Value& expr_side = pass == 0 ? w.right : w.left;
    if (!is_decl_bool_var(g, col_side, env)) continue;
    std::optional<std::string> t;
    runs_cleanly([&] { t = truth_of(g, ctx, expr_side, env); });
    // When the expression has no truth column, the other orientation still gets its turn. Only
    // after both have failed does the form return false.
    if (!t) continue;
    std::string c = column_name_of(g, col_side, env);
    // The expression may already be represented by this very column. The equality then holds by
    // itself, and a row would only subtract the column from itself.
    if (*t == c) return true;
    const int64_t* cc = find_column(g, c);
    const int64_t* tc = find_column(g, *t);
    if (!cc) throw no_column(c);
    if (!tc) throw no_column(*t);
    // Equality is written as c - t = 0, which for two 0/1 columns means both are 1 or both are 0.
    push_sparse_row(*ctx.state, row_from_terms({{*cc, 1.0}, {*tc, -1.0}}), Value::real(0.0), true);
    return true;
  }
  return false;
}

// Handles `s == (sum >= k)` for a boolean s and a sum of boolean variables, with the operands in
// either order. Two rows tie s to the count directly, one for each value of s, without a truth
// column for the comparison.
bool form_reified_bool_sum(const EvalParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                           const Value& env) {
  if (op_text(field(constr, "op")) != "==") return false;
  auto is_ge = [](const Value& q) { return kind_of(q) == node_kind::kConstraint && text_is(q.get("op"), ">="); };
  const Value* s;
  const Value* q;
  if (is_boolean_var_node(g, w.left) && is_ge(w.right)) s = &w.left, q = &w.right;
  else if (is_boolean_var_node(g, w.right) && is_ge(w.left)) s = &w.right, q = &w.left;
  else return false;
  Value k_node = field(*q, "right");
  if (kind_of(k_node) != node_kind::kNumber) return false;
  auto collected = collect_sum(g, field(*q, "left"));
  if (!collected) return false;
  const auto& [names, constant] = *collected;
  Value k = k_node.get_or("value", Value());
  if (!k.is_number() || !constant.is_number())
    throw TypeError("unsupported operand type(s) for -: '" + k.type_name() + "' and '" + constant.type_name() + "'");
  const bool whole = k.is_integral() && constant.is_integral();
  // The count of the variables is whole: a fractional threshold rounds up.
  const double kp = std::ceil(k.to_double() - constant.to_double() - 1e-9);
  const double n = static_cast<double>(names.size());
  std::string sname =
      kind_of(*s) == node_kind::kName ? str(s->at("value")) : multi_indexed_var_name(g, *s, env, nullptr);
  auto col = [&](const std::string& name) {
    const int64_t* c = find_column(g, name);
    if (!c) throw no_column(name);
    return *c;
  };
  BuildState& st = *ctx.state;
  const int64_t sc = col(sname);
  // A threshold of 0 or less is met by every count, so s is fixed at 1. One above the number of
  // variables is never met, so s is fixed at 0. The coefficients below rely on 1 <= kp <= n.
  if (kp <= 0) {
    push_sparse_row(st, {{sc, 1.0}}, Value::real(1.0), true);
  } else if (kp > n) {
    push_sparse_row(st, {{sc, 1.0}}, Value::real(0.0), true);
  } else {
    // For three variables and kp = 2 the rows are 2*s - count <= 0 and count - 2*s <= 1. With s =
    // 1 they demand a count of at least 2 and allow up to 3; with s = 0 they allow at most 1. Each
    // row is slack for the value of s it is not about.
    Entries a{{sc, kp}};
    Entries b;
    for (const std::string& v : names) {
      a.emplace_back(col(v), -1.0);
      b.emplace_back(col(v), 1.0);
    }
    b.emplace_back(sc, -(n - kp + 1.0));
    push_sparse_row(st, row_from_terms(std::move(a)), Value::real(0.0), false);  // s = 1: count >= k
    // kp is whole in either case; `whole` only decides whether the right side is stored as an
    // integer or a real value, following the types of k and the constant.
    Value rhs = whole ? Value::integer(static_cast<int64_t>(kp) - 1) : Value::real(kp - 1.0);
    push_sparse_row(st, row_from_terms(std::move(b)), rhs, false);  // s = 0: count <= k - 1
  }
  return true;
}

// ---- trees against literals, relations ------------------------------------------------------------------------

bool form_tree_literal(const FormParts& g, BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  // Turns a tree compared with 0 or 1 into at most one row that fixes its truth column. An and/or
  // tree under `==` is left for form_and_or_literal, which can write rows on the atoms.
  std::string op = op_text(w.op);
  if (op != "==" && op != "<=" && op != ">=") return false;
  auto literal = [](const Value& n) { return is_bool_literal(n) || is_number_01(n); };
  if (is_bool_tree(w.left) && literal(w.right)) {
  } else if (is_bool_tree(w.right) && literal(w.left)) {
    // literal <= tree reads tree >= literal.
    std::swap(w.left, w.right);
    if (op == "<=") op = ">=";
    else if (op == ">=") op = "<=";
  } else {
    return false;
  }
  int64_t L = is_bool_literal(w.right) ? (field(w.right, "value").truthy() ? 1 : 0)
                                       : static_cast<int64_t>(float_of(field(w.right, "value")));
  // `E` is the one value the truth column may take, and stays empty when no row is due. For
  // example, `1 <= tree` is first read as `tree >= 1` and gives E = 1, `tree <= 0` gives E = 0,
  // and `tree >= 0` leaves it empty.
  std::optional<int64_t> E;
  std::string_view tk = kind_of(w.left);
  if (op == "==") {
    if (tk != node_kind::kAnd && tk != node_kind::kOr) E = L;
  } else if (op == ">=") {
    if (L == 1) E = 1;
  } else if (L == 0) {
    E = 0;
  }
  if (E) {
    std::string c = truth_of(g, ctx, w.left, env);
    fix_column(g, *ctx.state, c, Value::real(static_cast<double>(*E)));
    return true;
  }
  // tree >= 0 and tree <= 1 always hold; an and/or chain equal to a literal goes on.
  return op != "==";
}

// Relates two truth values by `==`, `<=` or `>=`, where `<=` acts as an implication: a true left
// side forces a true right side.
bool form_bool_relation(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  const std::string op = op_text(field(constr, "op"));
  if (op != "==" && op != "<=" && op != ">=") return false;
  const bool lb = is_boolean_var_node(g, w.left), rb = is_boolean_var_node(g, w.right);
  if (!lb && !rb) {
    // Two boolean expressions related by their truth columns: (x >= 2) == (y >= 2).
    auto expression = [&](const Value& n) { return boolean_valued(g, n) && !is_bool_literal(unwrap_paren(n)); };
    if (!expression(w.left) || !expression(w.right)) return false;
    std::string tl, tr;
    if (!absorbs_semantic_error([&] {
          tl = truth_of(g, ctx, w.left, env);
          tr = truth_of(g, ctx, w.right, env);
        }))
      return false;
    // Equal expressions can share one truth column, and `==` between a column and itself needs no
    // row.
    if (tl != tr || op != "==") emit_bool_relation(g, *ctx.state, tl, tr, op);
    return true;
  }
  // Since the case of no boolean variable was dealt with above, equality here means that both
  // sides are boolean variables; such a pair is not handled by this form.
  if (lb == rb) return false;
  const Value& var = lb ? w.left : w.right;
  const Value& expr = lb ? w.right : w.left;
  // A variable that is not boolean has no truth column to relate (the usual
  // `serve[i][j] <= open[j]`): the row is an ordinary linear one.
  {
    const Value inner = unwrap_paren(expr);
    const std::string_view k = kind_of(inner);
    if ((k == node_kind::kName || k == node_kind::kIndexedName) && !is_boolean_var_node(g, inner)) return false;
  }
  std::string t, v;
  if (!absorbs_semantic_error([&] {
        t = truth_of(g, ctx, unwrap_paren(expr), env);
        v = column_name_of(g, var, env);
      }))
    return false;
  // A column related to itself satisfies all three operators, so no row is written, but the
  // constraint still counts as handled.
  if (t != v) {
    // The row reads left op right.
    if (lb) emit_bool_relation(g, *ctx.state, v, t, op);
    else emit_bool_relation(g, *ctx.state, t, v, op);
  }
  return true;
}

// ---- and/or trees -----------------------------------------------------------------------------------------------

bool form_and_or_literal(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                         const Value& env) {
  if (is_bool_literal(w.left) && is_and_or(w.right)) std::swap(w.left, w.right);
  if (!is_and_or(w.left) || !is_bool_literal(w.right) || op_text(field(constr, "op")) != "==") return false;
  const std::string bool_op = str(w.left.at("type"));
  const bool lit_val = w.right.get_or("value", Value::boolean(true)).truthy();
  std::vector<Value> operands;
  // Nested uses of the same operator become one list, so `a && (b && c)` is read as three
  // operands.
  flatten_chain(w.left, bool_op, operands);
  std::vector<std::pair<std::string, int>> literals;
  // One operand that does not resolve to a variable with a polarity clears `atoms`. The list may
  // then be only partly filled, and the direct rows below are not used.
  bool atoms = absorbs_semantic_error([&] {
    for (const Value& o : operands) literals.push_back(resolve_var_and_polarity(g, o, env));
  });
  // Direct rows read every atom's column as a truth value: 0/1 columns only.
  for (const auto& lit : literals) atoms = atoms && is_01_column(g, lit.first);
  BuildState& st = *ctx.state;
  if (atoms) {
    // A negative literal !x is true when 1 - x is 1, so the number of true literals is the signed
    // sum plus `negatives`. The right sides below are bounds on that number with `negatives` moved
    // across.
    const double n = static_cast<double>(literals.size());
    double negatives = 0.0;
    Entries signed_terms;  // +1 per positive, -1 per negative literal
    for (const auto& [name, pol] : literals) {
      signed_terms.emplace_back(column_index(g, name), pol == 1 ? 1.0 : -1.0);
      if (pol != 1) negatives += 1.0;
    }
    if (bool_op == node_kind::kAnd && lit_val) {
      for (const auto& [name, pol] : literals)
        push_sparse_row(st, {{column_index(g, name), 1.0}}, Value::real(pol == 1 ? 1.0 : 0.0), true);
    } else if (bool_op == node_kind::kAnd) {
      // At most n - 1 literals may be true. For `(a && !b) == false`, n = 2 and negatives = 1 give
      // a - b <= 0, which excludes just a = 1, b = 0.
      push_sparse_row(st, row_from_terms(signed_terms), Value::real((n - 1.0) - negatives), false);
    } else if (lit_val) {
      // At least one literal must be true, written negated. `(a || !b) == true` gives -a + b <= 0,
      // which excludes just a = 0, b = 1.
      push_sparse_row(st, row_from_terms(scaled(signed_terms, -1.0)), Value::real(negatives - 1.0), false);
      return true;
    } else {
      // No literal may be true, and one equality is enough because no literal can count below 0.
      // `(a || !b) == false` gives a - b = -1, met only by a = 0, b = 1.
      push_sparse_row(st, row_from_terms(signed_terms), Value::real(-negatives), true);
      return true;
    }
  }
  return absorbs_semantic_error([&] {
    std::string z = truth_of(g, ctx, w.left, env);
    fix_column(g, st, z, Value::real(lit_val ? 1.0 : 0.0));
  });
}

// Enforces an and/or tree that must be true. A conjunction is emitted directly; a disjunction gets
// one 0/1 flag per alternative, rows that bind while the flag is 1, and a final row that asks for
// at least one flag.
bool form_disjunction(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  std::string_view lk = kind_of(w.left);
  if ((lk != node_kind::kAnd && lk != node_kind::kOr) || op_text(field(constr, "op")) != "==") return false;
  if (!w.right.is_map()) not_a_node("The right side of a constraint", w.right);
  // Compared with anything but true, the tree is a 0/1 value of the general row.
  if (!is_true_literal(w.right)) return false;
  if (lk == node_kind::kAnd) {
    emit_conj(g, ctx, w.left, env);
    return true;
  }
  std::vector<std::vector<Value>> ds = disjuncts(w.left);
  BuildState& st = *ctx.state;
  std::vector<int64_t> flags;
  // The comparisons of one alternative share its flag and so hold together. The link runs one way:
  // a flag of 1 enforces them, while a flag of 0 says nothing about whether they hold.
  for (size_t k = 0; k < ds.size(); ++k) {
    std::string flag = add_flag_column(model_input(g), column_model(g), "or_flag_" + std::to_string(k));
    const int64_t fc = column_index(g, flag);
    flags.push_back(fc);
    for (const Value& comp : ds[k]) {
      const std::string op = op_text(comp.at("op"));
      // The comparison is attached to the parts handed to the calls below, so that messages about
      // a switched row can name it.
      const FormParts sw = g.switching(comp);
      Affine a = affine_difference(sw, comp.at("left"), comp.at("right"), env);
      if (op != "!=") {
        enforce_when(sw, st, a, op, fc, false);
        continue;
      }
      // s != r while the flag holds: above r (w = 1) or below it (w = 0);
      // always so against an infinite r.
      if (decided_by_infinity(a.constant, op)) continue;
      // Each `!=` needs a side column of its own. Two of them in the same alternative ask for the
      // same base name, and add_flag_column appends "_" until the name is free.
      const int64_t wc =
          column_index(sw, add_flag_column(model_input(sw), column_model(sw), "or_side_" + std::to_string(k)));
      // For `x != 5`, s is x and the constant is -5. This row reads -x < -5, so x > 5 when w = 1,
      // and the next reads x < 5 when w = 0. Over an integer x that means x >= 6 or x <= 4. With
      // the flag at 0 neither row is on.
      switch_row(sw, st, scaled(a.entries, -1.0), a.constant, true, a.step, {{fc, true}, {wc, true}});
      switch_row(sw, st, a.entries, -a.constant, true, a.step, {{fc, true}, {wc, false}});
    }
  }
  // The negated sum of flags must be at most -1, so at least one alternative is enforced. Without
  // this row all flags could be 0 and the disjunction would demand nothing. Several flags may be 1
  // at once.
  if (!flags.empty()) {
    Entries cover;
    for (int64_t f : flags) cover.emplace_back(f, -1.0);
    push_sparse_row(st, row_from_terms(std::move(cover)), Value::real(-1.0), false);
  }
  return true;
}

}  // namespace tarvo::scipy
