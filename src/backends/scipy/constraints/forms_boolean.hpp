// Constraint forms over truth values.
// Each form answers whether it ended the handling of the constraint; a form
// that does not apply changes nothing. Rows go to ctx.state, numbered by its
// counters. Only the dispatcher calls them.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/constraints/form_operands.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildContext;

// Boolean trees and boolean "!=".
bool form_tree_constant(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);
bool form_boolean_inequality(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);
// Weighted boolean sums: the first placement, then the second (which strips
// the parentheses of the working operands first).
bool form_weighted_sum_early(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                             const Value& env);
bool form_weighted_sum(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
// 0/1 column equal to a boolean expression; reified sums of boolean variables.
bool form_column_equals_expression(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                                   const Value& env);
bool form_reified_bool_sum(const EvalParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                           const Value& env);
// Trees of 0/1 atoms against a literal; a boolean variable related to a boolean expression.
bool form_tree_literal(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
bool form_bool_relation(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
// And/or trees against a literal; disjunctions of comparisons.
bool form_and_or_literal(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
bool form_disjunction(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);

}  // namespace tarvo::scipy
