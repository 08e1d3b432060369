// Logical combinations of linear comparisons: taking and/or chains apart,
// and writing a disjunction (big-M rows with one 0/1 flag per comparison and
// a row that requires one flag) or a conjunction (one row per comparison)
// into the generator's own matrices.
#include <algorithm>

#include "common/pyrepr.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/rows.hpp"
#include "model/build_place.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// A missing key and a value that is not a string both count as no match, so callers may pass nodes
// of any shape without checking first.
bool field_is(const Value& node, std::string_view key, std::string_view text) {
  const Value* v = node.get(key);
  return v && v->is_str() && v->as_str() == text;
}

// Broader than is_linear_comparison: the strict operators `<` and `>` pass here as well. Both
// writers below run it over every comparison before they add anything.
bool known_comparison(const Value& op) {
  if (!op.is_str()) return false;
  const std::string& o = op.as_str();
  return o == "<=" || o == ">=" || o == "==" || o == "<" || o == ">" || o == "!=";
}

using Entries = std::vector<std::pair<int64_t, double>>;

// Takes the list by value, so the caller's row stays as it was and can still be used for the
// opposite direction, as `==` needs.
Entries negated(Entries e) {
  for (auto& [col, v] : e) v = -v;
  return e;
}

// The entries with one more column (which no entry holds yet), in column order.
Entries with_column(Entries e, int64_t col, double v) {
  // The new column goes at the end and the sort puts it in its place. Two entries for one column
  // would not be merged here, so the caller has to pass a column that the row lacks.
  e.emplace_back(col, v);
  std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return e;
}

}  // namespace

// Requires a binary node marked boolean whose operator is `<=`, `>=`, `==` or `!=`. A strict `<`
// or `>` gives false here although the row writers below can handle both.
bool is_linear_comparison(const Value& node) {
  if (!field_is(node, "type", node_kind::kBinop)) return false;
  if (!field_is(node, "sem_type", "boolean")) return false;
  const Value* op = node.get("op");
  if (!op || !op->is_str()) return false;
  const std::string& o = op->as_str();
  return o == "<=" || o == ">=" || o == "==" || o == "!=";
}

// Descends only through nodes of `target_type` and appends the leaves from left to right, so a
// chain a, (b, c) of one type comes out as a, b, c. A node of another type is kept whole, even
// when chains of `target_type` lie deeper inside it. A missing child is passed on as a none value,
// which is no map and so lands in `out` as a leaf.
void flatten_bool(const Value& node, std::string_view target_type, std::vector<Value>& out) {
  DepthGuard guard(" while flattening a boolean chain");
  if (!node.is_map() || !field_is(node, "type", target_type)) {
    out.push_back(node);
    return;
  }
  flatten_bool(node.get_or("left", Value()), target_type, out);
  flatten_bool(node.get_or("right", Value()), target_type, out);
}

// Adds one row: `entries` == `rhs` when `eq` is set, `entries` <= `rhs` otherwise. There is no
// matrix for >=, so callers negate both the entries and the right side for that direction.
void append_dense_row(const ColumnModel& columns, RowModel& model, bool eq,
                      const std::vector<std::pair<int64_t, double>>& entries, double rhs) {
  SparseRows& rows = eq ? model.A_eq : model.A_ub;
  int64_t n = static_cast<int64_t>(column_count(columns));
  // Rows made before a column existed read as zero there.
  if (rows.ncols < n) rows.ncols = n;
  // The matrix row and its right side have to be pushed together, since they are matched by
  // position.
  rows.append_row(entries);
  (eq ? model.b_eq : model.b_ub).push_back(Value::real(rhs));
}

// Each disjunct gets a 0/1 flag z. At z = 1 its big-M row enforces the comparison, at z = 0 the
// row is loosened by M, and a last row demands at least one flag. The implication runs one way
// only: a flag may stay 0 although its comparison happens to hold.
void linearize_or(const FormParts& g, const std::vector<Value>& comparisons, const Value& env) {
  Value env_eval = env.is_map() && !env.map().empty() ? env : Value::new_map();
  // Every operator is checked first, so that a refused one leaves nothing behind.
  for (const Value& comp : comparisons) {
    Value op = comp.get_or("op", Value());
    if (!known_comparison(op)) throw unsupported_operator_error("disjunction", str_clipped(op));
  }
  std::vector<int64_t> flags;
  for (const Value& comp : comparisons) {
    const std::string op = comp.get_or("op", Value()).as_str();
    // x != k holds when x < k or x > k: two disjuncts of this disjunction.
    std::vector<std::string> parts = op == "!=" ? std::vector<std::string>{"<", ">"} : std::vector<std::string>{op};
    for (const std::string& part : parts) {
      std::string z = ensure_aux_binary(g, "or_flag");
      // The flag's column must exist before the rows are written, because append_dense_row widens
      // the matrix to the current column count.
      int64_t zcol = *find_column(g, z);
      flags.push_back(zcol);
      // M is worked out from the whole comparison and covers f in both directions, so the same
      // value serves the `<=` row, the `>=` row and both halves of `!=`.
      double M = big_m_for_comparison(g, comp, env_eval);
      LinearForm lf = eval_expr(g, comp.at("left"), env_eval);
      const Value& rhs_node = comp.at("right");
      LinearForm rf;
      if (rhs_node.is_map()) rf = eval_expr(g, rhs_node, env_eval);
      else rf.constant = rhs_node.is_number() ? rhs_node : Value::real(0.0);
      // f = left - right
      SideCoefs f;
      // Coefficients are gathered by name and checked against the columns before this disjunct
      // writes a row, so an unknown name throws without leaving half of a `==` pair behind.
      for_each_coef(lf, [&](const std::string& n, double a) { f.add_name(n, a); });
      for_each_coef(rf, [&](const std::string& n, double a) { f.add_name(n, -a); });
      for (const SideCoefs::Entry& e : f.entries())
        if (!column_of_term(g, e.name)) throw no_column(e.name);
      double k = lf.constant.to_double() - rf.constant.to_double();
      Entries row = side_entries(g, f);
      bool integral = integral_entries(g, row);
      // f + M z <= M and -f + M z <= M
      if (part == "<=" || part == "==")
        append_dense_row(column_model(g), row_model(g), false, with_column(row, zcol, M), M - k);
      // With x >= 5 and M = 11, k is -5 and the row reads -x + 11 z <= 6. At z = 1 that is x >= 5,
      // at z = 0 only x >= -6. For x <= 5 the row above gives x + 11 z <= 16.
      if (part == ">=" || part == "==")
        append_dense_row(column_model(g), row_model(g), false, with_column(negated(row), zcol, M), M + k);
      // For x < 5 over integers, -k is 5 and the adjusted bound r is 4, so z = 1 leaves x <= 4.
      if (part == "<") {
        double r = strict_adjusted_rhs("<", -k, integral).second;
        append_dense_row(column_model(g), row_model(g), false, with_column(row, zcol, M), M + r);
      }
      // For x > 5 over integers r is 6. The row is negated, hence M - r: with M = 11 it reads -x +
      // 11 z <= 5, and z = 1 gives x >= 6.
      if (part == ">") {
        double r = strict_adjusted_rhs(">", -k, integral).second;
        append_dense_row(column_model(g), row_model(g), false, with_column(negated(row), zcol, M), M - r);
      }
    }
  }
  // Without flags the closing row would read 0 <= -1, which no point satisfies, so an empty list
  // adds nothing.
  if (flags.empty()) return;
  // The sum of the flags >= 1, negated to fit the <= matrix: -z1 - z2 <= -1.
  Entries at_least_one;
  for (int64_t z : flags) at_least_one.emplace_back(z, -1.0);
  std::sort(at_least_one.begin(), at_least_one.end());
  append_dense_row(column_model(g), row_model(g), false, at_least_one, -1.0);
}

// All comparisons must hold, so each becomes a plain row without flag or M, except `!=`, which
// goes through linearize_or. Operators are checked in a pass of their own, so a refused one throws
// before any row exists.
void expand_and(const FormParts& g, const std::vector<Value>& comparisons, const Value& env) {
  Value env_eval = env.is_map() && !env.map().empty() ? env : Value::new_map();
  for (const Value& comp : comparisons) {
    const Value& op = comp.at("op");
    if (!known_comparison(op)) throw unsupported_operator_error("conjunction", str_clipped(op));
  }
  for (const Value& comp : comparisons) {
    const std::string op = comp.at("op").as_str();
    if (op == "!=") {
      // Not a single row: x != k is the disjunction x < k or x > k.
      linearize_or(g, {comp}, env_eval);
      continue;
    }
    LinearSide lhs = accumulate_sum_to_dict(g, comp.at("left"), env_eval, 1.0);
    const Value& right = comp.at("right");
    LinearSide rhs;
    if (right.is_map()) rhs = accumulate_sum_to_dict(g, right, env_eval, 1.0);
    else rhs.constant = right.is_number() ? right.to_double() : 0.0;
    SideCoefs f = lhs.coefs;
    // Moves the right side over, giving f = left - right with constant k. Every branch below then
    // states f's columns against -k.
    for (const SideCoefs::Entry& e : rhs.coefs.entries()) f.add_entry(e, -1.0);
    double k = lhs.constant - rhs.constant;
    Entries row = side_entries(g, f);
    // For x + 2 >= y, k is 2 and the negated row is -x + y <= 2. Strict operators first get a
    // non-strict bound from strict_row_rhs; for `>` that bound is negated together with the row.
    if (op == "==") append_dense_row(column_model(g), row_model(g), true, row, -k);
    else if (op == "<=") append_dense_row(column_model(g), row_model(g), false, row, -k);
    else if (op == ">=") append_dense_row(column_model(g), row_model(g), false, negated(row), k);
    else if (op == "<")
      append_dense_row(column_model(g), row_model(g), false, row,
                       strict_row_rhs(column_model(g), memo_tables(g), "<", -k, row));
    else if (op == ">")
      append_dense_row(column_model(g), row_model(g), false, negated(row),
                       -strict_row_rhs(column_model(g), memo_tables(g), ">", -k, row));
  }
}

}  // namespace tarvo::scipy
