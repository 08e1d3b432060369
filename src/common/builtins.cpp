// Python's builtins on native values: int(), float(), len(), arithmetic,
// comparisons, iteration, sorted() of keys and the argument-type errors.
#include "common/builtins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fault_place.hpp"
#include "common/host_builtins.hpp"
#include "common/pyrepr.hpp"

namespace tarvo {

namespace {

// The value as a message shows it: its type, then its text cut short.
std::string shown(const Value& v) { return v.type_name() + " " + repr_clipped(v, 60); }

// Kinds whose as_int() gives a native 64-bit value, so True + True takes the native path and gives
// 2. A BigInt is left out and goes to the host functions.
bool small_int(const Value& v) { return v.is_int() || v.is_bool(); }

}  // namespace

// ---- int() ---------------------------------------------------------------------

IntReading int_reading(const Value& v, int64_t& out, bool objects) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int: out = v.as_int(); return IntReading::Ok;
    case Kind::Float: {
      double d = v.as_float();
      if (!std::isfinite(d)) return IntReading::NotWhole;
      double t = std::trunc(d);
      // Both bounds are exact doubles, -2^63 and 2^63. The upper test is strict because 2^63 - 1
      // has no double of its own, and a cast from outside this range is undefined behaviour. -2.7
      // has become -2.0 by now and gives -2.
      if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
        out = static_cast<int64_t>(t);
        return IntReading::Ok;
      }
      return IntReading::TooLarge;
    }
    case Kind::BigInt: return IntReading::TooLarge;
    case Kind::Str: {
      Value n;
      if (!text_to_int(v.as_str(), n)) return IntReading::NotWhole;
      // The text parsed, but text_to_int() made a big integer of it. `out` stays untouched here,
      // as with every reading that is not Ok.
      if (!n.is_int()) return IntReading::TooLarge;
      out = n.as_int();
      return IntReading::Ok;
    }
    case Kind::Opaque: return objects ? host_int_reading(v.opaque_obj(), out) : IntReading::NotWhole;
    default: return IntReading::NotWhole;
  }
}

int64_t py_int(const Value& v, const char* what) {
  int64_t out = 0;
  // `objects` keeps its default of false, so an Opaque value ends in the DataFault below without
  // its __int__ being called.
  if (int_reading(v, out) == IntReading::Ok) return out;
  throw data_fault(std::string(what) + " must be a whole number of at most 64 bits, not " + shown(v));
}

bool text_to_int(const std::string& text, Value& out) {
  // Python's int(): blanks around, a sign, decimal digits with single
  // underscores between them. Texts beyond ASCII go to Python itself.
  bool ascii = true;
  for (unsigned char ch : text)
    if (ch >= 0x80) ascii = false;
  if (!ascii) return host_text_to_int(text, out);
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  if (b == e) return false;
  bool neg = false;
  // Blanks were stripped only outside the sign, so "- 5" fails in the digit loop. A sign with
  // nothing after it is refused by the next test.
  if (text[b] == '+' || text[b] == '-') neg = text[b++] == '-';
  if (b == e) return false;
  std::string digits;
  bool prev_digit = false;
  for (size_t i = b; i < e; ++i) {
    char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      prev_digit = true;
    } else if (ch == '_' && prev_digit && i + 1 < e && text[i + 1] >= '0' && text[i + 1] <= '9') {
      // An underscore needs a digit on both sides: "1_000" collects 1000, while "_1", "1__0" and
      // "1_" are refused.
      prev_digit = false;
    } else {
      return false;
    }
  }
  // Leading zeros go first so that the length of `sig` tells its magnitude: "007" becomes "7", and
  // a text of zeros alone becomes "0".
  size_t nz = digits.find_first_not_of('0');
  std::string sig = nz == std::string::npos ? "0" : digits.substr(nz);
  // For two texts of 19 digits, alphabetical order is numeric order, so the limit can be tested
  // before any arithmetic. Whatever passes cannot overflow `x` in the loop below.
  if (sig.size() < 19 || (sig.size() == 19 && sig <= "9223372036854775807")) {
    int64_t x = 0;
    for (char ch : sig) x = x * 10 + (ch - '0');
    out = Value::integer(neg ? -x : x);
    return true;
  }
  out = Value::big_integer((neg ? "-" : "") + sig);
  return true;
}

// ---- float() -------------------------------------------------------------------

std::optional<double> float_value(const Value& v, bool objects) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float: return v.to_double();
    case Kind::BigInt: return host_big_int_float(v);
    case Kind::Str: {
      double x;
      if (text_to_float(v.as_str(), x)) return x;
      return std::nullopt;
    }
    case Kind::Opaque: return objects ? host_float(v.opaque_obj()) : std::nullopt;
    default: return std::nullopt;
  }
}

double py_float(const Value& v, const char* what) {
  if (std::optional<double> x = float_value(v)) return *x;
  throw data_fault(std::string(what) + " must be a number, not " + shown(v));
}

double float_of_number(const Value& v) {
  if (v.is_number()) return v.to_double();
  throw TypeError("float() argument must be a string or a real number, not '" + v.type_name() + "'");
}

Value integral_normalised(const Value& v) {
  if (!v.is_float()) return v;
  double d = v.as_float();
  // Infinities, NaN and fractions stay floats: 3.0 becomes 3, 2.5 is returned as it came.
  if (!std::isfinite(d) || d != std::floor(d)) return v;
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value::integer(static_cast<int64_t>(d));
  // Whole floats beyond 64 bits, such as 1e20, are kept as big integers built from the digits the
  // host gives.
  return Value::big_integer(host_whole_float_digits(d));
}

// ---- arithmetic and comparison -------------------------------------------------

IntFault int_arith(int64_t x, int64_t y, char op, int64_t& out) {
  switch (op) {
    // The builtin returns true on overflow and still stores the wrapped result in `out`, so
    // callers must look at the fault before using the number.
    case '+': return __builtin_add_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    case '-': return __builtin_sub_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    case '*': return __builtin_mul_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    default: {  // floor division
      if (y == 0) return IntFault::ZeroDivision;
      // The quotient would be 2^63, one past the largest int64_t, and the C++ division itself
      // would be undefined.
      if (x == std::numeric_limits<int64_t>::min() && y == -1) return IntFault::Overflow;
      out = x / y;
      // C++ division truncates toward zero while Python floors. For -7 and 2 the quotient is -3
      // with remainder -1; the signs of remainder and divisor differ, so the result steps down to
      // -4.
      if ((x % y != 0) && ((x < 0) != (y < 0))) --out;
      return IntFault::None;
    }
  }
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = 0;
  switch (int_arith(a, b, '/', q)) {
    case IntFault::ZeroDivision: throw data_fault("Division by zero");
    case IntFault::Overflow: throw data_fault("A whole number is out of the 64-bit range");
    case IntFault::None: break;
  }
  return q;
}

double float_floor_div(double x, double y) {
  // CPython's float_floor_div: the floored quotient of the exact remainder,
  // rounded to the nearest whole number, with the sign of x / y at zero.
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  // fmod gives a remainder with the sign of x, where flooring needs that of y. For -7.0 and 2.0,
  // mod is -1 and div is -3, corrected to -4.
  if (mod != 0.0 && ((y < 0) != (mod < 0))) div -= 1.0;
  if (div == 0.0) return std::copysign(0.0, x / y);
  double fl = std::floor(div);
  // Rounding in the division can leave `div` just below the whole number it stands for; floor()
  // alone would then give a result one too small.
  if (div - fl > 0.5) fl += 1.0;
  return fl;
}

Value python_arith(const Value& a, const Value& b, char op) {
  if (small_int(a) && small_int(b)) {
    int64_t r;
    // On overflow nothing is returned here; control leaves the whole if chain and host_arith()
    // computes the exact result as a big integer.
    if (int_arith(a.as_int(), b.as_int(), op, r) == IntFault::None) return Value::integer(r);
  } else if ((a.is_float() || small_int(a)) && (b.is_float() || small_int(b))) {
    double x = a.is_float() ? a.as_float() : static_cast<double>(a.as_int());
    double y = b.is_float() ? b.as_float() : static_cast<double>(b.as_int());
    return Value::real(op == '+' ? x + y : op == '-' ? x - y : x * y);
  }
  return host_arith(a, b, op);
}

Value python_negate(const Value& a) {
  // The smallest int64_t has no positive counterpart in 64 bits, so host_negate() takes it.
  if (small_int(a) && a.as_int() != std::numeric_limits<int64_t>::min()) return Value::integer(-a.as_int());
  if (a.is_float()) return Value::real(-a.as_float());
  return host_negate(a);
}

bool python_compare(const Value& a, const Value& b, bool less) {
  if (small_int(a) && small_int(b)) return less ? a.as_int() < b.as_int() : a.as_int() > b.as_int();
  if (a.is_float() && b.is_float()) return less ? a.as_float() < b.as_float() : a.as_float() > b.as_float();
  // An integer against a float comes here too, since converting the integer could round it: 2^53 +
  // 1 would become equal to 2^53.
  return host_compare(a, b, less);
}

Value python_extreme(const std::vector<Value>& xs, bool minimum) {
  // The comparison below is strict, so a later equal item never replaces the earlier one: of 3 and
  // 3.0 the 3 is kept. xs[0] is read without a check, hence the need for a non-empty list.
  size_t best = 0;
  for (size_t i = 1; i < xs.size(); ++i)
    if (python_compare(xs[i], xs[best], minimum)) best = i;
  return xs[best];
}

// ---- len(), iteration, sorted() --------------------------------------------------

size_t py_len(const Value& v) {
  switch (v.kind()) {
    case Kind::Str:
    // Texts are counted by the host because Python's len() counts characters, while the size of a
    // std::string counts bytes.
    case Kind::Opaque: return host_len(v);
    case Kind::List:
    case Kind::Tuple: return v.items().size();
    case Kind::Map: return v.map().size();
    default: throw TypeError("object of type '" + v.type_name() + "' has no len()");
  }
}

std::vector<Value> iterate_items(const Value& v) {
  if (v.is_sequence()) return v.items();
  std::vector<Value> out;
  if (v.is_map()) {
    v.map().for_each([&](const Value& k, const Value&) { out.push_back(k); });
    return out;
  }
  if (v.is_str() || v.is_opaque()) return host_items(v);
  throw TypeError("'" + v.type_name() + "' object is not iterable");
}

void sort_pairs_by_key(std::vector<std::pair<Value, Value>>& pairs) {
  // One pass finds out whether a native order will do. With no pairs both flags stay true and the
  // numeric branch sorts nothing.
  bool numbers = true, texts = true;
  for (const auto& [k, _] : pairs) {
    numbers = numbers && k.is_number() && k.kind() != Kind::BigInt;
    texts = texts && k.is_str();
  }
  if (numbers) {
    auto less = [](const Value& a, const Value& b) {
      // Two integers are compared as integers, since doubles would merge neighbours beyond 2^53;
      // doubles serve only when a float takes part.
      if (a.is_float() || b.is_float()) return a.to_double() < b.to_double();
      return a.as_int() < b.as_int();
    };
    // Stable, as Python's sorted() is: pairs with the equal keys 1 and 1.0 keep the order they
    // came in.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    return;
  }
  if (texts) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.as_str() < b.first.as_str(); });
    return;
  }
  // Mixed or structured keys: let Python order them (and refuse what it refuses).
  std::vector<Value> keys;
  keys.reserve(pairs.size());
  for (const auto& [k, _] : pairs) keys.push_back(k);
  std::vector<std::pair<Value, Value>> sorted;
  sorted.reserve(pairs.size());
  // The host returns positions rather than keys, so each value travels with its key. `pairs` is
  // replaced only after the ordering succeeded; a TypeError for unorderable keys leaves it as it
  // was.
  for (size_t i : host_sorted_order(keys)) sorted.push_back(pairs[i]);
  pairs = std::move(sorted);
}

Value copy_map(const Value& m) {
  Value out = Value::new_map();
  MapObj& dst = out.map();
  m.map().for_each([&](const Value& k, const Value& v) { dst.set(k, v); });
  return out;
}

// ---- argument types ----------------------------------------------------------------

void arg_type_error(const char* name, const char* expected, const Value& got) {
  std::string msg = std::string("Argument '") + clipped(name, 200) + "' has incorrect type (expected " + expected +
                    ", got " + clipped(got.type_name(), 200) + ")";
  throw TypeError(msg);
}

void require_dict(const Value& v, const char* name) {
  if (!v.is_map()) arg_type_error(name, "dict", v);
  // A map without an origin has no Python object to examine and passes. Otherwise the host checks
  // the type of that object; the last argument is true for a dict, false for a list.
  if (v.map().origin) host_require_exact(v.map().origin, name, true);
}

void require_dict_or_none(const Value& v, const char* name) {
  if (!v.is_none()) require_dict(v, name);
}

void require_text(const Value& v, const char* name) {
  if (!v.is_str()) arg_type_error(name, "str", v);
}

void require_list(const Value& v, const char* name, bool allow_none) {
  if (allow_none && v.is_none()) return;
  if (!v.is_list()) arg_type_error(name, "list", v);
  if (v.list_obj().origin) host_require_exact(v.list_obj().origin, name, false);
}

std::string type_text(const Value& v) {
  if (v.is_opaque()) return host_type_text(v.opaque_obj());
  return "<class '" + v.type_name() + "'>";
}

}  // namespace tarvo
