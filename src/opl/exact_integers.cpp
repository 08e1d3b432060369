// Exact integer arithmetic on Int and Big data values, with magnitudes in
// base 10^9 limbs. Results that fit in 64 bits are Int, so that one value
// never has two spellings (equality and hashing rely on it).
#include "opl/exact_integers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::opl {

namespace {

// With base 10^9 two limbs and a carry sum to at most 1,999,999,999, which fits uint32_t, and a
// limb product plus a limb and a carry stays below 10^18, which fits uint64_t. Decimal text also
// maps to limbs nine digits at a time, with no long division.
constexpr uint32_t kBase = 1'000'000'000;
constexpr size_t kLimbDigits = 9;

// Sign and magnitude. The top limb is never zero and zero is never negative once trimmed; digit
// counts and comparisons rely on both.
struct Signed {
  bool negative = false;
  std::vector<uint32_t> limbs;  // least significant first; zero has none
};

void trim(Signed& n) {
  while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
  if (n.limbs.empty()) n.negative = false;
}

Signed from_unsigned(uint64_t u, bool negative) {
  Signed n;
  for (; u; u /= kBase) n.limbs.push_back(static_cast<uint32_t>(u % kBase));
  n.negative = negative && !n.limbs.empty();
  return n;
}

Signed from_value(const DVal& v) {
  switch (v.kind) {
    case DVal::Bool: return from_unsigned(v.b ? 1 : 0, false);
    case DVal::Int: {
      // Negating after the cast to unsigned gives 2^63 for the smallest int64_t, where -v.i would
      // overflow.
      uint64_t u = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
      return from_unsigned(u, v.i < 0);
    }
    case DVal::Big: {
      std::string_view s = v.s();
      Signed n;
      n.negative = !s.empty() && s[0] == '-';
      if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
      // Cuts from the right, so only the top limb can be short: "1234567890123" gives 567890123,
      // then 1234. What follows the sign must be decimal digits.
      for (size_t end = s.size(); end > 0;) {
        size_t start = end >= kLimbDigits ? end - kLimbDigits : 0;
        uint32_t limb = 0;
        for (size_t k = start; k < end; ++k) limb = limb * 10 + static_cast<uint32_t>(s[k] - '0');
        n.limbs.push_back(limb);
        end = start;
      }
      trim(n);
      return n;
    }
    default: return {};
  }
}

// Needs trimmed limbs. Each limb below the top counts nine digits, leading zeros included: {5, 12}
// is 12000000005, so 9 + 2 = 11. Zero counts as one digit.
size_t digits(const std::vector<uint32_t>& m) {
  if (m.empty()) return 1;
  size_t n = (m.size() - 1) * kLimbDigits;
  for (uint32_t top = m.back(); top; top /= 10) ++n;
  return n;
}

int compare_magnitudes(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // More limbs means a larger number only because neither side has zero limbs on top.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

std::vector<uint32_t> add_magnitudes(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  uint32_t carry = 0;
  for (size_t k = 0; k < std::max(a.size(), b.size()) || carry; ++k) {
    uint32_t s = carry + (k < a.size() ? a[k] : 0) + (k < b.size() ? b[k] : 0);
    carry = s >= kBase;
    out.push_back(carry ? s - kBase : s);
  }
  return out;
}

// a - b for |a| >= |b|.
std::vector<uint32_t> subtract_magnitudes(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out(a.size());
  int64_t borrow = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // Signed 64-bit, so that a negative difference shows up as a borrow. High limbs may come out
    // zero; add() trims them.
    int64_t d = static_cast<int64_t>(a[k]) - borrow - (k < b.size() ? b[k] : 0);
    borrow = d < 0;
    out[k] = static_cast<uint32_t>(d < 0 ? d + kBase : d);
  }
  return out;
}

std::vector<uint32_t> multiply_magnitudes(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.empty() || b.empty()) return {};
  std::vector<uint32_t> out(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    // Runs on past the end of b while a carry is left. The index stays inside out, since a product
    // never needs more limbs than both factors together.
    for (size_t j = 0; j < b.size() || carry; ++j) {
      uint64_t cur = out[i + j] + carry + (j < b.size() ? static_cast<uint64_t>(a[i]) * b[j] : 0);
      out[i + j] = static_cast<uint32_t>(cur % kBase);
      carry = cur / kBase;
    }
  }
  return out;
}

// With unlike signs the smaller magnitude is taken from the larger, whose sign wins: 3 + -5 gives
// 2, negative.
Signed add(const Signed& a, const Signed& b) {
  Signed out;
  if (a.negative == b.negative) {
    out.limbs = add_magnitudes(a.limbs, b.limbs);
    out.negative = a.negative;
  } else if (compare_magnitudes(a.limbs, b.limbs) >= 0) {
    out.limbs = subtract_magnitudes(a.limbs, b.limbs);
    out.negative = a.negative;
  } else {
    out.limbs = subtract_magnitudes(b.limbs, a.limbs);
    out.negative = b.negative;
  }
  trim(out);
  return out;
}

DVal to_value(const Signed& n) {
  DVal v;
  // Four trimmed limbs are at least 10^27, beyond any 64-bit value.
  if (n.limbs.size() <= 3) {
    uint64_t u = 0;
    bool fits = true;
    for (size_t k = n.limbs.size(); k-- > 0;) {
      // Tests before multiplying, as u * kBase + limb could wrap around and seem to fit.
      if (u > (std::numeric_limits<uint64_t>::max() - n.limbs[k]) / kBase) fits = false;
      if (fits) u = u * kBase + n.limbs[k];
    }
    const uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further, to -2^63, which is returned as a constant because
    // 2^63 itself has no int64_t form.
    if (fits && (u <= max_pos || (n.negative && u == max_pos + 1))) {
      v.kind = DVal::Int;
      v.i = !n.negative        ? static_cast<int64_t>(u)
            : u == max_pos + 1 ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(u);
      return v;
    }
  }
  std::string s = n.negative ? "-" : "";
  // Zero has already returned as Int, so there is a top limb here. Lower limbs are padded to nine
  // digits: 5 becomes 000000005.
  s += std::to_string(n.limbs.back());
  for (size_t k = n.limbs.size() - 1; k-- > 0;) {
    std::string part = std::to_string(n.limbs[k]);
    s += std::string(kLimbDigits - part.size(), '0') + part;
  }
  v.kind = DVal::Big;
  v.s() = std::move(s);
  return v;
}

}  // namespace

// Any operator but '*' and '-' adds. Returns nullopt when the result has more than
// kMaxIntegerDigits digits.
std::optional<DVal> exact_integer(char op, const DVal& a, const DVal& b) {
  Signed x = from_value(a), y = from_value(b);
  Signed r;
  if (op == '*') {
    // The product has at most as many digits as both factors together.
    if (digits(x.limbs) + digits(y.limbs) > kMaxIntegerDigits + 1) return std::nullopt;
    r.limbs = multiply_magnitudes(x.limbs, y.limbs);
    r.negative = x.negative != y.negative;
    trim(r);
  } else {
    if (op == '-') y.negative = !y.negative && !y.limbs.empty();
    r = add(x, y);
  }
  if (digits(r.limbs) > kMaxIntegerDigits) return std::nullopt;
  return to_value(r);
}

int compare_integers(const DVal& a, const DVal& b) {
  Signed x = from_value(a), y = from_value(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c = compare_magnitudes(x.limbs, y.limbs);
  // Between two negatives the larger magnitude is the smaller number.
  return x.negative ? -c : c;
}

}  // namespace tarvo::opl
