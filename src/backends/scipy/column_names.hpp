// Column names of indexed variables under an environment (column_naming.cpp).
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

namespace tarvo::scipy {

class ColumnIndex;

// The text an index value gives a column name: a tuple the texts of its
// fields in order (a field that is a tuple, those of its own fields), joined
// by "_"; any other value its own text.
void append_index_text(std::string& out, const Value& v);
// The name the naming rule spells for the column of `var` at index values
// `idx`: the variable and the index texts joined by "_".
std::string spelled_column_name(std::string_view var, const std::vector<Value>& idx);
// The column of `var` at its one index `index`, under its suffixed name when
// a clash renamed it (`name` is set to the name looked up); nullptr when none.
const int64_t* find_indexed_column(const ColumnIndex& columns, std::string_view var, const Value& index,
                                   std::string& name);

// A column as the model writes it, for messages: `x_1_a` of `dvar float
// x[1..2][{"a"}]` is `x[1]["a"]` (an index text read as a number where it
// is one, else as a text), `x_1_2` of `dvar float x[S]` over a set of
// tuples `x[<1, 2>]`; the column's own name where no indexed variable
// spells it so (a scalar, an auxiliary column).
std::string written_column_name(const ModelInput& in, const std::string& column);
// Refuses `index`, the node of the `k`-th index of the variable declared by
// `decl`, where it is a literal of the wrong kind for its dimension (a text
// over a range): "1" and 1 would name one column.
void literal_index_check(const ModelInput& in, const Value& decl, size_t k, const Value& index);
// The declaration of the variable whose column `column` is (`x` of `x_1_a`),
// else null.
const Value* column_declaration(const ModelInput& in, const std::string& column);

// Value of one index node: (index node, iterator environment) -> index value.
using IndexEvaluator = std::function<Value(const Value&, const Value&)>;

// The suffixed name of the column of `var` at index texts `parts`, when the
// naming rule spelled it `spelled` and an earlier column has that name.
const std::string* renamed_column(const ColumnModel& columns, std::string_view var,
                                  const std::vector<std::string>& parts, const std::string& spelled);

std::string multi_indexed_var_name(const EvalParts& g, const Value& expr, const Value& env,
                                   const IndexEvaluator* eval_index);

// The same, as the value found (the declared name is returned as it stands).
Value multi_indexed_var_name_value(const EvalParts& g, const Value& expr, const Value& env,
                                   const IndexEvaluator* eval_index);

bool is_tuple_indexed(const ModelInput& input, const Value& decl);

Value extract_field_access_index(const EvalParts& g, const Value& dim, const Value& env);

Value extract_tuple_index(const EvalParts& g, const Value& dim, const Value& env);

Value extract_normal_index(const EvalParts& g, const Value& dim, const Value& env);

std::string format_varname(const std::string& base, const Value& indices, bool tuple_indexed);

}  // namespace tarvo::scipy
