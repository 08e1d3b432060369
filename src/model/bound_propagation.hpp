// Interval bounds of columns implied by linear rows. Each row bounds its
// activity a.x between two sides; a column's interval narrows to what the
// other columns' intervals leave it. A few rounds over the rows, each linear
// in the nonzeros. Shared by the back ends that switch rows by big-M, so that
// M comes from the bounds the model implies, not from a default.
//
// The intervals found hold at every point that satisfies the rows: they are
// kept a hair wider than the arithmetic gives, never narrower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tarvo::propagation {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rows in compressed form: row r holds the entries [start[r], start[r + 1])
// of `cols` and `coefs`, and reads lower[r] <= a.x <= upper[r] (an infinite
// side for none).
struct LinearRows {
  std::vector<int64_t> start{0};
  std::vector<int64_t> cols;
  std::vector<double> coefs;
  std::vector<double> lower, upper;

  size_t size() const { return lower.size(); }
  // Appends one row; its entries go in with add_entry before the call.
  void close_row(double lo, double hi) {
    lower.push_back(lo);
    upper.push_back(hi);
    start.push_back(static_cast<int64_t>(cols.size()));
  }
  void add_entry(int64_t col, double coef) {
    cols.push_back(col);
    coefs.push_back(coef);
  }
  // Appends every row of `from`.
  void append(const LinearRows& from) {
    for (size_t r = 0; r < from.size(); ++r) {
      for (int64_t k = from.start[r]; k < from.start[r + 1]; ++k) add_entry(from.cols[k], from.coefs[k]);
      close_row(from.lower[r], from.upper[r]);
    }
  }
};

// The rows with a huge coefficient on an integer column read as written,
// cut down over the columns' intervals (model/dominant_coefficient.hpp):
// the same points, and a bound no rounding of the huge coefficient loosens
// (1e9 * b < 1e9 holds b at 0). `lo`, `hi` and `integral` are by column.
LinearRows cut_dominant_rows(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi,
                             const std::vector<char>& integral);

// A row over whole-number columns whose coefficients lie on a decimal grid
// takes only multiples of their divisor (switched::grid_divisor): divided by
// it, its sides rounded inwards to whole numbers, it holds at the same
// points and bounds its columns tighter (1000000*b >= 1 is b >= 1).
// `scale` is the largest constant the sides were worked out from: a side
// within its rounding of a multiple is that multiple. The caller checks
// that every column takes whole numbers; false, with nothing changed,
// where the coefficients have no divisor. A `strict` row (the sum past
// its ends, not at them) holds from the next whole value on where an end is
// a whole number of units exactly; one near a whole number is read as not
// strict (it may lie just past it).
bool in_whole_units(std::vector<double>& coefficients, double& lower, double& upper, double scale, bool strict = false);

// Tightens `lo` and `hi` (one entry per column, infinite for no bound) by
// the rows, for at most `rounds` rounds or until nothing narrows; integer
// columns (`integral[j]` nonzero) keep whole bounds. False when the rows
// leave some column no value (the intervals are then left as they were
// when that was found).
bool propagate(const LinearRows& rows, std::vector<double>& lo, std::vector<double>& hi,
               const std::vector<char>& integral, int rounds = 5);

// Whether a row is out of reach of the intervals `lo`..`hi` (0 < 0 over a
// column held at 0, `999999*a == 1000000` over a in 0..1): intervals never
// narrower than the points show that no point satisfies it. Decided to a
// relative 1e-9, not to the rounding margins propagate() leaves.
bool row_out_of_reach(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi);

// Whether a row over whole-number columns that `lo`..`hi` each hold at one
// value misses its ends by more than the rounding of its sum, and by more
// than 1e-6 (`1000000001*y == 1000000000`: propagate() rounds y to 1 within
// its margin, where the row is 1 off). Propagation's intervals never exclude a
// whole number a point takes, so no point satisfies such a row.
bool fixed_row_missed(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi,
                      const std::vector<char>& integral);

// Whether the rows leave no point: propagate() finds a column no value, or
// over the intervals it leaves a row is out of reach (row_out_of_reach) or
// a row of fixed whole-number columns misses (fixed_row_missed). `lo` and
// `hi` are left as propagate() leaves them.
bool rows_leave_no_point(const LinearRows& rows, std::vector<double>& lo, std::vector<double>& hi,
                         const std::vector<char>& integral);

// A column's interval a disjunction that must hold leaves it.
struct ColumnBound {
  int64_t col = 0;
  double lo = -kInfinity, hi = kInfinity;
};

// The bounds a disjunction implies: every point meets one branch, so it lies
// in the hull of the intervals the branches leave their columns
// (`x == 1 || x == -1` holds x in -1..1). `branches` holds the rows each
// branch requires; its rows over one column bound it, exactly (a quotient
// that is not exact one step outwards, whole columns to whole numbers), so
// that a bound made a column's own never lets the branch it came from be
// decided by rounding; a row over more columns bounds nothing here.
// `known(col, lo, hi)` gives a column's interval before the disjunction is
// read, one that holds at every point; a branch that leaves no point adds
// nothing. Only the columns whose interval the hull narrows are returned.
// Linear in the branches' entries.
std::vector<ColumnBound> disjunction_hull(const std::vector<LinearRows>& branches,
                                          const std::function<void(int64_t, double&, double&)>& known,
                                          const std::function<bool(int64_t)>& integral);

}  // namespace tarvo::propagation
