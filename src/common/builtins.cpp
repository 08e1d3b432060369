// Python's builtins on native values: int(), float(), len(), arithmetic,
// comparisons, iteration, sorted() of keys and the argument-type errors.
#include "common/builtins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <pybind11/pybind11.h>

#include "common/python/argcheck.hpp"
#include "common/fault_place.hpp"
#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// The value as a message shows it: its type, then its text cut short.
std::string shown(const Value& v) { return v.type_name() + " " + repr_clipped(v, 60); }

bool small_int(const Value& v) { return v.is_int() || v.is_bool(); }

Value from_py(PyObject* r) {
  if (!r) throw py::error_already_set();
  py::object o = py::reinterpret_steal<py::object>(r);
  return FromPython().convert(o);
}

// After a failed conversion through Python: an interruption or exit request
// stays one, an ordinary error is dropped.
void drop_ordinary_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
}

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
      if (!n.is_int()) return IntReading::TooLarge;
      out = n.as_int();
      return IntReading::Ok;
    }
    case Kind::Opaque: {
      if (!objects) return IntReading::NotWhole;
      PyObject* r = PyNumber_Long(static_cast<PyObject*>(v.opaque_obj().get()));
      if (!r) {
        drop_ordinary_error();
        return IntReading::NotWhole;
      }
      py::object n = py::reinterpret_steal<py::object>(r);
      int over = 0;
      long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &over);
      if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (over) return IntReading::TooLarge;
      out = x;
      return IntReading::Ok;
    }
    default: return IntReading::NotWhole;
  }
}

int64_t py_int(const Value& v, const char* what) {
  int64_t out = 0;
  if (int_reading(v, out) == IntReading::Ok) return out;
  throw data_fault(std::string(what) + " must be a whole number of at most 64 bits, not " + shown(v));
}

bool text_to_int(const std::string& text, Value& out) {
  // Python's int(): blanks around, a sign, decimal digits with single
  // underscores between them. Texts beyond ASCII go to Python itself.
  bool ascii = true;
  for (unsigned char ch : text)
    if (ch >= 0x80) ascii = false;
  if (!ascii) {
    PyObject* r = PyLong_FromUnicodeObject(py::str(text).ptr(), 10);
    if (!r) {
      PyErr_Clear();
      return false;
    }
    out = FromPython().convert(py::reinterpret_steal<py::object>(r));
    return true;
  }
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  if (b == e) return false;
  bool neg = false;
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
      prev_digit = false;
    } else {
      return false;
    }
  }
  size_t nz = digits.find_first_not_of('0');
  std::string sig = nz == std::string::npos ? "0" : digits.substr(nz);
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
    case Kind::BigInt: {
      PyObject* f = PyNumber_Float(to_python(v).ptr());
      if (f) return py::reinterpret_steal<py::float_>(f).cast<double>();
      PyErr_Clear();  // beyond the largest float
      return std::nullopt;
    }
    case Kind::Str: {
      double x;
      if (text_to_float(v.as_str(), x)) return x;
      return std::nullopt;
    }
    case Kind::Opaque: {
      if (!objects) return std::nullopt;
      PyObject* f = PyNumber_Float(static_cast<PyObject*>(v.opaque_obj().get()));
      if (f) return py::reinterpret_steal<py::float_>(f).cast<double>();
      drop_ordinary_error();
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

double py_float(const Value& v, const char* what) {
  if (std::optional<double> x = float_value(v)) return *x;
  throw data_fault(std::string(what) + " must be a number, not " + shown(v));
}

double float_of_number(const Value& v) {
  if (v.is_number()) return v.to_double();
  throw py::type_error("float() argument must be a string or a real number, not '" + v.type_name() + "'");
}

bool text_to_float(const std::string& text, double& out) {
  PyObject* r = PyFloat_FromString(py::str(text).ptr());
  if (!r) {
    PyErr_Clear();
    return false;
  }
  out = PyFloat_AS_DOUBLE(r);
  Py_DECREF(r);
  return true;
}

Value integral_normalised(const Value& v) {
  if (!v.is_float()) return v;
  double d = v.as_float();
  if (!std::isfinite(d) || d != std::floor(d)) return v;
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value::integer(static_cast<int64_t>(d));
  return Value::big_integer(py::str(py::int_(py::float_(d))));
}

// ---- arithmetic and comparison -------------------------------------------------

IntFault int_arith(int64_t x, int64_t y, char op, int64_t& out) {
  switch (op) {
    case '+': return __builtin_add_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    case '-': return __builtin_sub_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    case '*': return __builtin_mul_overflow(x, y, &out) ? IntFault::Overflow : IntFault::None;
    default: {  // floor division
      if (y == 0) return IntFault::ZeroDivision;
      if (x == std::numeric_limits<int64_t>::min() && y == -1) return IntFault::Overflow;
      out = x / y;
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
  if (mod != 0.0 && ((y < 0) != (mod < 0))) div -= 1.0;
  if (div == 0.0) return std::copysign(0.0, x / y);
  double fl = std::floor(div);
  if (div - fl > 0.5) fl += 1.0;
  return fl;
}

Value python_arith(const Value& a, const Value& b, char op) {
  if (small_int(a) && small_int(b)) {
    int64_t r;
    if (int_arith(a.as_int(), b.as_int(), op, r) == IntFault::None) return Value::integer(r);
  } else if ((a.is_float() || small_int(a)) && (b.is_float() || small_int(b))) {
    double x = a.is_float() ? a.as_float() : static_cast<double>(a.as_int());
    double y = b.is_float() ? b.as_float() : static_cast<double>(b.as_int());
    return Value::real(op == '+' ? x + y : op == '-' ? x - y : x * y);
  }
  py::object pa = to_python(a), pb = to_python(b);
  PyObject* r = op == '+'   ? PyNumber_Add(pa.ptr(), pb.ptr())
                : op == '-' ? PyNumber_Subtract(pa.ptr(), pb.ptr())
                            : PyNumber_Multiply(pa.ptr(), pb.ptr());
  return from_py(r);
}

Value python_negate(const Value& a) {
  if (small_int(a) && a.as_int() != std::numeric_limits<int64_t>::min()) return Value::integer(-a.as_int());
  if (a.is_float()) return Value::real(-a.as_float());
  return from_py(PyNumber_Negative(to_python(a).ptr()));
}

bool python_compare(const Value& a, const Value& b, bool less) {
  if (small_int(a) && small_int(b)) return less ? a.as_int() < b.as_int() : a.as_int() > b.as_int();
  if (a.is_float() && b.is_float()) return less ? a.as_float() < b.as_float() : a.as_float() > b.as_float();
  int r = PyObject_RichCompareBool(to_python(a).ptr(), to_python(b).ptr(), less ? Py_LT : Py_GT);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

Value python_extreme(const std::vector<Value>& xs, bool minimum) {
  size_t best = 0;
  for (size_t i = 1; i < xs.size(); ++i)
    if (python_compare(xs[i], xs[best], minimum)) best = i;
  return xs[best];
}

// ---- len(), iteration, sorted() --------------------------------------------------

size_t py_len(const Value& v) {
  switch (v.kind()) {
    case Kind::Str: return py::len(to_python(v));
    case Kind::List:
    case Kind::Tuple: return v.items().size();
    case Kind::Map: return v.map().size();
    case Kind::Opaque: return py::len(host_object(v.opaque_obj()));
    default: throw py::type_error("object of type '" + v.type_name() + "' has no len()");
  }
}

std::vector<Value> iterate_items(const Value& v) {
  if (v.is_sequence()) return v.items();
  std::vector<Value> out;
  if (v.is_map()) {
    v.map().for_each([&](const Value& k, const Value&) { out.push_back(k); });
    return out;
  }
  if (v.is_str() || v.is_opaque()) {
    FromPython conv;
    for (py::handle item : to_python(v)) out.push_back(conv.convert(item));
    return out;
  }
  throw py::type_error("'" + v.type_name() + "' object is not iterable");
}

void sort_pairs_by_key(std::vector<std::pair<Value, Value>>& pairs) {
  bool numbers = true, texts = true;
  for (const auto& [k, _] : pairs) {
    numbers = numbers && k.is_number() && k.kind() != Kind::BigInt;
    texts = texts && k.is_str();
  }
  if (numbers) {
    auto less = [](const Value& a, const Value& b) {
      if (a.is_float() || b.is_float()) return a.to_double() < b.to_double();
      return a.as_int() < b.as_int();
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    return;
  }
  if (texts) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.as_str() < b.first.as_str(); });
    return;
  }
  // Mixed or structured keys: let Python order them (and refuse what it refuses).
  py::list keys;
  for (const auto& [k, _] : pairs) keys.append(to_python(k));
  py::object order = py::module_::import("builtins")
                         .attr("sorted")(py::module_::import("builtins").attr("range")(pairs.size()),
                                         py::arg("key") = keys.attr("__getitem__"));
  std::vector<std::pair<Value, Value>> sorted;
  for (py::handle i : order) sorted.push_back(pairs[i.cast<size_t>()]);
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
  throw py::type_error(msg);
}

namespace {

// The Python object a container mirrors, when it is of a derived type.
bool derived_origin(const Value& v, PyTypeObject* exact) {
  const HostObject* origin = nullptr;
  if (v.is_map()) origin = &v.map().origin;
  else if (v.is_sequence()) origin = &v.list_obj().origin;
  return origin && *origin && Py_TYPE(static_cast<PyObject*>(origin->get())) != exact;
}

[[noreturn]] void derived_error(const Value& v, const char* name, PyKind kind) {
  const HostObject& origin = v.is_map() ? v.map().origin : v.list_obj().origin;
  check_arg(host_object(origin), name, kind);
  throw py::type_error("unreachable");
}

}  // namespace

void require_dict(const Value& v, const char* name) {
  if (!v.is_map()) arg_type_error(name, "dict", v);
  if (derived_origin(v, &PyDict_Type)) derived_error(v, name, PyKind::Dict);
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
  if (derived_origin(v, &PyList_Type)) derived_error(v, name, PyKind::List);
}

std::string type_text(const Value& v) {
  if (v.is_opaque()) {
    py::object t = py::reinterpret_borrow<py::object>(
        reinterpret_cast<PyObject*>(Py_TYPE(static_cast<PyObject*>(v.opaque_obj().get()))));
    return py::str(t);
  }
  return "<class '" + v.type_name() + "'>";
}

}  // namespace tarvo
