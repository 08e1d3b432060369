// The column model a build makes: names, bounds, costs and integrality of the
// columns, and the bounds that simple constraints collect for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backends/scipy/column_bounds.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;
struct ColumnNaming;
class ColumnIndex;  // column_index.hpp, for the files that fill or walk the table

struct ColumnModel {
  ColumnModel();
  ~ColumnModel();
  std::vector<std::string> var_names;
  // Behind a pointer so that the files that read only bounds or names need
  // not see the table.
  std::unique_ptr<ColumnIndex> var_indices;
  ColumnBounds bounds;
  std::vector<double> c;
  double obj_const_offset = 0.0;
  // Attributes that come into being during a build.
  std::optional<std::vector<int64_t>> integrality;
  std::optional<Value> collected_lbs, collected_ubs;
  // Bounds by column that the model's top-level linear rows imply (empty
  // where none were worked out); they decide comparisons, never set an M.
  std::vector<double> implied_lo, implied_hi;
  // The comparisons those rows were read from, by the maps of their two
  // sides: these bounds never decide them (a row would then vanish by the
  // bound it implies itself).
  std::set<std::pair<const void*, const void*>> implied_from;
  std::optional<std::vector<std::string>> aux_created;
  // Columns the last variable pass made; later columns of var_names are auxiliary ones.
  size_t variable_pass_columns = 0;
  // Which declaration made each column, and the columns whose spelled name an
  // earlier column has, to be named once the pass (or the handler call) ends
  // (variable_decls.cpp).
  std::shared_ptr<ColumnNaming> column_naming_;
};

ColumnModel& column_model(Generator& g);
const ColumnModel& column_model(const Generator& g);

}  // namespace tarvo::scipy
