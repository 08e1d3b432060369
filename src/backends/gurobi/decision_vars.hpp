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
// Whether the script writes the bounds a decision variable's declaration
// states (`lower_bound`, `upper_bound`) on its columns: an indexed family's
// (a boolean family's where they narrow 0..1), never a scalar's. What reads
// a column's bounds reads these only where they are written.
bool writes_stated_bounds(const Value& decl);

}  // namespace tarvo::gurobi
