// A row of numbers and one truth (`(p == 5) + 0 != 0`, `2 * (x > 1) <= 1`):
// the truth takes 0 or 1, so the row holds exactly where the truth is the
// value (or values) it allows. Both back ends read such a row as that truth
// required, so that its comparison is a row of its own rather than switched
// both ways (which would need both of its bounds).
#pragma once

#include <optional>

#include "common/value.hpp"

namespace tarvo::truth_rows {

// The constraint as `truth == true` or `truth == false` (`true == true` where
// any value will do, `false == true` where none does), keeping its other
// fields; none where it is no such row.
std::optional<Value> single_truth_row(const Value& constraint);

}  // namespace tarvo::truth_rows
