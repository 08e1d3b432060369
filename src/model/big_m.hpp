// Big-M of a reified comparison: from the interval of the difference of its
// two sides, a value that loosens a switched row enough at every point of the
// interval. Shared by the back ends that write big-M rows, so that both
// switch a comparison by one rule:
//
//  - M comes only from finite bounds (declared, from the data, or implied by
//    the model's rows); where a direction of a switched row has no finite
//    reach there is no M, and the comparison is refused, never capped.
//  - A strict comparison (and `!=`, and a false `==`) excludes only a band
//    around the boundary of the difference of its two sides: one unit of
//    the coefficients' grid where both sides are whole-numbered, else
//    `continuous_gap` (kLeastGap in the units of its least continuous
//    coefficient where that is below 1, or a few units in the last place
//    of a large constant). Neither its
//    coefficients, nor M, nor the range of its variables widens it, so no
//    point the model allows is cut off: `z + 1000000*y > -0.1` keeps
//    z + 1000000*y 1e-5 past -0.1, not 10.
//  - Every switched row is written so that it is no tighter than the
//    comparison (a right-hand side threshold + M is rounded outward): the
//    solver's points are a superset of the model's, and its bound a bound
//    of the model's. Where the solver cannot resolve the band at the size
//    of the row (a coefficient of 1e9 on a column, or M past 1e10), it may
//    report a point inside the band; the check of every reported point
//    against the model as written catches it, and the solve policy then
//    polishes, branches or reports the answer as unverified.
//  - A solver may leave a 0/1 column up to its integrality tolerance off 0 or
//    1, which moves a switched row by M times as much. The tolerance every
//    path sets is the smallest `needed_tolerance` of the model's switched
//    rows (M times it a tenth of the gap), down to the tightest the solvers
//    take; below that the check of the reported point stands in for it
//    (and the integer columns fixed at whole values settle it).
//  - A row whose M passes the largest coefficient the solvers take is
//    divided by its largest coefficient first (`1000000*y != 0` over
//    y in -1e9..1e9 is switched in y's units, M 1e9, its gap 1e-11); only
//    where M passes that size still is the comparison refused
//    (`resolvable_big_m`). Where the rows are so large that the tolerance
//    is below what doubles resolve there, a solve runs first at
//    `resolvable_tolerance` and keeps only a point that holds with whole
//    integers.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/interval.hpp"
#include "model/written_decimal.hpp"

namespace tarvo {

// The interval of left - right; empty sides when either side is unbounded.
Interval difference_interval(const Interval& left, const Interval& right);

// The span of the difference plus a margin of 1 (at least 1); none when the
// difference is unbounded on either side or not finite.
std::optional<double> big_m_with_margin(const Interval& difference);

namespace switched {

// The integrality tolerance every solve path sets when no switched row asks
// for a tighter one (HiGHS's own default; Gurobi's is wider).
inline constexpr double kDefaultIntegralityTolerance = 1e-6;
// The tightest integrality tolerance both solvers take (Gurobi's IntFeasTol
// goes no lower).
inline constexpr double kTightestIntegralityTolerance = 1e-9;
// The gap of a strict comparison over continuous values, in the units of
// the difference of its sides: above the solvers' row tolerances (Gurobi
// keeps rows to 1e-6 by default, HiGHS to 1e-7).
inline constexpr double kLeastGap = 1e-5;

// A term of a comparison's difference, and whether its column takes whole
// numbers only.
struct GapTerm {
  double coefficient;
  bool whole;
};

// Below this a coefficient is no unit of anything: the solvers drop such
// entries, and a sum that cancels leaves one (0.1*x + 0.2*x - 0.3*x is
// 5.6e-17*x in doubles).
inline constexpr double kLeastCoefficient = 1e-9;

// The unit a strict comparison's gap over continuous values is counted in:
// the least magnitude of the coefficients of its continuous columns where
// that is below 1 (and not below kLeastCoefficient), else 1. Counted in the difference's own units, the gap
// would cover the whole range of a column that stands with a small
// coefficient: 0.000001*t != 0.0000045 would rule out t in -5.5..14.5,
// where in t's units it keeps t 1e-5 from 4.5.
double gap_unit(const std::vector<GapTerm>& terms);
// Whether any term is on a continuous column (its coefficient not below
// kLeastCoefficient).
bool any_continuous(const std::vector<GapTerm>& terms);

// What a row over `terms` is multiplied by to be in the units of its gap
// (1 / gap_unit), where that leaves its coefficients at most 1e7; else 1
// (beside 1e5*a, 0.001*unit is left as it is: at 1e8 the rounding of the
// row is past what an equality of it keeps). A
// solver keeps a row to a tolerance in the row's own units: beside
// 1.00000845*y, 0.000001*ten <= 1.55e-6 is kept to 1e-7, a tenth of ten.
double gap_scale(const std::vector<GapTerm>& terms);

// What into_gap_units did: the factor the row was multiplied by (1 where
// it was left as it is), and the unit its gap is then counted in.
struct GapUnits {
  double scale;
  double unit;
};
// Puts a row (its entries as (column, coefficient) pairs, and its side) in
// the units of its gap where gap_scale allows and the side stays finite
// there; the unit is then 1 where it was scaled, else gap_unit of its
// terms. `whole(column)`: whether the column takes whole numbers only.
template <class Entries, class Whole>
GapUnits into_gap_units(Entries& entries, double& side, Whole&& whole) {
  std::vector<GapTerm> terms;
  terms.reserve(entries.size());
  for (const auto& [col, a] : entries) terms.push_back({a, static_cast<bool>(whole(col))});
  const double scale = gap_scale(terms);
  if (scale == 1.0 || !std::isfinite(side * scale)) return {1.0, gap_unit(terms)};
  for (auto& [col, a] : entries) a *= scale;
  side *= scale;
  return {scale, 1.0};
}

// The gap of a strict comparison whose sides are not both whole-numbered:
// kLeastGap times `unit` (gap_unit), or what doubles resolve at the
// constant of its difference where that is more (`resolvable_gap`). Never
// widened by the coefficients: 1e9*y != 4 keeps 1e9*y 1e-5 from 4, not 1e4.
double continuous_gap(double constant, double unit = 1.0);

// The largest magnitude of finite coefficients (0 where there is none): what
// a row whose M is past the solvers' largest entry is divided by.
double largest_coefficient(const std::vector<double>& coefficients);

// a + b rounded up where the sum in doubles falls short of it: the
// right-hand side threshold + M of a switched row, so that rounding never
// tightens the row past the comparison it says.
double sum_rounded_up(double a, double b);

// A gap a row with constant `constant` still keeps in doubles: `gap`, or a
// few units in the last place of the constant where that is more (x < 1e12
// shifted by 1e-5 would be x <= 1e12 again).
double resolvable_gap(double gap, double constant);

// Whether v lies on a whole number up to the rounding of a decimal read into
// a double and scaled by a power of ten: four units in its last place, and
// never more (at 4e10 an offset of 1e-4 is 13 units and a value of its own).
bool whole_up_to_rounding(double v);
// v as that whole number where it lies on one, else v itself.
double snapped_whole(double v);

// The values of a difference d = sum a_j x_j + k over whole-number columns
// x_j whose coefficients lie on a decimal grid are k plus multiples of that
// grid's step: the step (1, 0.1, ... 1e-9, the coarsest that holds them
// all, each a whole number of steps below 2^52; 0 where the coefficients
// lie on no such grid). The caller checks that every column is
// whole-numbered.
double grid_step(const std::vector<double>& coefficients);

// The whole numbers of grid steps at and below v, and at and above it (q
// the steps per unit): exactly, v read as the decimal that prints it
// (model/written_decimal.hpp), where those fit; else v * q snapped to a
// whole number within its rounding.
GridUnits grid_units(double v, double q);

// The number of grid steps per unit (1 / step) where a constant of that
// size is still a whole number of steps in doubles, so that the steps next
// to it can be told apart; none where it is not (1e9 over a grid of 1e-9
// must fall back to the continuous gap).
std::optional<double> steps_per_unit(double step, double constant);

// Whether d = sum a_j x_j + k over whole-number columns x_j may be 0: its
// values are k plus multiples of the greatest common divisor of the
// coefficients (on their decimal grid), so `5*x == 1` never holds. False
// where 0 is no such value; none where it may be, or the coefficients lie
// on no grid.
std::optional<bool> zero_on_grid(const std::vector<double>& coefficients, double constant);

// The spacing of the values of s = sum a_j x_j over whole-number columns
// x_j: the greatest common divisor of the coefficients on their decimal
// grid (`1000000*x + 2000000*y` takes multiples of 1000000). None where
// the coefficients lie on no grid.
std::optional<double> grid_divisor(const std::vector<double>& coefficients);

// The thresholds of `d op 0` where d = s + k takes the values k + step * n:
// the least value d takes at or above 0 and above 0, the greatest at or
// below 0 and below 0. A strict comparison keeps exactly the gap to its
// nearest value on the other side, so no value the comparison's side really
// takes is cut off, whatever the scale of the coefficients. Over continuous
// values (step 0) they are 0 and the gap `gap` either way.
struct Thresholds {
  double at_least = 0.0, above = 0.0, at_most = 0.0, below = 0.0;
};
Thresholds thresholds(double constant, double step, double gap);

// The big-M of one direction of a switched row: `reach` is the most the row
// must give way by when switched off (the supremum of f for a row f <= 0,
// the gap minus the infimum of f for a row f >= gap). None when the reach is
// unknown or not finite: the comparison has no sound big-M. A reach at or
// below 0 needs no switching (M = 0: the row holds anyway); a whole reach
// of moderate size is M exactly, else M keeps a small margin above it.
std::optional<double> direction_big_m(std::optional<double> reach);

// The integrality tolerance a row switched with big-M `m` and gap `gap`
// needs: M times it a tenth of the gap, between kTightestIntegralityTolerance
// and kDefaultIntegralityTolerance (below the tightest, the check of the
// reported point stands in for it). None only where M or the gap is not
// finite and positive.
std::optional<double> needed_tolerance(double m, double gap);

// Whether a row switched with big-M `m` can be written: M finite and below
// kSolverLargestEntry (HiGHS refuses an entry of that size or more). A gap below what doubles resolve at the size of M is
// no reason to refuse: the row, rounded outward, is then at worst the
// comparison made non-strict, and the check of the reported point keeps the
// strictness.
bool resolvable_big_m(double m);

// Why such a row cannot be written, for the refusal: M past the largest entry.
std::string unresolvable_reason(double m);

// The least tolerance a solve may run with where rows reach `magnitude`
// (the largest of a row's right-hand side and the sum of its coefficients
// times their columns' bounds): a presolve rounds a row's bound to a whole
// number by adding its tolerance first, which is lost below a unit in the
// last place at that size, and the rounding then cuts off points the row
// allows (HiGHS takes rows of 1e9 at a tolerance of 1e-8 one unit too far).
// At most kDefaultIntegralityTolerance. A solve with it may leave an
// integer column further off a whole number than a switched row allows: its
// solution is kept only where it holds with the integer columns rounded, to
// the integrality tolerance, else the solve runs again with that.
double resolvable_tolerance(double magnitude);

// The truth of `d op 0` at every point of the interval of d, where the
// interval decides it (`op` one of the six comparisons): a comparison whose
// sides' bounds (declared, from the data, implied by the rows) settle it is
// that constant, and is never switched. None where the interval leaves it
// open. The interval's ends must be rounded outward (model/interval.hpp):
// an end that meets 0 then proves that `d >= 0` (or `d <= 0`) holds
// everywhere, with no rounding taken for a truth. An end within rounding of
// 0 never proves a strict comparison: 0.1*x + 0.2*y - 0.3 over x, y >= 1
// starts at 5.6e-17 in doubles, at 0 in the model's decimals, so `<= 0` is
// not ruled out.
std::optional<bool> decided_by_interval(const Interval& difference, const std::string& op);

// The rounding of the sums an interval's ends come from, at their size:
// within it an end may be a threshold in the model's own decimals.
double interval_rounding(const Interval& difference);

}  // namespace switched

}  // namespace tarvo
