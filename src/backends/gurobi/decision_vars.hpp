// Decision variables in expressions and declarations (lookups.cpp).
#pragma once

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Inputs;

// Whether an expression mentions a decision variable.
bool expr_depends_on_decision_var(const Inputs& in, const Value& node);
// The declaration of the decision variable named `base` (scalar or indexed);
// null when `base` names none.
const Value* dvar_declaration(const Inputs& in, const Value& base);

}  // namespace tarvo::gurobi
