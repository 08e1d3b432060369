// Name resolution: what each declared name stands for, the indices in scope
// (iterators, tuple patterns, named dimensions), and each declaration as it
// is met, handed to the checks of its kind.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// What a declared name stands for now, as the evaluator reads it
// (NotKnownNow for an index in scope; a fault when it is not declared).
Known known(const State& st, const std::string& name, int line);

// The fields of a tuple type, or nullptr when `type` is not one.
const std::vector<TupleField>* fields(const State& st, const std::string& type);

// The kind the back ends know a declaration by, from its syntax and shape.
void assign_kind(Decl& d);

// The symbol of a name declared so far, or nullptr.
const Sym* find(const State& st, const std::string& name);

// The symbol of a name declared so far; a fault naming what went wrong
// (declared later, a reporting declaration left out, a near miss) when
// there is none.
const Sym& need(const State& st, const std::string& name, int line);

// Declares one declaration of the model, checked by its kind.
void declare(State& st, Decl& d);

// `type` names a tuple type declared before; `of` names what it types.
void require_tuple_type(const State& st, const std::string& type, int line, const std::string& of);

// Whether a tuple field holds a set or an array.
bool collection(const TupleField& f);

// Whether a tuple type has fields that hold sets or arrays.
bool holds_collections(const State& st, const std::string& type);

// Resolves the dimensions of a declaration and checks their bounds.
void resolve_dims(State& st, Decl& d);

// What an index over a dimension denotes.
Ty dim_type(const State& st, const Dim& dim);

// Pushes the named indices of a declaration's dimensions; returns how many.
size_t push_dim_iterators(State& st, const Decl& d);

// Pops the last `n` indices pushed.
void pop(State& st, size_t n);

// Whether `name` is an index in scope.
bool in_scope(const State& st, const std::string& name);

// What an index in scope denotes (the innermost of that name), or nullptr.
const Ty* scope_type(const State& st, const std::string& name);

// Binds iterators one after another (later ranges may use earlier
// indices); returns how many were pushed.
size_t bind_iterators(State& st, std::vector<Iter>& iters, ExprP& filter);

// A name of the form base_N that nothing declared or in scope uses.
std::string fresh_name(State& st, const std::string& base);

// The names of the model's decision variables and expressions.
const std::unordered_set<std::string>& decision_names(State& st);

}  // namespace tarvo::opl::sem
