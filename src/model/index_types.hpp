// A literal index of the wrong kind for the declaration it reads: a text
// where a range or a set of numbers is declared, a number over a set of
// strings. The compiler refuses these in a model it parses; a tree a caller
// builds reaches the back ends unchecked, where "1" and 1 would name the
// same column.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/value.hpp"

namespace tarvo::index_types {

// The refusal, in the compiler's words ("'x' is indexed by a string, but it
// is declared over the set 'S', which holds integers."), where `index`, the
// node of the `k`-th index of the declaration `decl`, is a literal of the
// wrong kind; nullopt otherwise (an index the tree computes is read where
// its value is known). `find` gives a declaration by its name.
std::optional<std::string> literal_index_fault(const Value& decl, size_t k, const Value& index,
                                               const std::function<const Value*(const Value& name)>& find);

}  // namespace tarvo::index_types
