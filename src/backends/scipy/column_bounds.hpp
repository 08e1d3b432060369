// Bounds of a column and the largest numbers a solver takes faithfully.
#pragma once

#include "common/value.hpp"

namespace tarvo::scipy {

// Solvers read a bound, right-hand side or cost of this size or more as
// infinite, and refuse matrix entries above kSolverLargestEntry (HiGHS's
// defaults): finite values past them cannot be passed on faithfully.
constexpr double kSolverInfinity = 1e20;
constexpr double kSolverLargestEntry = 1e15;

// [lower, upper] of one column; None for an unbounded side, else int or float.
struct Bound {
  Value lo, hi;
};

}  // namespace tarvo::scipy
