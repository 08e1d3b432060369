// An interval of real values with open sides: (lower, upper), where an empty
// side is unbounded or not worked out. The range a variable, a linear
// expression or a column may take, as the big-M and bound readers see it.
#pragma once

#include <optional>
#include <utility>

namespace tarvo {

using Interval = std::pair<std::optional<double>, std::optional<double>>;

// Adds `coefficient` times a column over `column` to the interval `sum` of
// a linear expression: a side that either leaves open stays open.
inline void add_scaled(Interval& sum, double coefficient, const Interval& column) {
  const std::optional<double>& down = coefficient > 0 ? column.first : column.second;
  const std::optional<double>& up = coefficient > 0 ? column.second : column.first;
  if (sum.first) sum.first = down ? std::optional<double>(*sum.first + coefficient * *down) : std::nullopt;
  if (sum.second) sum.second = up ? std::optional<double>(*sum.second + coefficient * *up) : std::nullopt;
}

}  // namespace tarvo
