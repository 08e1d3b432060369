// A model held as arrays, as the LP/MPS exporter prepares it for the file
// writers: costs, column bounds and kinds, a row-wise sparse matrix and row
// bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct ModelArrays {
  std::vector<std::string> col_names;
  std::vector<std::string> row_names;
  const double* cost = nullptr;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const int32_t* integrality = nullptr;  // 1 for an integer column; may be null
  const int64_t* start = nullptr;        // rows + 1 entries
  const int64_t* index = nullptr;
  const double* value = nullptr;
  const double* row_lower = nullptr;
  const double* row_upper = nullptr;
  size_t num_cols = 0, num_rows = 0;
  // Called at every row and column written (may throw to stop the writing).
  void (*poll)() = nullptr;
};

}  // namespace tarvo
