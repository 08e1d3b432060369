// Free-format MPS files from a model held as arrays: costs, column bounds and
// kinds, a row-wise sparse matrix and row bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct MpsModel {
  std::string name;
  // Comment lines written after NAME, each prefixed "* " (no line breaks inside).
  std::vector<std::string> comments;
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
  // Called at every row and column written, once start, index and value
  // have been read (may throw to stop the writing).
  void (*poll)() = nullptr;
};

// Writes `m` to `path`. Every column appears in the COLUMNS section (with a
// zero objective entry when it has no other), every integer column has both
// bounds written out, and a column's upper bound is written before its lower
// one, so that readers that lower a column with a negative upper bound to
// minus infinity end up with the bound given. Throws std::invalid_argument
// for inconsistent arrays and std::runtime_error when the file cannot be
// written.
void write_free_mps(const MpsModel& m, const std::string& path);

}  // namespace tarvo
