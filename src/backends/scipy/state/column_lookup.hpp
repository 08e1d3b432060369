// The column lookups most passes need, without the column model's definition
// (state/columns.hpp), which only the files that build or walk it include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::scipy {

class Generator;
struct ColumnModel;
class ColumnIndex;

ColumnModel& column_model(Generator& g);
const ColumnModel& column_model(const Generator& g);

// Column of `name`; nullptr when no column has that name.
const int64_t* find_column(const ColumnModel& columns, std::string_view name);
bool has_column(const ColumnModel& columns, std::string_view name);
// Columns made so far.
size_t column_count(const ColumnModel& columns);
// Column name -> column number (column_index.hpp), for passes that walk it.
const ColumnIndex& column_table(const ColumnModel& columns);
// 0/1 per column once a build has set it.
const std::optional<std::vector<int64_t>>& column_integrality(const ColumnModel& columns);
// Names of the auxiliary columns a build made, once it makes one.
std::optional<std::vector<std::string>>& aux_created(ColumnModel& columns);

}  // namespace tarvo::scipy
