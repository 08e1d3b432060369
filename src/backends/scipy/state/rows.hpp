// The rows a build makes: the equality and less-or-equal matrices with their
// right-hand sides, and what the solve paths read beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/sparse_rows.hpp"

namespace tarvo::scipy {

class Generator;

struct RowModel {
  SparseRows A_eq, A_ub;
  std::vector<Value> b_eq, b_ub;
  std::optional<int64_t> impl_counter;
  // The integrality tolerance the switched rows of the last build need, set
  // by every solve path.
  double integrality_tolerance = 1e-6;
  // The model's logic as written, for checking a solver's point against it
  // (constraints/point_checks.hpp): [label, formula] of each constraint with
  // logic, and the objective's numeric formula where it holds truths.
  std::vector<Value> point_checks;
  std::optional<Value> objective_check;
};

RowModel& row_model(Generator& g);
const RowModel& row_model(const Generator& g);

}  // namespace tarvo::scipy
