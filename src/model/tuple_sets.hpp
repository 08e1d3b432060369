// Reading the elements of a declared set, in order, from the data dictionary
// or else from the set's declaration in the model tree. Every element that is
// a list, a tuple or an element record ({"elements": [...]}) becomes a tuple,
// recursively, so that elements can be map keys and print as tuples.
//
// Two versions with one behaviour: one over native values (used by the
// generator) and one over Python objects (the `compound_sets` module, in
// python/tuple_sets_py.hpp). Errors are never caught: what the underlying
// operations raise reaches the caller.
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo {

// A tuple of the converted components for an element record, a list or a
// tuple; any other value unchanged.
Value to_tuple_recursive(const Value& val);

// The converted elements of the set `set_name` as a new list; the data entry
// itself when it is neither a map, a list nor a tuple.
Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict);

}  // namespace tarvo
