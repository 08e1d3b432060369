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

#include <functional>
#include <optional>
#include <string>

#include "common/host_object.hpp"
#include "common/value.hpp"

namespace tarvo {

// The declaration kinds that describe a set.
inline constexpr const char* kSetKinds[] = {"set", "set_of_tuples", "set_of_tuples_external"};

// A tuple of the converted components for an element record, a list or a
// tuple; any other value unchanged.
Value to_tuple_recursive(const Value& val);

// The converted elements of the set `set_name` as a new list; the data entry
// itself when it is neither a map, a list nor a tuple.
Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict);

// ---- what the native reader asks of Python (python/tuple_sets_py.cpp) ----------

// Calls `f` on the items of iterating `seq`, converted, until it returns true.
bool host_each_item(const HostObject& seq, const std::function<bool(const Value&)>& f);
// The reader over Python objects, for data that is not a map.
Value host_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict);
// ast.get("declarations", []) of a tree that is not a map.
Value host_declarations(const Value& ast);
// The elements a declaration that is not a map gives for `set_name`, as the
// reader over Python objects reads it; nothing when it is not that set's.
std::optional<Value> host_set_from_declaration(const Value& d, const std::string& set_name);

}  // namespace tarvo
