// The sizes of number the solvers take faithfully, and the reading of model
// numbers that follows from them: a number of 1e20 or more in size is the
// infinity of its sign, as the solvers read it and as `infinity` is written.
#pragma once

#include <cmath>

namespace tarvo {

// Solvers read a bound, right-hand side or cost of this size or more as
// infinite, and refuse matrix entries of kSolverLargestEntry or more
// (HiGHS's defaults).
inline constexpr double kSolverInfinity = 1e20;
inline constexpr double kSolverLargestEntry = 1e15;

// Why a coefficient read as infinite is refused, in the words of both back ends.
inline constexpr const char* kInfiniteCoefficient =
    "infinite (a number of 1e20 or more is read as infinity): a variable's coefficient must be finite";

// A number of the model or its data as the solvers read it; NaN stays NaN
// (it is refused where it is used).
inline double read_as_solver_number(double v) {
  return std::fabs(v) >= kSolverInfinity ? std::copysign(HUGE_VAL, v) : v;
}

}  // namespace tarvo
