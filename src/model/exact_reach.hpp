// The reach of a linear row over its columns' bounds, summed without
// rounding or not at all. A strict row decided at its end (q > 1e6 over q up
// to 1e6) turns on equality there, which a rounded sum could fake.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::switched {

// The greatest value of sum(a * x) with each x within [lo, hi] (`upper`), or
// the least; none where a bound it needs is infinite or a product or a sum
// on the way is not exact in doubles.
template <class Lower, class Upper>
std::optional<double> exact_reach(const std::vector<std::pair<int64_t, double>>& row, bool upper, Lower lo, Upper hi) {
  double sum = 0.0;
  for (const auto& [col, a] : row) {
    if (a == 0.0) continue;
    const double x = (a > 0) == upper ? hi(col) : lo(col);
    if (!std::isfinite(a) || !std::isfinite(x)) return std::nullopt;
    const double p = a * x;
    if (!std::isfinite(p) || std::fma(a, x, -p) != 0.0) return std::nullopt;
    // (Knuth's two-sum: the part of sum + p the double lost)
    const double s = sum + p, b = s - sum;
    if (!std::isfinite(s) || (sum - (s - b)) + (p - b) != 0.0) return std::nullopt;
    sum = s;
  }
  return sum;
}

// Whether the columns' bounds rule out `sum(a * x) op rhs` for a strict op
// ("<" or ">"): decided exactly, never by a rounded sum.
template <class Lower, class Upper>
bool strict_row_ruled_out(const std::vector<std::pair<int64_t, double>>& row, const std::string& op, double rhs,
                          Lower lo, Upper hi) {
  if (!std::isfinite(rhs) || (op != "<" && op != ">")) return false;
  const std::optional<double> reach = exact_reach(row, op == ">", lo, hi);
  return reach && (op == ">" ? *reach <= rhs : *reach >= rhs);
}

}  // namespace tarvo::switched
