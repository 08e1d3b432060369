// Checks of expressions and constraints: every name used as what it is,
// indices that match dimensions, fields that exist, no decision variable
// where only data may stand, no string where a number is needed.
#pragma once

#include <cstddef>
#include <string>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// An expression that must not depend on decision variables.
Ty check_data_expr(State& st, ExprP& e, const char* what);

// A bound of a range (declared, a dimension or the domain of an index):
// ranges run over integers, so a bound known now must be one.
void check_range_bound(State& st, ExprP& e, const char* what);

// Strings name things (indices, set elements, keys) and compare with ==
// and !=; a string where a number is needed is a fault, not a zero.
void need_number(const Ty& t, const ExprP& e, const std::string& where);

// Checks an expression and annotates it. `data_only`, when set, names a
// place that must not depend on decision variables.
Ty check_expr(State& st, ExprP& e, const char* data_only);

// An index of type `index` given at the `k`-th dimension of `s` (on `line`)
// that can be no element of it: a string where the dimension holds numbers,
// a number where it holds strings, is a fault.
void check_index_type(const State& st, const Sym& s, size_t k, const Ty& index, int line);

// "1 index", "2 indices".
std::string indices_words(size_t n);

// Checks one constraint (a forall with its body, or a statement that must
// be a comparison or a true/false expression).
void check_cons(State& st, Cons& c);

}  // namespace tarvo::opl::sem
