// A huge coefficient on an integer column cut down (see dominant_coefficient.hpp).
#include "model/dominant_coefficient.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::switched {

namespace {

// Whether |a| y + r <= rhs (< rhs where `strict`), decided exactly but for
// the rounding of the last sum of small parts: |a| y as a product and its
// error (a fused multiply-add), less rhs as a sum and its error.
bool allows(double abs_a, double y, double r, double rhs, bool strict) {
  const double p = abs_a * y, p_err = std::fma(abs_a, y, -p);
  const double d = p - rhs;
  const double back = d - p, d_err = (p - (d - back)) - (rhs + back);
  const double sum = d + (d_err + p_err + r);
  return strict ? sum < 0.0 : sum <= 0.0;
}

// The largest whole y with |a| y + r <= rhs (< rhs where `strict`); none
// where it is out of the range doubles hold whole numbers in, or a value
// is not finite. The quotient is within a step or two of it.
std::optional<double> largest_allowed(double abs_a, double r, double rhs, bool strict) {
  if (!std::isfinite(abs_a) || !(abs_a > 0.0) || !std::isfinite(r) || !std::isfinite(rhs)) return std::nullopt;
  double k = std::floor((rhs - r) / abs_a);
  if (!std::isfinite(k) || std::fabs(k) >= 0x1p52) return std::nullopt;
  for (int steps = 0; !allows(abs_a, k, r, rhs, strict); ++steps, k -= 1.0)
    if (steps == 4) return std::nullopt;
  for (int steps = 0; allows(abs_a, k + 1.0, r, rhs, strict); ++steps, k += 1.0)
    if (steps == 4) return std::nullopt;
  return k;
}

}  // namespace

bool dominant_integer_bound(std::vector<std::pair<int64_t, double>>& row, double& rhs,
                            const std::function<double(int64_t)>& lo_of, const std::function<double(int64_t)>& hi_of,
                            const std::function<bool(int64_t)>& integral, bool strict) {
  // Only rows whose coefficients span as much as the solvers read reliably
  // or more: at 1e6 an integrality tolerance of 1e-6 is a whole step.
  double largest = 0.0;
  size_t at = 0;
  for (size_t k = 0; k < row.size(); ++k)
    if (std::fabs(row[k].second) > largest) largest = std::fabs(row[k].second), at = k;
  if (largest < kDominantCoefficient) return false;
  const int64_t j = row[at].first;
  const double a = row[at].second;
  if (!integral(j)) return false;
  // The range of the other terms over the columns' bounds.
  double r_lo = 0.0, r_hi = 0.0;
  for (size_t k = 0; k < row.size(); ++k) {
    if (k == at) continue;
    const auto& [col, c] = row[k];
    const double lo = lo_of(col), hi = hi_of(col);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    r_lo += c >= 0 ? c * lo : c * hi;
    r_hi += c >= 0 ? c * hi : c * lo;
  }
  // a x_j <= rhs - r. With x_j read through its sign (y = x_j for a > 0,
  // y = -x_j for a < 0), |a| y + r <= rhs: the largest y each end of r's
  // range allows, decided exactly on the doubles the row holds. (A quotient
  // snapped to a whole number within the rounding of rhs hides the other
  // terms where their range is below it: 1e-6*unit beside 1e9*x, with
  // x = -2 leaving unit >= 0.238, read as x >= -2 alone.)
  const double sign = a > 0 ? 1.0 : -1.0, abs_a = std::fabs(a);
  const std::optional<double> k_lo = largest_allowed(abs_a, r_hi, rhs, strict),
                              k_hi = largest_allowed(abs_a, r_lo, rhs, strict);
  if (!k_lo || !k_hi) return false;
  const double k = *k_hi;  // the largest y some r allows
  if (*k_lo == k) {
    // Every r allows exactly y <= k: the row is that bound (the column
    // alone always: 1e10*x >= 30000000000.0001 leaves x >= 4, where the
    // quotient rounds to 3 exactly).
    row = {{j, sign}};
    rhs = k;
    return true;
  }
  // Otherwise y <= k - 1 holds whatever r is, y >= k + 1 never, and y = k
  // leaves r <= c. The coefficient a' (small, of the order of r's range)
  // keeps exactly that: a' (y - k) + r <= c.
  const double c = rhs - abs_a * k;
  if (strict ? r_hi - c >= abs_a : r_hi - c > abs_a) return false;  // some y <= k - 1 is cut: not this shape
  const double reduced = std::max(r_hi - c, c - r_lo) + 1.0;
  if (!(reduced < abs_a)) return false;
  row[at].second = sign * reduced;
  rhs = c + reduced * k;
  return true;
}

}  // namespace tarvo::switched
