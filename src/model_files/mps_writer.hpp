// Free-format MPS files from a model held as arrays: costs, column bounds and
// kinds, a row-wise sparse matrix and row bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model_files/model_arrays.hpp"

namespace tarvo {

// (`poll` is called only once start, index and value have been read.)
struct MpsModel : ModelArrays {
  std::string name;
  // Comment lines written after NAME, each prefixed "* " (no line breaks inside).
  std::vector<std::string> comments;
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
