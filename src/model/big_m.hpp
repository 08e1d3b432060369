// Big-M of a reified comparison: from the interval of the difference of its
// two sides, a value that loosens a switched row enough at every point of the
// interval, with a margin that also covers the gap of a strict comparison.
// Shared by the back ends that write big-M rows.
#pragma once

#include <optional>

#include "model/interval.hpp"

namespace tarvo {

// The interval of left - right; empty sides when either side is unbounded.
Interval difference_interval(const Interval& left, const Interval& right);

// The span of the difference plus a margin of 1 (at least 1); none when the
// difference is unbounded on either side or not finite.
std::optional<double> big_m_with_margin(const Interval& difference);

// The gap a strict comparison keeps in rows switched by a 0/1 variable with
// that big-M: a solver may take the variable up to `integrality_tolerance`
// off 0 or 1, which moves a switched row by M times as much, so the gap is
// ten times that, and never below `least_gap`.
double switched_gap(double big_m, double least_gap, double integrality_tolerance);

}  // namespace tarvo
