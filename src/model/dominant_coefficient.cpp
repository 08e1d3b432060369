// A huge coefficient on an integer column cut down (see dominant_coefficient.hpp).
#include "model/dominant_coefficient.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::switched {

namespace {

// Whether a * k <= bound exactly (the product's rounding error is exact by
// a fused multiply-add).
bool product_at_most(double a, double k, double bound) {
  const double p = a * k;
  if (p != bound) return p < bound;
  return std::fma(a, k, -p) <= 0.0;
}

}  // namespace

bool dominant_integer_bound(std::vector<std::pair<int64_t, double>>& row, double& rhs,
                            const std::function<double(int64_t)>& lo_of, const std::function<double(int64_t)>& hi_of,
                            const std::function<bool(int64_t)>& integral) {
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
  // y = -x_j for a < 0), |a| y <= rhs - r: y <= (rhs - r) / |a|, a quotient
  // over [q_lo, q_hi] as r runs over its range.
  // (a quotient within rounding of a whole number is that number)
  // The rounding is that of the numerator, divided by |a|: a few units in
  // the last place of the largest value summed, no more. A strict row's gap
  // (1e-5 over 1e9 + 0.5*y > 1e9) is no rounding and must not snap away.
  const double sign = a > 0 ? 1.0 : -1.0, abs_a = std::fabs(a);
  const double numerator_scale = std::max({std::fabs(rhs), std::fabs(r_lo), std::fabs(r_hi)});
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon();
  auto snap = [&](double q) {
    const double w = std::round(q);
    return std::fabs(q - w) <= rounding * (numerator_scale / abs_a + std::fabs(q)) ? w : q;
  };
  const double q_lo = snap((rhs - r_hi) / abs_a), q_hi = snap((rhs - r_lo) / abs_a);
  if (!std::isfinite(q_lo) || !std::isfinite(q_hi)) return false;
  if (row.size() == 1) {
    // The column alone: y <= rhs / |a| decided exactly on the doubles the
    // row holds (1e10*x >= 30000000000.0001 leaves x >= 4; the quotient
    // rounds to 3 exactly).
    double k = std::floor(rhs / abs_a);
    if (!std::isfinite(k) || std::fabs(k) >= 0x1p52) return false;
    while (!product_at_most(abs_a, k, rhs)) k -= 1.0;
    while (product_at_most(abs_a, k + 1.0, rhs)) k += 1.0;
    row = {{j, sign}};
    rhs = k;
    return true;
  }
  const double k = std::floor(q_hi);  // the largest y some r allows
  if (std::floor(q_lo) == k) {
    // Every r allows exactly y <= k: the row is that bound.
    row = {{j, sign}};
    rhs = k;
    return true;
  }
  // Otherwise y <= k - 1 holds whatever r is, y >= k + 1 never, and y = k
  // leaves r <= c. The coefficient a' (small, of the order of r's range)
  // keeps exactly that: a' (y - k) + r <= c.
  const double c = rhs - abs_a * k;
  if (r_hi - c > abs_a) return false;  // some y <= k - 1 is cut: not this shape
  const double reduced = std::max(r_hi - c, c - r_lo) + 1.0;
  if (!(reduced < abs_a)) return false;
  row[at].second = sign * reduced;
  rhs = c + reduced * k;
  return true;
}

}  // namespace tarvo::switched
