// LP files from a model held as arrays, as the exporter prepares it: costs,
// column bounds and kinds, a row-wise sparse matrix of equality and "<=" rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct LpModel {
  bool maximize = false;
  std::vector<std::string> col_names;
  std::vector<std::string> row_names;
  // Columns given a zero term in the objective, ten to a line after it.
  std::vector<std::string> objective_fillers;
  const double* cost = nullptr;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const int32_t* integrality = nullptr;  // 1 for an integer column; may be null
  const int64_t* start = nullptr;        // rows + 1 entries
  const int64_t* index = nullptr;
  const double* value = nullptr;
  const double* row_lower = nullptr;  // minus infinity or the upper bound
  const double* row_upper = nullptr;
  size_t num_cols = 0, num_rows = 0;
  // Called at every row and column written (may throw to stop the writing).
  void (*poll)() = nullptr;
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
