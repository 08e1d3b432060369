// Tuple values and tuple-indexed names (tuple_fields.cpp): a field of a tuple
// by its declared position, the column of a tuple-indexed name, and the loop
// variables that run over sets of tuples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

struct ColumnModel;
struct ModelInput;

// The field `field` of `tuple_val` (a tuple or a record) under the tuple type
// `tuple_type`, as the data pass recorded it; None when it has none.
Value resolve_tuple_field(const ModelInput& in, const Value& tuple_type, const Value& field, const Value& tuple_val);
// The column of `base[(...)]`: the column of `base` at that tuple; nothing
// when the text is not a tuple; SemanticError when no such column exists.
std::optional<int64_t> resolve_tuple_index_varname(const ColumnModel& columns, const std::string& vname);
// The loop variables of `iterators` that run over sets of tuples, once each.
std::vector<Value> get_tuple_set_names(const ModelInput& in, const Value& iterators);

}  // namespace tarvo::scipy
