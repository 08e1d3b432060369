// Big-M from the interval of a difference (see big_m.hpp).
#include "model/big_m.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo {

Interval difference_interval(const Interval& left, const Interval& right) {
  Interval d;
  if (left.first && right.second) d.first = *left.first - *right.second;
  if (left.second && right.first) d.second = *left.second - *right.first;
  return d;
}

std::optional<double> big_m_with_margin(const Interval& difference) {
  if (!difference.first || !difference.second) return std::nullopt;
  const double lo = *difference.first, hi = *difference.second;
  const double width = std::max({std::fabs(lo), std::fabs(hi), hi - lo});
  if (!std::isfinite(width)) return std::nullopt;
  // A switched row must hold at every point of the interval, the ends
  // included, with the strict gap on top: the margin of 1 covers both.
  return std::max(width + 1.0, 1.0);
}

double switched_gap(double big_m, double least_gap, double integrality_tolerance) {
  return std::max(least_gap, 10.0 * integrality_tolerance * big_m);
}

}  // namespace tarvo
