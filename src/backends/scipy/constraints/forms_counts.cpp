// Comparisons against true/false rewritten in place, the "!=" encodings,
// negations against a literal, and sums and counts of comparisons (plain
// and reified).
//
// Every term of a count is the exact truth of its comparison, whatever the
// operator: z = 1 when the comparison holds and z = 0 when it fails, with a
// gap of one unit over integers. Only the index combinations that pass the
// sum's filter are counted.
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/constraints/forms_counts.hpp"
#include "backends/scipy/constraints/comparison_truth.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::comparison_op;
using nodes::field;
using nodes::kind_of;
using nodes::new_node;
using nodes::op_text;
using nodes::text_is;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;

// The operator arrives as a Value, so a caller can pass on the one of an existing node or a fresh
// string. The node carries no sem_type, so boolean_comparison does not match it, while
// form_negation_literal looks for exactly this kind under a not.
Value constraint_node(const Value& op, const Value& left, const Value& right) {
  return new_node(
      {{"type", Value::str(std::string(node_kind::kConstraint))}, {"op", op}, {"left", left}, {"right", right}});
}

Value true_literal() {
  return new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                   {"value", Value::boolean(true)},
                   {"sem_type", Value::str("boolean")}});
}

// A comparison written as a boolean binop.
bool boolean_comparison(const Value& n) {
  // Parentheses are not removed here: normalise_comparison_node strips the operands before it
  // asks.
  return kind_of(n) == node_kind::kBinop && text_is(n.get("sem_type"), "boolean") &&
         comparison_op(op_text(field(n, "op")));
}

// The operator of the complement: not (a <= b) is a > b, and so on.
std::string complement(const std::string& o) {
  // The last return serves "!=", but any other text would land there too, so callers check
  // comparison_op first.
  if (o == "<=") return ">";
  if (o == "<") return ">=";
  if (o == ">=") return "<";
  if (o == ">") return "<=";
  if (o == "==") return "!=";
  return "==";
}

// The type test comes first so that a threshold that is not a number raises the Python-style
// TypeError.
Value negated(const Value& v) {
  if (!v.is_number()) throw TypeError("bad operand type for unary -: '" + v.type_name() + "'");
  return python_negate(v);
}

// A count threshold: `count > k` is `count >= floor(k) + 1`, `count < k` is
// `count <= ceil(k) - 1`, and `count >= k` is `count >= ceil(k)`; a whole
// threshold stays as it is (an int stays an int).
Value count_threshold(const Value& k, const std::string& op) {
  // Counts are whole numbers, so a strict bound can become a non-strict one without losing a
  // solution: count > 2 becomes count >= 3, and count < 2 becomes count <= 1.
  if (!k.is_number()) throw TypeError("unsupported threshold type: '" + k.type_name() + "'");
  if (k.is_integral()) {
    if (op == ">") return python_arith(k, Value::integer(1), '+');
    if (op == "<") return python_arith(k, Value::integer(1), '-');
    return k;
  }
  // For k = 2.5, ">" gives 2 + 1 = 3, "<" gives 3 - 1 = 2 and ">=" gives 3. With "<=" and "==" k
  // stays 2.5: the first admits the same counts anyway, and rounding the second would admit a
  // count where none is equal.
  double d = k.to_double();
  if (op == ">") return Value::real(std::floor(d) + 1.0);
  if (op == "<") return Value::real(std::ceil(d) - 1.0);
  if (op == ">=") return Value::real(std::ceil(d));
  return k;
}

// A sum whose terms are comparisons of any operator, "!=" included.
bool sum_of_any_comparisons(const Value& node) {
  // The sum must stand without parentheses of its own; only its term is unwrapped. form_count and
  // form_reified_count use this test because truth_of gives them the column of a term, whereas
  // sum_with_comparison is limited to simple comparisons.
  if (kind_of(node) != node_kind::kSum) return false;
  Value term = unwrap_paren(field(node, "expression"));
  return kind_of(term) == node_kind::kBinop && comparison_op(op_text(field(term, "op")));
}

}  // namespace

// ---- comparisons against true/false, in place -----------------------------------------------------------

void normalise_comparison_node(const Value& constr, FormOperands& w) {
  // The node is edited through the const reference, so the constraint itself changes. Each step
  // keeps node and w in agreement, because later forms read some parts from constr and others from
  // w.
  MapObj& node = constr.map();
  for (const char* side : {"left", "right"}) {
    Value& v = side[0] == 'l' ? w.left : w.right;
    // One layer is removed per turn and written back at once, so stopping at a layer without a
    // usable inner node still leaves w and node equal. The depth limit bounds the loop on extreme
    // nesting.
    for (int depth = 0; kind_of(v) == node_kind::kParens; ++depth) {
      if (depth > tarvo::NestingGuard::kLimit) nodes::parentheses_too_deep();
      const Value* inner = v.get("expression");
      if (!inner || !inner->is_map()) break;
      v = *inner;
      node.set(std::string_view(side), v);
    }
  }
  // Only a true boolean value matches; a literal node holding a number is left alone.
  auto literal = [](const Value& n, bool want) {
    if (kind_of(n) != node_kind::kBooleanLiteral) return false;
    const Value* v = n.get("value");
    return v && v->is_bool() && v->as_bool() == want;
  };
  // Run after each rewrite, since the next test looks at w and not at the node.
  auto read_back = [&] {
    w.left = constr.at("left");
    w.right = constr.at("right");
    w.op = constr.get_or("op", Value());
  };
  // (c) == true is c itself.
  if (op_text(w.op) == "==" && literal(w.right, true) && boolean_comparison(w.left)) {
    // c keeps hold of the inner comparison while the fields of the outer node are replaced. One
    // layer is peeled, and the next test sees the result: ((a <= b) == false) == true, with no
    // parentheses nodes left inside, first becomes (a <= b) == false and then not (a <= b) ==
    // true.
    Value c = w.left;
    node.set("op", c.at("op"));
    node.set("left", c.at("left"));
    node.set("right", c.at("right"));
    read_back();
  }
  // (c) == false is not(c) == true.
  if (op_text(w.op) == "==" && literal(w.right, false) && boolean_comparison(w.left)) {
    // The comparison is wrapped as a constraint node because form_negation_literal takes the
    // complement only of that kind: (x <= 3) == false becomes not (x <= 3) == true here and x > 3
    // there.
    Value wrapped = constraint_node(w.left.at("op"), w.left.at("left"), w.left.at("right"));
    node.set("left", new_node({{"type", Value::str(std::string(node_kind::kNot))},
                               {"value", wrapped},
                               {"sem_type", Value::str("boolean")}}));
    node.set("right", true_literal());
    read_back();
  }
}

// ---- "!=" ----------------------------------------------------------------------------------------------

bool form_not_equal(const FormParts& g, BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  // The cases run from the cheapest encoding to the most general. Past this test the form either
  // ends the handling or throws, so a "!=" never falls through to a later form.
  if (op_text(w.op) != "!=") return false;
  BuildState& st = *ctx.state;
  const Value& l = w.left;
  const Value& r = w.right;
  const bool lb = is_boolean_var_node(g, l), rb = is_boolean_var_node(g, r);
  // A missing column raises an error here, before its index can reach a row.
  auto col = [&](const std::string& name) {
    const int64_t* c = find_column(g, name);
    if (!c) throw no_column(name);
    return *c;
  };
  if (lb && rb) {
    // Exactly one of the two: x + y = 1 (one column against itself: 2x = 1, no solution).
    int64_t a = col(column_name_of(g, l, env)), b = col(column_name_of(g, r, env));
    // The last argument of push_sparse_row selects the row type: true for an equality, false for
    // "<=".
    push_sparse_row(st, row_from_terms({{a, 1.0}, {b, 1.0}}), Value::real(1.0), true);
    g.notes.add("# encoded != (boolean xor)");
    return true;
  }
  static const std::vector<Value> kZeroOne{Value::integer(0), Value::integer(1)};
  if ((lb && is_number_literal(r, kZeroOne)) || (rb && is_number_literal(l, kZeroOne))) {
    const Value& var = lb ? l : r;
    const Value& lit = lb ? r : l;
    // A 0/1 column that differs from one value must take the other: x != 1 fixes x to 0, and x !=
    // 0 fixes x to 1.
    double enforce = 1.0 - float_of_number(lit.at("value"));
    push_sparse_row(st, {{col(column_name_of(g, var, env)), 1.0}}, Value::real(enforce), true);
    g.notes.add("# encoded != (boolean var vs literal)");
    return true;
  }
  // A truth value against a literal: its truth column takes the other value.
  auto literal_value = [&](const Value& n) -> std::optional<double> {
    // Boolean literals and the numbers 0 and 1 share one scale here. Any other number, such as 2,
    // yields nothing and leaves the constraint to the general comparison below.
    Value u = unwrap_paren(n);
    if (kind_of(u) == node_kind::kBooleanLiteral) return field(u, "value").truthy() ? 1.0 : 0.0;
    if (is_number_literal(u, kZeroOne)) return float_of_number(u.at("value"));
    return std::nullopt;
  };
  // The first pass takes the left side against a literal on the right, the second the reverse.
  for (int pass = 0; pass < 2; ++pass) {
    const Value& side = pass == 0 ? l : r;
    std::optional<double> lit = literal_value(pass == 0 ? r : l);
    // A side that is itself a literal is skipped, so true != false goes on to the exclusive or
    // below.
    if (!lit || !boolean_valued(g, side) || literal_value(side)) continue;
    // For (a <= b) != true the row fixes the truth column of a <= b to 1 - 1 = 0.
    push_sparse_row(st, {{col(truth_of(g, ctx, side, env)), 1.0}}, Value::real(1.0 - *lit), true);
    g.notes.add("# encoded != via truth var fallback");
    return true;
  }
  std::string t;
  if (boolean_valued(g, l) && boolean_valued(g, r)) {
    // Two truth values: their exclusive or holds.
    t = truth_of(g, ctx,
                 new_node({{"type", Value::str(std::string(node_kind::kBinop))},
                           {"op", Value::str("!=")},
                           {"left", l},
                           {"right", r},
                           {"sem_type", Value::str("boolean")}}),
                 env);
  } else {
    // At least one side is not a truth value, so the two sides are compared as quantities.
    t = comparison_truth_var(g,
                             new_node({{"type", Value::str(std::string(node_kind::kBinop))},
                                       {"op", Value::str("!=")},
                                       {"left", l},
                                       {"right", r},
                                       {"sem_type", Value::str("boolean")}}),
                             env, ctx);
  }
  // The column holds the truth of the whole "!=", so fixing it to 1 states the constraint.
  push_sparse_row(st, {{col(t), 1.0}}, Value::real(1.0), true);
  g.notes.add("# encoded != via truth var fallback");
  return true;
}

// ---- negations against a literal ------------------------------------------------------------------------

bool form_negation_literal(const FormParts& g, BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  // Each branch below hands a constraint without the outer not back to handle_constraint, which
  // writes the rows; this form writes none itself.
  if (op_text(w.op) != "==" || kind_of(w.left) != node_kind::kNot || kind_of(w.right) != node_kind::kBooleanLiteral)
    return false;
  Value inner = unwrap_paren(field(w.left, "value"));
  const bool want_true = field(w.right, "value").truthy();
  if (!want_true) {
    // not X == false: X holds.
    handle_constraint(g, ctx, constraint_node(Value::str("=="), inner, true_literal()), env);
    return true;
  }
  // Only a constraint node takes this shortcut. A comparison written as a boolean binop goes
  // through X == false at the end, which normalise_comparison_node turns into a not over a
  // constraint node.
  if (kind_of(inner) == node_kind::kConstraint && comparison_op(op_text(field(inner, "op")))) {
    // not (l op r): the complementary comparison, strict where op was not.
    const std::string op_in = op_text(inner.at("op"));
    if (op_in == "==") g.notes.add("# encoded != (NOT of ==)");
    handle_constraint(g, ctx,
                      constraint_node(Value::str(complement(op_in)), field(inner, "left"), field(inner, "right")), env);
    return true;
  }
  // not X == true: X == false.
  handle_constraint(g, ctx,
                    constraint_node(Value::str("=="), inner,
                                    new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                                              {"value", Value::boolean(false)},
                                              {"sem_type", Value::str("boolean")}})),
                    env);
  return true;
}

// ---- sums of comparisons against a number --------------------------------------------------------------------

namespace {

// The sum and the comparison inside it of `sum(...) (cmp)`, parentheses removed.
bool sum_with_comparison(const Value& side, Value& sum, Value& cmp) {
  // sum and cmp are assigned even when the answer is false, so callers may use them only after
  // true.
  sum = unwrap_paren(side);
  if (kind_of(sum) != node_kind::kSum) return false;
  cmp = unwrap_paren(field(sum, "expression"));
  return is_simple_comparison(cmp);
}

// One 0/1 column per term of `sum` under `env`, equal to the truth of `cmp`
// in that term.
std::vector<int64_t> counted_truths(const FormParts& g, BuildState& st, const Value& sum, const Value& cmp,
                                    const Value& env) {
  // This creates columns and writes rows, so callers finish their own matching before they call
  // it. A sum with no terms gives an empty list.
  std::vector<int64_t> columns;
  const std::string cmp_op = op_text(field(cmp, "op"));
  const FormParts sw = g.switching(cmp);
  for_each_sum_term(sw, sum, env, [&](const Value& env2) {
    // Each term gets its own column, and env2 binds the sum's indices for that term. The side
    // column is made inside the callback, so it exists only if the reification asks for one.
    const int64_t z = column_index(sw, ensure_aux_binary(sw, "cmp_sum"));
    Affine a = affine_difference(sw, field(cmp, "left"), field(cmp, "right"), env2);
    reify_comparison_into(sw, st, a, cmp_op, z,
                          [&] { return column_index(sw, ensure_aux_binary(sw, "cmp_sum_side")); });
    columns.push_back(z);
  });
  return columns;
}

}  // namespace

void form_sum_of_comparisons(const FormParts& g, BuildContext& ctx, const FormOperands& w, const Value& env) {
  const std::string op = op_text(w.op);
  // The other operators are left to form_count, which also rounds strict and fractional
  // thresholds.
  if (op != ">=" && op != "==") return;
  Value sum, cmp;
  Value number = unwrap_paren(w.right);
  if (kind_of(number) != node_kind::kNumber || !sum_with_comparison(w.left, sum, cmp)) return;
  const Value k = field(number, "value");
  BuildState& st = *ctx.state;
  Entries count;
  for (int64_t z : counted_truths(g, st, sum, cmp, env)) count.emplace_back(z, 1.0);
  Entries row = row_from_terms(std::move(count));
  // Inequality rows are "<=", so count >= 2 over three terms is written -z1 - z2 - z3 <= -2. A
  // fractional k needs no rounding here: -count <= -2.5 already demands 3.
  if (op == ">=") {
    for (auto& e : row) e.second = -e.second;
    push_sparse_row(st, row, negated(k), false);
  } else {
    push_sparse_row(st, row, k, true);
  }
}

void form_reified_count_early(const FormParts& g, BuildContext& ctx, const FormOperands& w, const Value& env) {
  if (op_text(w.op) != "==" || kind_of(w.left) != node_kind::kName) return;
  Value r_un = unwrap_paren(w.right);
  const std::string r_op = op_text(field(r_un, "op"));
  if (kind_of(r_un) != node_kind::kBinop || (r_op != ">=" && r_op != ">")) return;
  Value k_node = field(r_un, "right");
  Value sum, cmp;
  if (!sum_with_comparison(field(r_un, "left"), sum, cmp) || kind_of(k_node) != node_kind::kNumber) return;
  // The name is used as it stands, without env, so this early form covers plain names;
  // form_reified_count resolves indexed ones.
  const Value b_value = field(w.left, "value");
  if (!b_value.is_str()) return;
  std::string b_var = b_value.as_str();
  // b must be a 0/1 column (or become one).
  if (has_column(g, b_var) && !is_01_column(g, b_var)) return;
  // From here only ">=" is left: a count > 2 has k = 3.
  const double k = count_threshold(k_node.get_or("value", Value()), r_op).to_double();
  BuildState& st = *ctx.state;
  const std::vector<int64_t> z_indices = counted_truths(g, st, sum, cmp, env);
  // The helper may answer with a different name, so its result replaces b_var before the lookup.
  if (!has_column(g, b_var)) b_var = ensure_aux_binary(g, b_var);
  const int64_t b = column_index(g, b_var);
  const double n = static_cast<double>(z_indices.size());
  // With n = 3 and k = 2 the rows are 2b - count <= 0 and count - 2b <= 1. For b = 1 they ask for
  // 2 <= count <= 3, for b = 0 only count <= 1.
  Entries row_a{{b, k}}, row_b;
  for (int64_t z : z_indices) {
    row_a.emplace_back(z, -1.0);
    row_b.emplace_back(z, 1.0);
  }
  // n - k + 1 is the smallest coefficient that frees the row at b = 1, where the limit becomes (k
  // - 1) + (n - k + 1) = n. If k exceeds n, the first row forces b = 0; if k is 0 or less, this
  // one forces b = 1.
  row_b.emplace_back(b, -(n - k + 1.0));
  push_sparse_row(st, row_from_terms(std::move(row_a)), Value::real(0.0), false);  // b = 1: at least k hold
  push_sparse_row(st, row_from_terms(std::move(row_b)), Value::real(k - 1.0), false);  // b = 0: at most k - 1
}

bool form_count(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  const std::string op = op_text(field(constr, "op"));
  // "!=" is refused because a single row cannot exclude one value from the middle of a range.
  if (op != ">=" && op != "==" && op != ">" && op != "<=" && op != "<") return false;
  if (!sum_of_any_comparisons(w.left) || kind_of(w.right) != node_kind::kNumber) return false;
  const Value k = count_threshold(w.right.get_or("value", Value()), op);
  const Value comp_proto = unwrap_paren(field(w.left, "expression"));
  Entries count;
  // Every truth column is made before the count row.
  for_each_sum_term(g, w.left, env, [&](const Value& env2) {
    // truth_of accepts any comparison operator, so terms with "!=" are counted as well.
    count.emplace_back(column_index(g, truth_of(g, ctx, comp_proto, env2)), 1.0);
  });
  Entries row = row_from_terms(std::move(count));
  BuildState& st = *ctx.state;
  // count_threshold has already moved strictness into k, so ">" shares the row of ">=" and "<"
  // that of "<=": count > 2 is written -count <= -3.
  if (op == ">=" || op == ">") {
    for (auto& e : row) e.second = -e.second;
    push_sparse_row(st, row, negated(k), false);
  } else {
    push_sparse_row(st, row, k, op == "==");
  }
  return true;
}

bool form_reified_count(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  if (op_text(field(constr, "op")) != "==") return false;
  auto is_var = [](const Value& n) { return kind_of(n) == node_kind::kName || kind_of(n) == node_kind::kIndexedName; };
  if (!is_var(w.left) && !is_var(w.right)) return false;
  // The variable on the left; a form that does not apply leaves the operands
  // as they were (x == y keeps its orientation for the general row).
  const bool exchanged = is_var(w.right);
  // With variables on both sides exchanged is true and cmp_expr is a variable too, which the binop
  // test below rejects.
  const Value bool_var = exchanged ? w.right : w.left;
  const Value cmp_expr = unwrap_paren(exchanged ? w.left : w.right);
  const std::string c_op = op_text(field(cmp_expr, "op"));
  if (kind_of(cmp_expr) != node_kind::kBinop || (c_op != ">=" && c_op != ">")) return false;
  Value sum_node = field(cmp_expr, "left");
  Value k_node = field(cmp_expr, "right");
  if (!sum_of_any_comparisons(sum_node) || kind_of(k_node) != node_kind::kNumber) return false;
  const std::string b_name = column_name_of(g, bool_var, env);
  // The two rows describe b only at 0 and 1, so an existing column with a wider range is refused.
  // This happens before any truth column is made, so a refusal leaves the model unchanged.
  if (has_column(g, b_name) && !is_01_column(g, b_name)) return false;
  const double k = count_threshold(k_node.get_or("value", Value()), c_op).to_double();
  const Value comp_proto = unwrap_paren(field(sum_node, "expression"));
  std::vector<int64_t> z_cols;
  for_each_sum_term(g, sum_node, env,
                    [&](const Value& env2) { z_cols.push_back(column_index(g, truth_of(g, ctx, comp_proto, env2))); });
  // Unlike the early form, the new column keeps exactly the name b_name, under which other
  // constraints can find it.
  if (!has_column(g, b_name)) add_truth_column(g, b_name);
  const int64_t b = column_index(g, b_name);
  const double n = static_cast<double>(z_cols.size());
  // The same pair of rows as in form_reified_count_early. For count > 1 over four terms k is 2,
  // giving 2b - count <= 0 and count - 3b <= 1: b = 1 allows 2 to 4, b = 0 allows 0 or 1.
  Entries row_a{{b, k}}, row_b;
  for (int64_t z : z_cols) {
    row_a.emplace_back(z, -1.0);
    row_b.emplace_back(z, 1.0);
  }
  row_b.emplace_back(b, -(n - k + 1.0));
  BuildState& st = *ctx.state;
  push_sparse_row(st, row_from_terms(std::move(row_a)), Value::real(0.0), false);
  push_sparse_row(st, row_from_terms(std::move(row_b)), Value::real(k - 1.0), false);
  return true;
}

}  // namespace tarvo::scipy
