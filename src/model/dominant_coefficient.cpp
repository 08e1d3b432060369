// A huge coefficient on an integer column cut down (see dominant_coefficient.hpp).
#include "model/dominant_coefficient.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "model/written_decimal.hpp"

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

// The largest whole y that `allows` (its quotient estimate `q`); none where
// it is out of the range doubles hold whole numbers in, a value is not
// finite, or `allows` cannot tell. The estimate is within a step or two of it.
template <class Allows>
std::optional<double> largest_allowed(double q, Allows allows) {
  double k = std::floor(q);
  if (!std::isfinite(k) || std::fabs(k) >= 0x1p52) return std::nullopt;
  for (int steps = 0;; ++steps, k -= 1.0) {
    const std::optional<bool> ok = allows(k);
    if (!ok) return std::nullopt;
    if (*ok) break;
    if (steps == 4) return std::nullopt;
  }
  for (int steps = 0;; ++steps, k += 1.0) {
    const std::optional<bool> ok = allows(k + 1.0);
    if (!ok) return std::nullopt;
    if (!*ok) break;
    if (steps == 4) return std::nullopt;
  }
  return k;
}

// The largest whole y with |a| y + r <= rhs (< rhs where `strict`),
// decided on the doubles (see `allows`).
std::optional<double> largest_allowed(double abs_a, double r, double rhs, bool strict) {
  if (!std::isfinite(abs_a) || !(abs_a > 0.0) || !std::isfinite(r) || !std::isfinite(rhs)) return std::nullopt;
  return largest_allowed((rhs - r) / abs_a,
                         [&](double y) -> std::optional<bool> { return allows(abs_a, y, r, rhs, strict); });
}

// The same over whole-number columns alone, the other terms at the ends
// `others` (coefficient, whole value) that make r greatest or least: decided
// exactly on the decimals the row is written in, as the check reads it.
std::optional<double> largest_allowed_written(double abs_a, const std::vector<std::pair<double, double>>& others,
                                              double r, double rhs, bool strict) {
  if (!std::isfinite(abs_a) || !(abs_a > 0.0) || !std::isfinite(r) || !std::isfinite(rhs)) return std::nullopt;
  std::vector<std::pair<double, double>> terms = others;
  terms.emplace_back(abs_a, 0.0);
  return largest_allowed((rhs - r) / abs_a, [&](double y) -> std::optional<bool> {
    terms.back().second = y;
    const std::optional<int> sign = decimal_sign(terms, rhs);
    if (!sign) return std::nullopt;
    return strict ? *sign < 0 : *sign <= 0;
  });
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
  // Over whole-number columns alone, the row is read as the check reads
  // it: exactly, in the decimals it is written in (1234567.89*b <=
  // -3703703.67 holds at b = -3, which the doubles miss by 2.3e-10).
  bool whole = true;
  std::vector<std::pair<double, double>> at_lo, at_hi;  // (coefficient, value) where r is least, greatest
  for (size_t k = 0; k < row.size(); ++k) {
    if (k == at) continue;
    const auto& [col, c] = row[k];
    const double lo = lo_of(col), hi = hi_of(col);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    r_lo += c >= 0 ? c * lo : c * hi;
    r_hi += c >= 0 ? c * hi : c * lo;
    if (!integral(col)) whole = false;
    at_lo.emplace_back(c, c >= 0 ? std::ceil(lo) : std::floor(hi));
    at_hi.emplace_back(c, c >= 0 ? std::floor(hi) : std::ceil(lo));
  }
  // a x_j <= rhs - r. With x_j read through its sign (y = x_j for a > 0,
  // y = -x_j for a < 0), |a| y + r <= rhs: the largest y each end of r's
  // range allows, decided exactly on the doubles the row holds. (A quotient
  // snapped to a whole number within the rounding of rhs hides the other
  // terms where their range is below it: 1e-6*unit beside 1e9*x, with
  // x = -2 leaving unit >= 0.238, read as x >= -2 alone.)
  const double sign = a > 0 ? 1.0 : -1.0, abs_a = std::fabs(a);
  std::optional<double> k_lo, k_hi;
  if (whole) {
    k_lo = largest_allowed_written(abs_a, at_hi, r_hi, rhs, strict);
    k_hi = largest_allowed_written(abs_a, at_lo, r_lo, rhs, strict);
  }
  if (!k_lo || !k_hi) {
    k_lo = largest_allowed(abs_a, r_hi, rhs, strict);
    k_hi = largest_allowed(abs_a, r_lo, rhs, strict);
  }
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
