// Name lookups of the SciPy back end: variables, parameters and data by
// name and indices, index texts, and the column name facts they read
// (lookups.cpp, indices.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"
#include "model/name_refs.hpp"

namespace tarvo::scipy {

// A name lookup's answer: a column (is_variable, its name), a value, or the
// printable text of a reference nothing resolved (is_symbolic).
struct LookupResult {
  bool is_variable = false;
  Value value;
  bool is_symbolic = false;
};

// Whether the instance holds its own `_resolve_param_value`, which then
// answers every lookup.
bool param_lookup_replaced(const EvalParts& g);

// Whether some column's name continues `name` with "_": a lookup of `name`
// with indices may then answer with that column.
bool begins_column_name(const ColumnModel& columns, const MemoTables& memo, const std::string& name);

// `indices` null stands for no indices; `env` is a map or None. `ref` is
// what the name node says the name stands for: the lookup reads that alone
// (an index from `env`, a variable's column, a parameter's data). A name
// the tree does not resolve (a tree made by hand, a caller by name) is
// looked for in a fixed order: the environment, the columns, the data, the
// inline parameters.
LookupResult lookup_var_or_param(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                                 const Value& env, bool default_zero_if_missing = false,
                                 name_refs::RefersTo ref = name_refs::RefersTo::Unknown);

LookupResult resolve_param_value(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                                 const Value& env, bool default_zero_if_missing,
                                 name_refs::RefersTo ref = name_refs::RefersTo::Unknown);

std::optional<LookupResult> resolve_variable(const EvalParts& g, const Value& name, const std::vector<Value>* indices);

LookupResult resolve_parameter(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                               const Value& env, bool default_zero_if_missing);

LookupResult resolve_ast_parameter(ModelInput& input, const Value& name, const std::vector<Value>* indices);

// Whether anything declares `name`: an iterator of `env`, a column, a data
// entry or a declaration of the model.
bool is_declared_name(const ModelInput& input, const ColumnModel& columns, const Value& name, const Value& env);

Value normalize_index(const Value& idx);

// One index of a parameter reference: texts are read as literals, index
// arithmetic or integers; anything else is returned unchanged.
Value eval_index(const ModelInput& input, const Value& idx, const Value& env);

bool has_tuple_key(MemoTables& memo, const Value& m);

// 1-based position of the first element equal to `v` in `list`; 0 when absent.
size_t position_in(const MemoTables& memo, const Value& list, const Value& v);

}  // namespace tarvo::scipy
