// The forms the back ends do not take, lowered into forms they do: min-max
// objectives and if/else in constraints; products of decision variables are
// refused by name before anything else.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// minimize max(i in I) e[i] over decision variables becomes: minimize z
// with z >= e[i] for every i, z a new free variable; maximize min(...)
// alike with <=. Aggregates elsewhere are left to lower_aggregates.
// Over data the aggregate is a constant, folded by the checks.
void lower_min_max_objective(State& st);

// Whether an expression names any of `names` (as written, before checks).
bool mentions(const ExprP& e, const std::unordered_set<std::string>& names);

// Products and quotients of numeric decision variables are not linear:
// refused by name before any other fault of the model, as both back
// ends would.
void refuse_nonlinear(State& st);

// Checks a list of constraints, lowering each if/else first: a condition
// known now keeps one part in place; one that depends on an index
// becomes foralls over one element filtered by the condition and by its
// negation.
void check_cons_list(State& st, std::vector<Cons>& list);

}  // namespace tarvo::opl::sem
