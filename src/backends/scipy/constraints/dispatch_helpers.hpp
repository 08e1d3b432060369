// What the dispatcher's recognisers do with the generator: sums of
// comparisons, implication sides and rows, collected bounds, boolean
// variables and the rows relating them (recognisers.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "model/interval.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildContext;
struct BuildState;
class SideCoefs;
struct LinearSide;

// Sum of comparisons against a number: `sum(its) (cmp) >= k` or `== k`.
struct SumOfComparisons {
  bool match = false;
  Value comparison, k;                    // the comparison (parentheses removed); the number's value as stored
  std::vector<Value> loop_vars, loop_ranges;
  Value filter;                            // the sum's index filter, None when it has none
};

SumOfComparisons detect_sum_of_comparisons(const EvalParts& g, const Value& left, const Value& right, const Value& op,
                                           const Value& env);

// Implication normalisation: `(cmp) == true` becomes a constraint node; an
// antecedent `(c1 && ... && cn) == true` of linear comparisons becomes
// `t == 1` with t the truth column of the conjunction.
std::pair<Value, Value> normalize_implication_nodes(const FormParts& g, BuildContext& ctx, const Value& ant,
                                                    const Value& cons, const Value& env);

void tighten_lower_bound(ColumnModel& columns, const Value& symbol, double val);

void tighten_upper_bound(ColumnModel& columns, const Value& symbol, double val);

void tighten_collected_bounds(ColumnModel& columns, const Value& symbol, double val);

Value var_name(const EvalParts& g, const Value& node, const Value& env);

LinearSide impl_linear(const EvalParts& g, const Value& expr, const Value& env);

LinearSide impl_difference(const EvalParts& g, const Value& left, const Value& right, const Value& env);

// One less-or-equal row: the coefficients, plus `flag_coef` at the flag column.
void impl_add_row(ColumnModel& columns, BuildState& state, const SideCoefs& coefs, double flag_coef, double rhs,
                  const std::string& flag_name);

// g with `g <= 0` exactly when the consequent holds; strict operators moved
// by BOOL_EPS when `shift_strict`.
LinearSide impl_consequent(const EvalParts& g, const Value& cons_node, const std::string& op, const Value& env,
                           bool shift_strict);

Interval impl_bounds(const EvalParts& g, const Value& expr);

bool is_boolean_var_node(const ModelInput& input, const Value& node);

// declared boolean decision variable
bool is_decl_bool_var(const EvalParts& g, const Value& node, const Value& env);

// an existing 0/1 column
// The truth column of a boolean expression; empty when the request fails
// (a plain variable, a number or a literal has none).
std::optional<std::string> try_expr(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env);

// Scalar boolean variables and numbers joined by "+": (names, constant).
std::optional<std::pair<std::vector<std::string>, Value>> collect_sum(const EvalParts& g, const Value& node);

// One row relating two columns by `rel_op` ("==": eq row; "<=" and ">=": ub
// rows); "eq" or "ub". The row is numbered and counted as it is appended.
std::string emit_bool_relation(ColumnModel& columns, BuildState& state, const std::string& lhs_var,
                               const std::string& rhs_var, const std::string& rel_op);

std::pair<std::string, int> resolve_var_and_polarity(const EvalParts& g, const Value& atom, const Value& env);

void emit_conj(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env);

// The truth column of a boolean expression, from the reification of this pass.
std::string truth_column_of(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env);

}  // namespace tarvo::scipy
