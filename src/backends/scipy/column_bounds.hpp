// Bounds of a column; the largest numbers a solver takes faithfully come
// from common/solver_numbers.hpp.
#pragma once

#include "common/solver_numbers.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

// [lower, upper] of one column; None for an unbounded side, else int or float.
struct Bound {
  Value lo, hi;
};

}  // namespace tarvo::scipy
