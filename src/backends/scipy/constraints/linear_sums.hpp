// Linear sums: a side of a constraint, sums included, as coefficients by
// column and a constant; the column entries of a side and their grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

LinearSide accumulate_sum_to_dict(const EvalParts& g, const Value& expr, const Value& env, double sign = 1.0);
void accumulate_sum_expr(const EvalParts& g, const Value& expr, const Value& env, SideCoefs& coefs, double sign,
                         double& constant);
void accumulate_binop_with_sum(const EvalParts& g, const Value& expr, const Value& env, SideCoefs& coefs, double sign,
                               double& constant);
// Column number of a term's column name: the column itself, else the column
// its tuple-indexed spelling names; empty when neither exists.
std::optional<int64_t> column_of_term(const ColumnModel& columns, const std::string& name);
// The column of a side's entry by name: read at its known position, else looked up as above.
std::optional<int64_t> column_of_entry(const ColumnModel& columns, const SideCoefs::Entry& e);
// (column, coefficient) entries of a side, ascending by column with
// duplicates merged; keys that name no column are left out.
std::vector<std::pair<int64_t, double>> side_entries(const ColumnModel& columns, const SideCoefs& coefs);
// Whether the column takes whole numbers only (integer or boolean).
bool whole_column(const ColumnModel& columns, int64_t col);
// Whether every column of the entries is integer and every coefficient whole.
bool integral_entries(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& entries);
// SemanticError for the first name in `expr` that nothing can resolve: no
// iterator (of `env` or of a sum inside), column, declaration or data entry.
void check_names_known(const ModelInput& input, const ColumnModel& columns, const Value& expr, const Value& env);

// The column a tuple-indexed spelling of a column name denotes; empty when
// there is none or the name cannot be read.
std::optional<int64_t> tuple_indexed_column(const ColumnModel& columns, const std::string& vname);

}  // namespace tarvo::scipy
