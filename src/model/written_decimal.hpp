// Numbers read as the decimals that print them (the shortest that read back
// as the doubles), exactly: a comparison over whole numbers holds or fails
// in the decimals it is written in, as the check of a point reads it, not
// a hair either way in doubles (1234567.89*-3 is 2.3e-10 past -3703703.67
// in doubles, and equal to it as written).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::switched {

// A finite double as the shortest decimal that reads back as it, m * 10^e.
struct Decimal {
  int64_t m = 0;
  int e = 0;
};

inline std::optional<Decimal> decimal_of(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v);
  if (error != std::errc()) return std::nullopt;
  Decimal d;
  bool negative = false, point = false;
  int digits = 0;
  const char* p = text;
  if (p < end && *p == '-') negative = true, ++p;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    if (*p < '0' || *p > '9' || ++digits > 18) return std::nullopt;
    d.m = d.m * 10 + (*p - '0');
    if (point) --d.e;
  }
  if (p < end) d.e += std::atoi(p + 1);
  if (negative) d.m = -d.m;
  return d;
}

// The sign of sum(a * x) - rhs over whole numbers x, each number read as
// the decimal that prints it (as the check of a point reads a comparison
// over whole numbers): none where that does not fit 128 bits.
inline std::optional<int> decimal_sign(const std::vector<std::pair<double, double>>& terms, double rhs) {
  std::vector<std::pair<Decimal, int64_t>> parts;
  const std::optional<Decimal> r = decimal_of(rhs);
  if (!r) return std::nullopt;
  int least = r->e;
  for (const auto& [a, x] : terms) {
    const std::optional<Decimal> d = decimal_of(a);
    if (!d || !std::isfinite(x) || x != std::floor(x) || std::fabs(x) >= 0x1p62) return std::nullopt;
    parts.emplace_back(*d, static_cast<int64_t>(x));
    least = std::min(least, d->e);
  }
  parts.emplace_back(Decimal{-r->m, r->e}, int64_t{1});
  __int128 sum = 0;
  for (const auto& [d, x] : parts) {
    __int128 term = d.m;
    if (__builtin_mul_overflow(term, static_cast<__int128>(x), &term)) return std::nullopt;
    for (int k = least; k < d.e; ++k)
      if (__builtin_mul_overflow(term, static_cast<__int128>(10), &term)) return std::nullopt;
    if (__builtin_add_overflow(sum, term, &sum)) return std::nullopt;
  }
  return sum > 0 ? 1 : (sum < 0 ? -1 : 0);
}

// The whole numbers at and around v * q, v read as its decimal and q a
// power of ten (the steps per unit of a decimal grid): the greatest at or
// below it and the least at or above it, equal where v * q is whole.
// None where they are past the whole numbers doubles hold exactly.
struct GridUnits {
  double floor = 0.0, ceil = 0.0;
};

inline std::optional<GridUnits> decimal_grid_units(double v, double q) {
  const std::optional<Decimal> d = decimal_of(v);
  if (!d || !(q >= 1.0) || !std::isfinite(q)) return std::nullopt;
  int k = 0;
  for (double p = 1.0; p < q; p *= 10.0) ++k;
  if (std::pow(10.0, k) != q) return std::nullopt;
  int e = d->e + k;
  __int128 m = d->m;
  for (; e > 0; --e)
    if (__builtin_mul_overflow(m, static_cast<__int128>(10), &m)) return std::nullopt;
  __int128 divisor = 1;
  for (; e < 0 && divisor <= static_cast<__int128>(1) << 100; ++e) divisor *= 10;
  if (e < 0) divisor = 0;  // (past any mantissa: v * q lies strictly between -1 and 1, or is 0)
  __int128 lo, hi;
  if (divisor == 0) {
    lo = m < 0 ? -1 : 0;
    hi = m > 0 ? 1 : 0;
  } else {
    lo = m / divisor;
    if (m % divisor != 0 && m < 0) --lo;
    hi = lo + (m % divisor != 0 ? 1 : 0);
  }
  const __int128 limit = static_cast<__int128>(1) << 52;
  if (lo <= -limit || hi >= limit) return std::nullopt;
  return GridUnits{static_cast<double>(lo), static_cast<double>(hi)};
}

}  // namespace tarvo::switched
