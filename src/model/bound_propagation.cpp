// Interval propagation over linear rows (see bound_propagation.hpp).
#include "common/interrupts.hpp"
#include "model/bound_propagation.hpp"
#include "model/dominant_coefficient.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "model/big_m.hpp"

namespace tarvo::propagation {

namespace {

// A bound a little looser than computed: the rounding of the sums must not
// make it cut a point the rows allow.
double looser_upper(double v) { return v + 1e-9 * std::max(1.0, std::fabs(v)); }
double looser_lower(double v) { return v - 1e-9 * std::max(1.0, std::fabs(v)); }

// s += p, where the sum is exact (Knuth's two-sum leaves no error).
bool exact_sum(double& s, double p) {
  const double t = s + p, back = t - p;
  const bool no_error = (s - back) + (p - (t - back)) == 0.0 && std::isfinite(t);
  s = t;
  return no_error;
}

// Whether `v` narrows `old` by more than noise (any whole number narrower
// than a whole `old` does).
bool narrows(double v, double old, bool upper, bool whole) {
  if (!std::isfinite(v)) return false;
  if (!std::isfinite(old)) return true;
  if (whole && std::floor(old) == old) return upper ? v < old : v > old;
  const double margin = 1e-9 * std::max(1.0, std::fabs(old));
  return upper ? v < old - margin : v > old + margin;
}

// The least whole number at or above v, and the greatest at or below; a v
// within `noise` of a whole number is that number (never narrower).
double whole_at_least(double v, double noise) {
  const double r = std::round(v);
  return !std::isfinite(v) || std::fabs(v - r) <= noise ? r : std::ceil(v);
}
double whole_at_most(double v, double noise) {
  const double r = std::round(v);
  return !std::isfinite(v) || std::fabs(v - r) <= noise ? r : std::floor(v);
}

}  // namespace

LinearRows cut_dominant_rows(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi,
                             const std::vector<char>& integral) {
  LinearRows cut;
  std::vector<std::pair<int64_t, double>> entries, row;  // (kept for their room)
  // (a column past the intervals given is unbounded and continuous)
  auto at = [](const std::vector<double>& v, int64_t j, double none) {
    return j >= 0 && static_cast<size_t>(j) < v.size() ? v[static_cast<size_t>(j)] : none;
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    poll_signals();
    entries.clear();
    for (int64_t k = rows.start[r]; k < rows.start[r + 1]; ++k) entries.emplace_back(rows.cols[k], rows.coefs[k]);
    double L = rows.lower[r], U = rows.upper[r];
    const bool upper_only = !std::isfinite(L) && std::isfinite(U), lower_only = std::isfinite(L) && !std::isfinite(U);
    if (upper_only || lower_only) {
      const double s = upper_only ? 1.0 : -1.0;
      row.assign(entries.begin(), entries.end());
      for (auto& e : row) e.second *= s;
      double rhs = s * (upper_only ? U : L);
      if (switched::dominant_integer_bound(
              row, rhs, [&](int64_t j) { return at(lo, j, -kInfinity); },
              [&](int64_t j) { return at(hi, j, kInfinity); },
              [&](int64_t j) { return j >= 0 && static_cast<size_t>(j) < integral.size() && integral[j] != 0; })) {
        std::swap(entries, row);
        for (auto& e : entries) e.second *= s;
        if (upper_only) U = rhs;
        else L = -rhs;
      }
    }
    for (const auto& [j, a] : entries) cut.add_entry(j, a);
    cut.close_row(L, U);
  }
  return cut;
}

bool in_whole_units(std::vector<double>& coefficients, double& lower, double& upper, double scale, bool strict) {
  const std::optional<double> divisor = switched::grid_divisor(coefficients);
  if (!divisor || !(*divisor > 0.0) || !std::isfinite(*divisor)) return false;
  for (double& a : coefficients) a /= *divisor;
  // (far above the rounding of a few sums, far below a unit in 1e9)
  auto noise = [&](double v) {
    return 1e-12 * std::max({1.0, std::fabs(v), std::isfinite(scale) ? std::fabs(scale) / *divisor : 0.0});
  };
  const double lower_end = lower, upper_end = upper;
  lower /= *divisor;
  upper /= *divisor;
  // A strict end that is a whole number exactly (the division exact too)
  // is passed: the next whole number on. One only near a whole number may
  // lie just past it (7500000000.0001 / 2.5e9 is 3 within the noise, and 3
  // stays below it): it is read as not strict, which only keeps more.
  auto exactly_whole = [&](double v, double end) {
    return std::isfinite(v) && std::floor(v) == v && v * *divisor == end;
  };
  const bool pass_lower = strict && exactly_whole(lower, lower_end);
  const bool pass_upper = strict && exactly_whole(upper, upper_end);
  lower = pass_lower ? lower + 1.0 : whole_at_least(lower, noise(lower));
  upper = pass_upper ? upper - 1.0 : whole_at_most(upper, noise(upper));
  return true;
}

bool propagate(const LinearRows& rows, std::vector<double>& lo, std::vector<double>& hi,
               const std::vector<char>& integral, int rounds) {
  const size_t n = lo.size();
  for (int round = 0; round < rounds; ++round) {
    bool changed = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      poll_signals();
      const int64_t b = rows.start[r], e = rows.start[r + 1];
      // Least and greatest activity over the finite ends, with the number of
      // infinite contributions of each.
      double min_act = 0.0, max_act = 0.0;
      int min_inf = 0, max_inf = 0;
      // The size of the terms summed: what bounds the rounding of a sum.
      double min_size = 0.0, max_size = 0.0;
      for (int64_t k = b; k < e; ++k) {
        const int64_t j = rows.cols[k];
        const double a = rows.coefs[k];
        if (a == 0.0 || j < 0 || static_cast<size_t>(j) >= n) continue;
        const double l = a > 0 ? lo[j] : hi[j], u = a > 0 ? hi[j] : lo[j];
        if (std::isfinite(l)) min_act += a * l, min_size += std::fabs(a * l);
        else ++min_inf;
        if (std::isfinite(u)) max_act += a * u, max_size += std::fabs(a * u);
        else ++max_inf;
      }
      const double U = rows.upper[r], L = rows.lower[r];
      // A row whose other columns the bounds fix bounds its last column at
      // the quotient exactly where every product, sum and the division are
      // exact (1000*unit == 500 holds unit at 0.5, and so decides
      // 250000000*unit != 125000000): nothing is rounded there.
      auto exact = [&](int64_t own, double end, double a, double& v) {
        double rest = 0.0;
        for (int64_t k = b; k < e; ++k) {
          const int64_t j = rows.cols[k];
          const double c = rows.coefs[k];
          if (k == own || c == 0.0 || j < 0 || static_cast<size_t>(j) >= n) continue;
          if (!(lo[j] == hi[j]) || !std::isfinite(lo[j])) return false;
          const double p = c * lo[j];
          if (std::fma(c, lo[j], -p) != 0.0 || !exact_sum(rest, p)) return false;
        }
        double left = end;
        if (!exact_sum(left, -rest)) return false;
        v = left / a;
        return std::isfinite(v) && std::fma(v, a, -left) == 0.0;
      };
      // Past this relative error a sum of the row's terms cannot be off.
      const double rounding = static_cast<double>(e - b + 4) * 2.3e-16;
      // A row no point within the bounds can meet (an empty row with a
      // negative right-hand side among them): there is no feasible point.
      if (min_inf == 0 && std::isfinite(U) && min_act > U + 1e-6 * std::max(1.0, std::fabs(U))) return false;
      if (max_inf == 0 && std::isfinite(L) && max_act < L - 1e-6 * std::max(1.0, std::fabs(L))) return false;
      const bool use_upper = std::isfinite(U) && min_inf <= 1;
      const bool use_lower = std::isfinite(L) && max_inf <= 1;
      if (!use_upper && !use_lower) continue;
      for (int64_t k = b; k < e; ++k) {
        const int64_t j = rows.cols[k];
        const double a = rows.coefs[k];
        if (a == 0.0 || j < 0 || static_cast<size_t>(j) >= n) continue;
        double new_hi = kInfinity, new_lo = -kInfinity;
        // An integer column's bound is rounded to a whole number, loosened
        // only by what the arithmetic can be off (and never by less than
        // near 0): a relative margin near 1e9 would reach past the next
        // whole number and lose the bound.
        const bool whole = j < static_cast<int64_t>(integral.size()) && integral[j];
        if (use_upper) {
          // The least activity of the other entries.
          const double own = a > 0 ? lo[j] : hi[j];
          double rest;
          if (std::isfinite(own)) rest = min_inf == 0 ? min_act - a * own : kInfinity;
          else rest = min_inf == 1 ? min_act : kInfinity;
          if (std::isfinite(rest)) {
            const double v = (U - rest) / a;
            const double off = std::max(1e-9, rounding * (std::fabs(U) + min_size) / std::fabs(a));
            double q = v;
            const bool at = !whole && exact(k, U, a, q);
            if (a > 0) new_hi = std::min(new_hi, whole ? v + off : at ? q : looser_upper(v));
            else new_lo = std::max(new_lo, whole ? v - off : at ? q : looser_lower(v));
          }
        }
        if (use_lower) {
          const double own = a > 0 ? hi[j] : lo[j];
          double rest;
          if (std::isfinite(own)) rest = max_inf == 0 ? max_act - a * own : kInfinity;
          else rest = max_inf == 1 ? max_act : kInfinity;
          if (std::isfinite(rest)) {
            const double v = (L - rest) / a;
            const double off = std::max(1e-9, rounding * (std::fabs(L) + max_size) / std::fabs(a));
            double q = v;
            const bool at = !whole && exact(k, L, a, q);
            if (a > 0) new_lo = std::max(new_lo, whole ? v - off : at ? q : looser_lower(v));
            else new_hi = std::min(new_hi, whole ? v + off : at ? q : looser_upper(v));
          }
        }
        if (whole) {
          if (std::isfinite(new_hi)) new_hi = std::floor(new_hi + 1e-6);
          if (std::isfinite(new_lo)) new_lo = std::ceil(new_lo - 1e-6);
        }
        // The activities above were summed with the old ends; they stay a
        // valid (looser) picture for the rest of this row.
        if (narrows(new_hi, hi[j], true, whole)) {
          hi[j] = new_hi;
          changed = true;
        }
        if (narrows(new_lo, lo[j], false, whole)) {
          lo[j] = new_lo;
          changed = true;
        }
        if (lo[j] > hi[j] + 1e-6 * std::max(1.0, std::fabs(hi[j]))) return false;
        // Whole ends a whole number apart leave no whole number between them.
        if (whole && std::floor(lo[j]) == lo[j] && std::floor(hi[j]) == hi[j] && lo[j] > hi[j]) return false;
      }
    }
    if (!changed) break;
  }
  return true;
}

bool row_out_of_reach(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi) {
  for (size_t r = 0; r < rows.size(); ++r) {
    poll_signals();
    double least = 0.0, most = 0.0;
    for (int64_t k = rows.start[r]; k < rows.start[r + 1]; ++k) {
      const double a = rows.coefs[k];
      const size_t j = static_cast<size_t>(rows.cols[k]);
      least += a * (a > 0 ? lo[j] : hi[j]);
      most += a * (a > 0 ? hi[j] : lo[j]);
    }
    const double U = rows.upper[r], L = rows.lower[r];
    if (std::isfinite(least) && std::isfinite(U) && least > U + 1e-9 * std::max({1.0, std::fabs(U), std::fabs(least)}))
      return true;
    if (std::isfinite(most) && std::isfinite(L) && most < L - 1e-9 * std::max({1.0, std::fabs(L), std::fabs(most)}))
      return true;
  }
  return false;
}

bool fixed_row_missed(const LinearRows& rows, const std::vector<double>& lo, const std::vector<double>& hi,
                      const std::vector<char>& integral) {
  for (size_t r = 0; r < rows.size(); ++r) {
    poll_signals();
    double sum = 0.0, size = 0.0;
    bool fixed = rows.start[r] < rows.start[r + 1];
    for (int64_t k = rows.start[r]; fixed && k < rows.start[r + 1]; ++k) {
      const double a = rows.coefs[k];
      const int64_t j = rows.cols[k];
      if (a == 0.0) continue;
      fixed = j >= 0 && static_cast<size_t>(j) < lo.size() && static_cast<size_t>(j) < integral.size() && integral[j] &&
              std::isfinite(a) && std::isfinite(lo[j]) && lo[j] == hi[j];
      if (fixed) sum += a * lo[j], size += std::fabs(a * lo[j]);
    }
    if (!fixed) continue;
    const double U = rows.upper[r], L = rows.lower[r];
    const double n = static_cast<double>(rows.start[r + 1] - rows.start[r]);
    // (never within 1e-6: a solver holds rows to its tolerance, and a point
    // it accepts there is no ground to call the model empty)
    auto rounding = [&](double end) { return std::max(1e-6, (n + 4.0) * 2.3e-16 * (size + std::fabs(end))); };
    if (std::isfinite(U) && sum > U + rounding(U)) return true;
    if (std::isfinite(L) && sum < L - rounding(L)) return true;
  }
  return false;
}

namespace {

// The least bound of x that a * x >= v gives (`upper`: the greatest of
// a * x <= v), exactly where the quotient is, else one step outwards; over
// whole numbers the whole number within it (one within the rounding of the
// quotient counts as that number).
double side_bound(double v, double a, bool upper, bool whole) {
  double q = v / a;
  if (!std::isfinite(q)) return upper ? kInfinity : -kInfinity;
  if (q * a != v) q = std::nextafter(q, upper ? kInfinity : -kInfinity);
  if (!whole) return q;
  const double r = std::round(q);
  if (std::fabs(q - r) <= 1e-9 * std::max(1.0, std::fabs(q))) return r;
  return upper ? std::floor(q) : std::ceil(q);
}

}  // namespace

std::vector<ColumnBound> disjunction_hull(const std::vector<LinearRows>& branches,
                                          const std::function<void(int64_t, double&, double&)>& known,
                                          const std::function<bool(int64_t)>& integral) {
  if (branches.empty()) return {};
  // The branches' columns numbered among themselves.
  std::unordered_map<int64_t, int64_t> local;
  std::vector<int64_t> cols;
  for (const LinearRows& b : branches)
    for (const int64_t j : b.cols)
      if (local.emplace(j, static_cast<int64_t>(cols.size())).second) cols.push_back(j);
  const size_t n = cols.size();
  std::vector<double> known_lo(n, -kInfinity), known_hi(n, kInfinity);
  std::vector<char> whole(n, 0);
  for (size_t i = 0; i < n; ++i) {
    known(cols[i], known_lo[i], known_hi[i]);
    whole[i] = integral(cols[i]);
  }
  // The hull so far; empty (lo above hi) until a branch with a point.
  std::vector<double> hull_lo(n, kInfinity), hull_hi(n, -kInfinity);
  bool any = false;
  std::vector<double> lo, hi;
  for (const LinearRows& b : branches) {
    poll_signals();
    // Each branch's rows over one column, read exactly: a bound the
    // arithmetic loosened would let the branch it came from be decided by
    // it within the rounding, and a point the solver leaves at it break the
    // branch. (A row over more columns bounds nothing here.)
    lo = known_lo;
    hi = known_hi;
    bool empty = false;
    for (size_t r = 0; r < b.size() && !empty; ++r) {
      int64_t col = -1;
      double a = 0.0;
      int entries = 0;
      for (int64_t k = b.start[r]; k < b.start[r + 1]; ++k)
        if (b.coefs[k] != 0.0) ++entries, col = b.cols[k], a = b.coefs[k];
      if (entries != 1 || !std::isfinite(a)) continue;
      const size_t i = static_cast<size_t>(local.at(col));
      const double L = b.lower[r], U = b.upper[r];
      // a * x >= L and a * x <= U, turned around where a is negative.
      if (std::isfinite(L)) {
        if (a > 0) lo[i] = std::max(lo[i], side_bound(L, a, false, whole[i]));
        else hi[i] = std::min(hi[i], side_bound(L, a, true, whole[i]));
      }
      if (std::isfinite(U)) {
        if (a > 0) hi[i] = std::min(hi[i], side_bound(U, a, true, whole[i]));
        else lo[i] = std::max(lo[i], side_bound(U, a, false, whole[i]));
      }
      empty = lo[i] > hi[i];
    }
    if (empty) continue;  // (a branch with no point widens nothing)
    any = true;
    for (size_t i = 0; i < n; ++i) {
      hull_lo[i] = std::min(hull_lo[i], lo[i]);
      hull_hi[i] = std::max(hull_hi[i], hi[i]);
    }
  }
  std::vector<ColumnBound> out;
  if (!any) return out;
  for (size_t i = 0; i < n; ++i) {
    const bool lower = hull_lo[i] > known_lo[i], upper = hull_hi[i] < known_hi[i];
    if (lower || upper) out.push_back({cols[i], lower ? hull_lo[i] : known_lo[i], upper ? hull_hi[i] : known_hi[i]});
  }
  return out;
}

bool rows_leave_no_point(const LinearRows& rows, std::vector<double>& lo, std::vector<double>& hi,
                         const std::vector<char>& integral) {
  return !propagate(rows, lo, hi, integral) || row_out_of_reach(rows, lo, hi) ||
         fixed_row_missed(rows, lo, hi, integral);
}

}  // namespace tarvo::propagation
