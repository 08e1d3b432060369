// Range lengths over loop values (see range_lengths.hpp).
#include "model/range_lengths.hpp"

#include <cmath>
#include <map>
#include <string>

#include "common/builtins.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::range_lengths {

namespace {

// A whole-number sum: a constant and a count of each name.
struct WholeSum {
  int64_t constant = 0;
  // `2*p - q + 1` is held as constant 1 with p: 2 and q: -1. A name that cancels stays in the map
  // with count 0.
  std::map<std::string, int64_t> names;
};

// On overflow the wrapped result is still stored in `to`, so after false the sum is unusable and
// must be dropped.
bool add(int64_t& to, int64_t v) { return !__builtin_add_overflow(to, v, &to); }

// A false return can leave some counts scaled and others not; the callers then give up the whole
// sum.
bool scale(WholeSum& s, int64_t c) {
  if (__builtin_mul_overflow(s.constant, c, &s.constant)) return false;
  for (auto& [name, k] : s.names)
    if (__builtin_mul_overflow(k, c, &k)) return false;
  return true;
}

// to + sign * v, sign 1 or -1.
bool add_sum(WholeSum& to, const WholeSum& v, int64_t sign) {
  auto term = [&](int64_t x, int64_t& out) { return !__builtin_mul_overflow(sign, x, &out); };
  int64_t t = 0;
  if (!term(v.constant, t) || !add(to.constant, t)) return false;
  // Indexing creates a missing name with count 0, so a name found only in `v` starts from nothing.
  for (const auto& [name, k] : v.names)
    if (!term(k, t) || !add(to.names[name], t)) return false;
  return true;
}

// A number written as a whole number of 64 bits.
std::optional<int64_t> whole(const Value& node) {
  const std::optional<double> v = nodes::written_number(node);
  // The limit lies well below 2^63, about 9.2e18, so the cast that follows stays in range; a
  // larger double would make it undefined.
  if (!v || std::floor(*v) != *v || std::fabs(*v) > 4.0e18) return std::nullopt;
  return static_cast<int64_t>(*v);
}

// Returns none as soon as one part is no whole-number sum or a count overflows; a partial sum does
// not get out.
std::optional<WholeSum> read(const Value& node) {
  DepthGuard guard("reading the ends of a range");
  const Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return std::nullopt;
  const std::string_view k = nodes::kind_of(n);
  WholeSum out;
  if (k == node_kind::kNumber) {
    const std::optional<int64_t> v = whole(n);
    if (!v) return std::nullopt;
    out.constant = *v;
    return out;
  }
  if (k == node_kind::kName) {
    const Value* v = n.get("value");
    if (!v || !v->is_str()) return std::nullopt;
    out.names[v->as_str()] = 1;
    return out;
  }
  if (k == node_kind::kUminus) {
    const Value* v = n.get("value");
    std::optional<WholeSum> inner = v ? read(*v) : std::nullopt;
    // Negation is a scaling by -1: `-(p - 1)` becomes constant 1 with p: -1.
    if (!inner || !scale(*inner, -1)) return std::nullopt;
    return inner;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  const Value* l = n.get("left");
  const Value* r = n.get("right");
  if (!op || !op->is_str() || !l || !r) return std::nullopt;
  const std::string& o = op->as_str();
  if (o == "*") {
    // A product with a whole number written in the model.
    if (const std::optional<int64_t> c = whole(*l)) {
      std::optional<WholeSum> other = read(*r);
      if (!other || !scale(*other, *c)) return std::nullopt;
      return other;
    }
    if (const std::optional<int64_t> c = whole(*r)) {
      std::optional<WholeSum> other = read(*l);
      if (!other || !scale(*other, *c)) return std::nullopt;
      return other;
    }
    return std::nullopt;
  }
  if (o != "+" && o != "-") return std::nullopt;
  std::optional<WholeSum> a = read(*l);
  if (!a) return std::nullopt;
  std::optional<WholeSum> b = read(*r);
  if (!b || !add_sum(*a, *b, o == "+" ? 1 : -1)) return std::nullopt;
  return a;
}

}  // namespace

std::optional<int64_t> constant_span(const Value& start, const Value& end) {
  std::optional<WholeSum> s = read(start);
  if (!s) return std::nullopt;
  std::optional<WholeSum> e = read(end);
  // Subtracts the start from the end inside `e`. For p - 1..p + 2 the constants give 2 - (-1) = 3
  // and the count of p becomes 1 - 1 = 0.
  if (!e || !add_sum(*e, *s, -1)) return std::nullopt;
  // Cancelled names are still in the map, so the counts are tested and not whether it is empty.
  for (const auto& [name, k] : e->names)
    if (k != 0) return std::nullopt;
  return e->constant;
}

std::optional<int64_t> constant_length(const Value& start, const Value& end) {
  const std::optional<int64_t> span = constant_span(start, end);
  // One more than the largest span would overflow, so that length is given up instead of capped.
  if (!span || *span == INT64_MAX) return std::nullopt;
  // Both ends count: p..p+3 has span 3 and length 4, while p..p-2 has span -2 and length 0.
  return *span < 0 ? 0 : *span + 1;
}

}  // namespace tarvo::range_lengths
