// An interval of real values with open sides: (lower, upper), where an empty
// side is unbounded or not worked out. The range a variable, a linear
// expression or a column may take, as the big-M and bound readers see it.
#pragma once

#include <cmath>
#include <optional>
#include <utility>

namespace tarvo {

using Interval = std::pair<std::optional<double>, std::optional<double>>;

// Sums, products and quotients of interval ends rounded outward: where a
// double cannot hold the exact result (told exactly, by an error-free
// transformation: the rounding error of a sum, of a product through fma),
// the end moves one unit in the last place away from the interval. A
// computed lower end is then never above the exact one, an upper never
// below, so an end that meets a threshold proves the exact interval meets
// it: a comparison is decided by exact arithmetic, never by a rounding.
namespace outward {

// (below this a product's rounding error may itself be rounded away)
inline constexpr double kLeastExactProduct = 0x1p-960;

// The exact a + b lies below (-1), at (0) or above (1) the rounded sum s.
inline int sum_error_sign(double a, double b, double s) {
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return err < 0.0 ? -1 : err > 0.0 ? 1 : 0;
}

inline double sum(double a, double b, bool upper) {
  const double s = a + b;
  if (!std::isfinite(s)) return s;
  const int sign = sum_error_sign(a, b, s);
  if (sign == 0) return s;
  return (sign > 0) == upper ? std::nextafter(s, upper ? INFINITY : -INFINITY) : s;
}

inline double product(double a, double x, bool upper) {
  const double p = a * x;
  if (!std::isfinite(p) || a == 0.0 || x == 0.0) return p;
  const double err = std::fabs(p) < kLeastExactProduct ? (upper ? 1.0 : -1.0) : std::fma(a, x, -p);
  if (err == 0.0) return p;
  return (err > 0.0) == upper ? std::nextafter(p, upper ? INFINITY : -INFINITY) : p;
}

inline double quotient(double a, double c, bool upper) {
  const double q = a / c;
  if (!std::isfinite(q) || a == 0.0) return q;
  // a - q * c, exact: the exact quotient is q + r / c.
  const double r = std::fabs(q) < kLeastExactProduct ? (upper == (c > 0) ? 1.0 : -1.0) : std::fma(-q, c, a);
  if (r == 0.0) return q;
  return ((r > 0.0) == (c > 0.0)) == upper ? std::nextafter(q, upper ? INFINITY : -INFINITY) : q;
}

}  // namespace outward

// Adds `coefficient` times a column over `column` to the interval `sum` of
// a linear expression, rounded outward: a side that either leaves open
// stays open.
inline void add_scaled(Interval& sum, double coefficient, const Interval& column) {
  const std::optional<double>& down = coefficient > 0 ? column.first : column.second;
  const std::optional<double>& up = coefficient > 0 ? column.second : column.first;
  if (sum.first)
    sum.first =
        down ? std::optional<double>(outward::sum(*sum.first, outward::product(coefficient, *down, false), false))
             : std::nullopt;
  if (sum.second)
    sum.second = up ? std::optional<double>(outward::sum(*sum.second, outward::product(coefficient, *up, true), true))
                    : std::nullopt;
}

}  // namespace tarvo
