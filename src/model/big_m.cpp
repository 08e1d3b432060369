// Big-M from the interval of a difference (see big_m.hpp).
#include "model/big_m.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pyrepr.hpp"
#include "model/written_decimal.hpp"
#include "common/solver_numbers.hpp"

namespace tarvo {

Interval difference_interval(const Interval& left, const Interval& right) {
  Interval d;
  if (left.first && right.second) d.first = outward::sum(*left.first, -*right.second, false);
  if (left.second && right.first) d.second = outward::sum(*left.second, -*right.first, true);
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

}  // namespace tarvo

namespace tarvo::switched {

double gap_unit(const std::vector<GapTerm>& terms) {
  double unit = 1.0;
  for (const GapTerm& t : terms)
    if (!t.whole && std::fabs(t.coefficient) >= kLeastCoefficient && std::isfinite(t.coefficient))
      unit = std::min(unit, std::fabs(t.coefficient));
  return unit;
}

bool any_continuous(const std::vector<GapTerm>& terms) {
  return std::any_of(terms.begin(), terms.end(),
                     [](const GapTerm& t) { return !t.whole && std::fabs(t.coefficient) >= kLeastCoefficient; });
}

double gap_scale(const std::vector<GapTerm>& terms) {
  const double unit = gap_unit(terms);
  if (!(unit > 0.0 && unit < 1.0)) return 1.0;
  for (const GapTerm& t : terms)
    if (!(std::fabs(t.coefficient) / unit <= 1e7)) return 1.0;
  return 1.0 / unit;
}

double continuous_gap(double constant, double unit) {
  return resolvable_gap(kLeastGap * std::clamp(unit, 0.0, 1.0), constant);
}

double largest_coefficient(const std::vector<double>& coefficients) {
  double largest = 0.0;
  for (double a : coefficients)
    if (std::isfinite(a)) largest = std::max(largest, std::fabs(a));
  return largest;
}

double sum_rounded_up(double a, double b) {
  const double s = a + b;
  if (!std::isfinite(s)) return s;
  // (the error of the sum, exactly: Knuth's two-sum)
  const double bb = s - a;
  const double error = (a - (s - bb)) + (b - bb);
  return error > 0.0 ? std::nextafter(s, std::numeric_limits<double>::infinity()) : s;
}

double resolvable_gap(double gap, double constant) {
  const double c = std::isfinite(constant) ? std::fabs(constant) : 0.0;
  return std::max(gap, 16.0 * std::numeric_limits<double>::epsilon() * c);
}

bool whole_up_to_rounding(double v) {
  return std::isfinite(v) &&
         std::fabs(v - std::round(v)) <= 4.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(v));
}

double snapped_whole(double v) { return whole_up_to_rounding(v) ? std::round(v) : v; }

double grid_step(const std::vector<double>& coefficients) {
  // (finer than 1e-9 a decimal coefficient is no longer told apart from the
  // rounding of one that is on no grid)
  for (double q = 1.0; q <= 1e9; q *= 10.0) {
    const bool on_grid = std::all_of(coefficients.begin(), coefficients.end(), [&](double a) {
      return std::fabs(a * q) < 0x1p52 && whole_up_to_rounding(a * q);
    });
    if (on_grid) return 1.0 / q;
  }
  return 0.0;
}

GridUnits grid_units(double v, double q) {
  if (const std::optional<GridUnits> exact = decimal_grid_units(v, q)) return *exact;
  const double vq = snapped_whole(v * q);
  return {std::floor(vq), std::ceil(vq)};
}

std::optional<double> steps_per_unit(double step, double constant) {
  if (!(step > 0.0) || !std::isfinite(constant)) return std::nullopt;
  const double q = std::round(1.0 / step);
  if (!(std::fabs(constant * q) < 0x1p52)) return std::nullopt;
  return q;
}

namespace {

// The greatest common divisor of the coefficients times q (whole numbers
// on their grid), or none where one is too large to be whole exactly.
std::optional<double> scaled_divisor(const std::vector<double>& coefficients, double q) {
  double divisor = 0.0;
  for (double a : coefficients) {
    const double m = std::fabs(std::round(a * q));
    if (m >= 0x1p52) return std::nullopt;
    double x = divisor, y = m;
    while (y != 0.0) {
      const double r = std::fmod(x, y);
      x = y;
      y = r;
    }
    divisor = x;
  }
  if (divisor == 0.0) return std::nullopt;
  return divisor;
}

}  // namespace

std::optional<double> grid_divisor(const std::vector<double>& coefficients) {
  const double step = grid_step(coefficients);
  if (!(step > 0.0)) return std::nullopt;
  const double q = std::round(1.0 / step);
  const std::optional<double> divisor = scaled_divisor(coefficients, q);
  if (!divisor) return std::nullopt;
  return *divisor / q;
}

std::optional<bool> zero_on_grid(const std::vector<double>& coefficients, double constant) {
  const double step = grid_step(coefficients);
  if (!(step > 0.0) || !std::isfinite(constant)) return std::nullopt;
  const double q = std::round(1.0 / step);
  // d * q = sum m_j x_j + k * q with whole m_j: a multiple of their divisor.
  const std::optional<double> divisor = scaled_divisor(coefficients, q);
  if (!divisor) return std::nullopt;
  const double kq = constant * q;
  if (!(std::fabs(kq) < 0x1p52)) return std::nullopt;
  // (k * q off a whole number by more than its rounding: d is never 0)
  if (!whole_up_to_rounding(kq)) return false;
  if (std::fmod(std::fabs(std::round(kq)), *divisor) != 0.0) return false;
  return std::nullopt;
}

Thresholds thresholds(double constant, double step, double gap) {
  const std::optional<double> steps = steps_per_unit(step, constant);
  if (!steps) return {0.0, gap, 0.0, -gap};
  // d = k + step * n: the multiples n around -k / step, with -k / step
  // snapped to a whole number where it lies on one up to rounding.
  const double q = *steps;
  // (decided exactly on the constant as written: a constant a hair off
  // the grid in its decimals stays off it, however close in doubles)
  const GridUnits around = grid_units(-constant, q);
  const double lo = around.floor, hi = around.ceil;
  const bool on_grid = lo == hi;
  const double n0 = on_grid ? lo : -constant * q;
  auto value = [&](double n) { return (n - n0) / q; };
  Thresholds t;
  t.at_least = value(hi);
  t.above = value(on_grid ? hi + 1.0 : hi);
  t.at_most = value(lo);
  t.below = value(on_grid ? lo - 1.0 : lo);
  return t;
}

std::optional<double> direction_big_m(std::optional<double> reach) {
  if (!reach || !std::isfinite(*reach)) return std::nullopt;
  if (*reach <= 0.0) return 0.0;
  // A whole reach of moderate size is exact up to far less than any row
  // tolerance: it is M itself. A margin would leave M a hair off a whole
  // number, which a presolve may round the wrong way (gurobipy read a model
  // of 0/1 columns with M = 1.000000001 as infeasible).
  if (*reach == std::floor(*reach) && *reach <= 1048576.0) return *reach;
  // A relative margin against the rounding of the reach itself; an absolute
  // one would outgrow the gap of a small comparison's tolerance.
  return *reach * (1.0 + 1e-9) + 1e-12;
}

std::optional<double> needed_tolerance(double m, double gap) {
  if (!(m > 0.0)) return kDefaultIntegralityTolerance;
  if (!std::isfinite(m) || !std::isfinite(gap) || !(gap > 0.0)) return std::nullopt;
  return std::clamp(gap / (10.0 * m), kTightestIntegralityTolerance, kDefaultIntegralityTolerance);
}

bool resolvable_big_m(double m) { return std::isfinite(m) && std::fabs(m) < kSolverLargestEntry; }

std::string unresolvable_reason(double m) {
  return "M = " + float_repr(m) + ", past the largest coefficient the solvers take, 1e15";
}

double resolvable_tolerance(double magnitude) {
  if (!std::isfinite(magnitude)) return kDefaultIntegralityTolerance;
  // (2^-52 times a value is at least its unit in the last place)
  return std::min(kDefaultIntegralityTolerance, std::ldexp(std::fabs(magnitude), -52));
}

double interval_rounding(const Interval& difference) {
  double size = 1.0;
  for (const std::optional<double>& end : {difference.first, difference.second})
    if (end && std::isfinite(*end)) size = std::max(size, std::fabs(*end));
  return 64.0 * std::numeric_limits<double>::epsilon() * size;
}

std::optional<bool> decided_by_interval(const Interval& difference, const std::string& op) {
  const std::optional<double> lo = difference.first, hi = difference.second;
  // (a NaN end decides nothing)
  const bool lo_set = lo && !std::isnan(*lo), hi_set = hi && !std::isnan(*hi);
  // The ends are rounded outward (model/interval.hpp), so an end that meets
  // a non-strict bound proves the whole interval does: such a bound is met
  // everywhere only there, never within a rounding of it (1000000*y - 3
  // over y in 0..1e9 starts at -3, which a rounding of its upper end's size
  // took for 0). A strict bound is met everywhere only past the rounding of
  // the sums the ends come from, so that no point the model's decimals
  // allow is ruled out (0.1*x + 0.2*y - 0.3 over x, y >= 1 starts above 0
  // in doubles, at 0 in the model's decimals).
  const double rounding = interval_rounding(difference);
  auto always = [&](bool at_least, double t, bool strict) {
    if (at_least) return lo_set && (strict ? *lo > t + rounding : *lo >= t);
    return hi_set && (strict ? *hi < t - rounding : *hi <= t);
  };
  if (op == ">=")
    return always(true, 0.0, false)   ? std::optional<bool>(true)
           : always(false, 0.0, true) ? std::optional<bool>(false)
                                      : std::nullopt;
  if (op == ">")
    return always(true, 0.0, true)     ? std::optional<bool>(true)
           : always(false, 0.0, false) ? std::optional<bool>(false)
                                       : std::nullopt;
  if (op == "<=")
    return always(false, 0.0, false) ? std::optional<bool>(true)
           : always(true, 0.0, true) ? std::optional<bool>(false)
                                     : std::nullopt;
  if (op == "<")
    return always(false, 0.0, true)   ? std::optional<bool>(true)
           : always(true, 0.0, false) ? std::optional<bool>(false)
                                      : std::nullopt;
  const bool zero = always(true, 0.0, false) && always(false, 0.0, false);
  const bool apart = always(true, 0.0, true) || always(false, 0.0, true);
  if (op == "==") return zero ? std::optional<bool>(true) : apart ? std::optional<bool>(false) : std::nullopt;
  if (op == "!=") return zero ? std::optional<bool>(false) : apart ? std::optional<bool>(true) : std::nullopt;
  return std::nullopt;
}

}  // namespace tarvo::switched
