// Constraint forms of implications.
// Each form answers whether it ended the handling of the constraint; a form
// that does not apply changes nothing. Rows go to ctx.state, numbered by its
// counters. Only the dispatcher calls them.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/constraints/form_operands.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildContext;

// Implications: an implication expression against
// a literal, and implication constraints (which always end).
bool form_implies_literal(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);
void form_implication(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);

}  // namespace tarvo::scipy
