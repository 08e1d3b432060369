// Constraint forms of rewrites, "!=", and sums and counts of comparisons.
// Each form answers whether it ended the handling of the constraint; a form
// that does not apply changes nothing. Rows go to ctx.state, numbered by its
// counters. Only the dispatcher calls them.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/constraints/form_operands.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildContext;

// Rewrites and "!=", sums and counts of comparisons.
// The in-place normalisation of the node (it never ends the handling).
void normalise_comparison_node(const Value& constr, FormOperands& w);
bool form_not_equal(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
bool form_negation_literal(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w,
                           const Value& env);
// Sums of comparisons against a number, and the early reified count: both
// write their rows and let the dispatcher go on.
void form_sum_of_comparisons(const FormParts& g, BuildContext& ctx, const FormOperands& w, const Value& env);
void form_reified_count_early(const FormParts& g, BuildContext& ctx, const FormOperands& w, const Value& env);
bool form_count(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);
bool form_reified_count(const FormParts& g, BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env);

}  // namespace tarvo::scipy
