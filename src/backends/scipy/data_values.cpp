// Python's conversions and tests on data values, natively.
#include "backends/scipy/data_values.hpp"

#include <algorithm>
#include <cmath>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/build_place.hpp"
#include "backends/scipy/evaluator.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// The value as a message shows it: its type, then its text cut short.
std::string shown(const Value& v) { return v.type_name() + " " + repr_clipped(v, 60); }

}  // namespace

// BigInt, None and containers take the default branch and end in the error, as do texts that do
// not parse and floats out of range.
int64_t py_int(const Value& v, const char* what) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int: return v.as_int();
    case Kind::Float: {
      double d = v.as_float();
      double t = std::trunc(d);
      // The cast is undefined outside the 64-bit range, so the range is tested first. The upper
      // test is strict because 2^63 is itself a double but one past the largest int64_t. NaN and
      // infinities fail isfinite; -2.7 gives -2.
      if (std::isfinite(d) && t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<int64_t>(t);
      break;
    }
    case Kind::Str: {
      Value n;
      // The kind is tested after the parse because as_int is wanted only for a 64-bit result;
      // another kind goes on to the error.
      if (text_to_int(v.as_str(), n) && n.is_int()) return n.as_int();
      break;
    }
    default: break;
  }
  throw data_fault(std::string(what) + " must be a whole number of at most 64 bits, not " + shown(v));
}

double py_float(const Value& v, const char* what) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float: return v.to_double();
    case Kind::BigInt: {
      // PyNumber_Float returns a new reference, which reinterpret_steal takes over without
      // counting it again. On failure a Python error is pending and has to be cleared before the
      // C++ exception below is thrown.
      PyObject* f = PyNumber_Float(to_python(v).ptr());
      if (f) return py::reinterpret_steal<py::float_>(f).cast<double>();
      PyErr_Clear();  // beyond the largest float
      break;
    }
    case Kind::Str: {
      double x;
      if (text_to_float(v.as_str(), x)) return x;
      break;
    }
    default: break;
  }
  throw data_fault(std::string(what) + " must be a number, not " + shown(v));
}

size_t py_len(const Value& v) {
  switch (v.kind()) {
    // Python counts the characters; the stored text would count bytes, giving 2 for "é" in UTF-8
    // where Python says 1.
    case Kind::Str: return py::len(to_python(v));
    case Kind::List:
    case Kind::Tuple: return v.items().size();
    case Kind::Map: return v.map().size();
    case Kind::Opaque: return py::len(v.opaque_obj());
    default: throw py::type_error("object of type '" + v.type_name() + "' has no len()");
  }
}

int64_t floor_div(int64_t a, int64_t b) {
  if (b == 0) throw data_fault("Division by zero");
  // The quotient would be 2^63, which int64_t cannot hold, and the division itself would be
  // undefined.
  if (a == INT64_MIN && b == -1) throw data_fault("A whole number is out of the 64-bit range");
  int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs is
  // one too high: -7 / 2 gives -3 with remainder -1, and the step down makes it -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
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

bool labels_only(const Value& list) {
  for (const Value& item : list.items())
    if (!item.is_str() && !item.is_integral()) return false;
  return true;
}

Value pair_list_to_dict(const Value& v) {
  if (!v.is_list() || v.items().empty()) return Value();
  // The whole list is checked before the map is built, so one unfit pair gives None and not a
  // partial map.
  for (const Value& p : v.items()) {
    if (!p.is_sequence() || p.items().size() != 2) return Value();
    const Value& k = p.items()[0];
    if (!(k.is_str() || k.is_sequence()) || !p.items()[1].is_number()) return Value();
  }
  Value out = Value::new_map();
  for (const Value& p : v.items()) {
    const Value& k = p.items()[0];
    // A list key becomes a tuple, as Python dicts need hashable keys: [["a", 1], 5] is stored as
    // ("a", 1) -> 5.
    out.map().set(k.is_sequence() ? Value::tuple(k.items()) : k, p.items()[1]);
  }
  return out;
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
      // Two integers are compared as integers, which keeps 2^53 and 2^53 + 1 apart; as doubles
      // they would be equal.
      return a.as_int() < b.as_int();
    };
    // Stability keeps pairs with equal keys in their input order, as Python's sorted() does.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    return;
  }
  if (texts) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first.as_str() < b.first.as_str(); });
    return;
  }
  // Mixed or structured keys: let Python order them (and refuse what it refuses).
  py::list keys;
  for (const auto& [k, _] : pairs) keys.append(to_python(k));
  // Python sorts the positions 0..n-1 by their keys, so the paired values need no conversion. For
  // the keys (2, "b") and (1, "a") the order is [1, 0], and the pairs are then picked in that
  // order.
  py::object order = py::module_::import("builtins").attr("sorted")(
      py::module_::import("builtins").attr("range")(pairs.size()), py::arg("key") = keys.attr("__getitem__"));
  std::vector<std::pair<Value, Value>> sorted;
  for (py::handle i : order) sorted.push_back(pairs[i.cast<size_t>()]);
  pairs = std::move(sorted);
}

}  // namespace tarvo
