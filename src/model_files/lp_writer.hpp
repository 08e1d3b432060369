// LP files from a model held as arrays, as the exporter prepares it: costs,
// column bounds and kinds, a row-wise sparse matrix of equality and "<=" rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model_files/model_arrays.hpp"

namespace tarvo {

// Row bounds: row_lower is minus infinity or the upper bound.
struct LpModel : ModelArrays {
  bool maximize = false;
  // Columns given a zero term in the objective, ten to a line after it.
  std::vector<std::string> objective_fillers;
};

// Writes `m` to `path` in the layout the exporter's LP files have always
// had: numbers as printf's "%.17g", values of 1e20 or more in size as
// infinite, rows without bounds left out, a row's terms in column order,
// sections without entries left out. Throws std::invalid_argument for arrays
// no such file can hold (a matrix entry of 1e15 or more in size, two entries
// of a row in one column, bounds that leave no value, a row that is neither
// an equality nor a "<=" row) and std::runtime_error when the file cannot be
// written.
void write_lp(const LpModel& m, const std::string& path);

}  // namespace tarvo
