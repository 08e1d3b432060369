// Data reshaped into the forms the back ends read: lists over sets keyed by
// their elements, inline arrays by keys made lists, generic arrays and
// tables over indices computed now, and the tuple fields that hold arrays or
// sets stripped once every read of them is folded.
#pragma once

#include <cstddef>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// An array of sets: from the data, or computed in the model for every
// element of its dimensions ({int} S[e in E] = { ... | ... }; a list of
// sets; an array by keys). Either way it ends keyed by the elements of
// its dimension, which both back ends look sets up by, and the model's
// value goes to the data under the array's name.
void set_array(State& st, Decl& d, Sym& s);

// A list over a dimension becomes a map keyed by its elements.
void key_by_elements(DVal& v, DimInfo& info);

// float a[i in I][j in J] = expr: the expression evaluated for every
// element of the dimensions, into a list per dimension.
void generic_array(State& st, Decl& d, const Where& w);

// An inline array written by keys (#[...]# or [k : v | ...]) becomes a
// list in the order of its dimensions, the form inline arrays take in
// the model tree. Every element needs its entry.
void listify(State& st, DVal& v, std::vector<DimInfo>& infos, size_t level, const Where& w);

// Data lists over a set of tuples become maps keyed by the set's tuples,
// the form the code generators look tuple indices up in (a list has
// positions, not tuples).
void key_by_tuples(State& st, DVal& v, const std::vector<Dim>& dims, std::vector<DimInfo>& infos, size_t level);

// Every read of an array or set field is folded by now, so the back ends
// get the tuples without those fields: the tuple types lose them, and so
// do the tuples in sets, in tuple data and in keys of arrays indexed by
// such sets.
void strip_collection_fields(State& st);

// A set written as an expression after 'in' is computed now and becomes
// a declared set of its own, which the back ends read as any other.
void name_computed_set(State& st, RangeSpec& r);
// A set after 'in' that depends on indices is computed for at most this
// many bindings of them together.
constexpr size_t kMaxSetTableCells = 1'000'000;

// T in powerset(S): the subsets of S, numbered by the bits of 0 .. 2^|S| - 1,
// become an array of sets over a range of their numbers, both declared;
// the iterator runs over the numbers under a fresh name, and the returned
// entry of the array (subsets_N[T_N]) is what the name T stands for.
// Sets of more than kMaxPowersetElements elements are refused (evaluate.hpp).
ExprP powerset_domain(State& st, Iter& it);

// A data function of the indices in scope (ord(S, i), x[next(S, i)],
// i mod 2) becomes a parameter array over the indices' sets, computed
// now for every element; the expression becomes an entry of it. Where
// the function has no value (next of the last element), the array has
// no entry: a filter must keep the model from reading it. Nothing when
// an index runs over something other than a declared set or range.
ExprP table_of_values(State& st, const ExprP& e);

}  // namespace tarvo::opl::sem
