// Folding: data expressions computed when the model is compiled, written
// back as constants; asserts, and constraints that test only data, decided
// now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// The value of a data expression evaluated now; `what` names it in faults.
Typed evaluate_now(State& st, const ExprP& e, const std::string& what, int line);

// An assert over data holds for every binding of its iterators, or the
// compilation stops at its line, naming the binding that fails.
void check_assert(State& st, const Assert& a);

// Folds the expressions of an inline value into constants.
void fold_value(State& st, DVal& v, const Where& w);

// The constant value of a data expression, or nothing when it is not one.
// Only checked expressions are folded (field access needs the types).
std::optional<DVal> fold(State& st, const ExprP& e);

// An integer bound, when the expression folds to one.
std::optional<int64_t> fold_int(State& st, const ExprP& e);

// A set function or integer operator: computed now into a constant.
Ty fold_now(State& st, ExprP& e);

// Whether `e` is a single tuple parameter, or a field of one (at any depth).
bool tuple_constant_root(const State& st, const ExprP& e);

// A folded value written back as an expression in place of `at`.
ExprP constant_node(const DVal& v, const Expr& at);

// A constraint that tests only data (forall(t in T, i in Q[t]) i in W;)
// is checked now, for every binding of the foralls and ifs around it, and
// leaves the model. One that does not hold makes the model infeasible:
// a notice names its line and the binding, and the constraint 0 >= 1
// stands in for it. `outer`: the enclosing foralls, and ifs with the
// branch taken.
void fold_data_tests(State& st, std::vector<Cons>& list, std::vector<std::pair<const Cons*, bool>>& outer);

}  // namespace tarvo::opl::sem
