// Range-bound evaluation: static bounds (names read from the data) and
// bounds that depend on the loop variables of enclosing iterators.
#include <cmath>
#include <limits>

#include "common/argcheck.hpp"
#include "common/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/evaluator.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/node_utils.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// A bool counts as an integer, as in Python, where True is 1. Big integers are not included and
// take the Python route in the helpers below.
bool small_int(const Value& v) { return v.is_int() || v.is_bool(); }

// Takes ownership of `r`, so it must be a new reference and not a borrowed one. Null means that
// Python has an error set, which is rethrown as a C++ exception.
Value from_py(PyObject* r) {
  if (!r) throw py::error_already_set();
  py::object o = py::reinterpret_steal<py::object>(r);
  return FromPython().convert(o);
}

// The smallest 64-bit integer has no positive counterpart, so it is negated by Python, whose
// integers do not overflow: -9223372036854775808 becomes 9223372036854775808.
Value negate(const Value& a) {
  if (small_int(a) && a.as_int() != std::numeric_limits<int64_t>::min()) return Value::integer(-a.as_int());
  if (a.is_float()) return Value::real(-a.as_float());
  return from_py(PyNumber_Negative(to_python(a).ptr()));
}

// Python's `a < b` (less) or `a > b` (greater).
bool compare(const Value& a, const Value& b, bool less) {
  if (small_int(a) && small_int(b)) return less ? a.as_int() < b.as_int() : a.as_int() > b.as_int();
  if (a.is_float() && b.is_float()) return less ? a.as_float() < b.as_float() : a.as_float() > b.as_float();
  // Mixed pairs such as 2 and 2.5, and big integers, are left to Python, which compares an integer
  // with a float without rounding the integer first.
  int r = PyObject_RichCompareBool(to_python(a).ptr(), to_python(b).ptr(), less ? Py_LT : Py_GT);
  // A negative result means the comparison raised, as a text against a number does.
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// min() or max() of a non-empty list: the first extreme item wins.
template <class T>
T extreme(const std::vector<T>& xs, bool minimum) {
  size_t best = 0;
  for (size_t i = 1; i < xs.size(); ++i) {
    bool better;
    if constexpr (std::is_same_v<T, Value>) better = compare(xs[i], xs[best], minimum);
    else better = minimum ? xs[i] < xs[best] : xs[i] > xs[best];
    // A tie leaves `best` where it is, so the minimum of 2 and 2.0 is the integer 2, and of 2.0
    // and 2 the float.
    if (better) best = i;
  }
  return xs[best];
}

[[noreturn]] void overflow() { throw data_fault("An index bound does not fit in a 64-bit integer"); }

// Arithmetic for eval_bound_dynamic that throws a data fault where a 64-bit result would wrap.
// Characters other than +, - and * divide, so the caller must check the operator first.
int64_t checked_op(int64_t x, int64_t y, char op) {
  int64_t r = 0;
  bool over = false;
  switch (op) {
    case '+': over = __builtin_add_overflow(x, y, &r); break;
    case '-': over = __builtin_sub_overflow(x, y, &r); break;
    case '*': over = __builtin_mul_overflow(x, y, &r); break;
    default: {  // floor division
      if (y == 0) throw data_fault("Division by zero in an index bound");
      // The one quotient that does not fit: the division would give 2^63 and is undefined in C++,
      // so it is caught beforehand.
      if (x == std::numeric_limits<int64_t>::min() && y == -1) overflow();
      r = x / y;
      // C++ division truncates toward zero, so an inexact quotient of operands with opposite signs
      // is lowered by one: -7 / 2 truncates to -3 and becomes -4, while 7 / 2 stays 3.
      if ((x % y != 0) && ((x < 0) != (y < 0))) --r;
    }
  }
  if (over) overflow();
  return r;
}

}  // namespace

// Narrows a bound to 64 bits, directly for small integers and through Python's int() for what the
// float cast cannot take. Fractions are dropped, not rounded: 2.9 gives 2 and -2.9 gives -2.
int64_t Generator::bound_to_int(const Value& v) {
  if (small_int(v)) return v.as_int();
  if (v.is_float()) {
    double d = v.as_float();
    // The limits lie just inside 2^63 (about 9.22e18), because casting a double beyond the int64_t
    // range is undefined. NaN, infinities and larger values go on to Python.
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);  // truncates toward zero
  }
  // int() of anything else (texts of digits convert).
  py::object o = to_python(v);
  PyObject* r = PyNumber_Long(o.ptr());
  if (!r) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();  // an interrupt stays one
    // Cleared before a C++ exception takes its place; otherwise the Python error would stay
    // pending into later API calls.
    PyErr_Clear();
    if (v.kind() == Kind::BigInt)
      throw data_fault("An index bound does not fit in a 64-bit integer: " + repr_clipped(v, 60));
    throw data_fault("An index bound must be a whole number, not " + v.type_name() + " " + repr_clipped(v, 60));
  }
  py::object n = py::reinterpret_steal<py::object>(r);
  int over = 0;
  long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &over);
  // -1 is also a valid bound, so the error flag tells the two apart. Overflow sets no Python error
  // and is read from `over`.
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (over) throw data_fault("An index bound does not fit in a 64-bit integer: " + repr_clipped(v, 60));
  return x;
}

// Evaluates a bound that uses no loop variables. The result stays a Value, so a float or big
// integer is kept until a caller narrows it, as eval_bound_dynamic does through bound_to_int.
Value Generator::eval_bound(const Value& expr) const {
  DepthGuard guard(" while evaluating an index bound");
  if (!expr.is_map()) throw unsupported_type_error("expr in index bound", type_text(expr));
  const Value* tv = expr.get("type");
  Value t = tv ? *tv : Value();
  std::string_view kind = t.is_str() ? std::string_view(t.as_str()) : std::string_view();

  if (kind == "number") return expr.at("value");
  if (kind == "name") {
    const Value& name = expr.at("value");
    const Value* found = data_dict.map().find(name);
    // A name the data does not hold counts as 1 here, whereas eval_bound_dynamic goes on to the
    // declarations and then throws.
    return found ? *found : Value::integer(1);
  }
  if (kind == "binop") {
    Value left = eval_bound(expr.at("left"));
    Value right = eval_bound(expr.at("right"));
    const Value& op = expr.at("op");
    std::string_view o = op.is_str() ? std::string_view(op.as_str()) : std::string_view();
    if (o == "+" || o == "-" || o == "*") return python_arith(left, right, o[0]);
    throw unsupported_operator_error("index bound binop", str_clipped(op));
  }
  if (kind == "uminus") return negate(eval_bound(expr.at("value")));
  if (kind == "parenthesized_expression") return eval_bound(expr.at("expression"));
  if (kind == "minl" || kind == "maxl") {
    std::vector<Value> vals;
    if (const Value* args = expr.get("args"))
      for (const Value& a : args->items()) vals.push_back(eval_bound(a));
    // Covers a missing `args` as well as an empty one; extreme reads an item without testing for
    // one.
    if (vals.empty()) throw unsupported_type_error("expr in index bound", str_clipped(t));
    return extreme(vals, kind == "minl");
  }
  throw unsupported_type_error("expr in index bound", str_clipped(t));
}

// Evaluates a bound whose names may be loop variables, with `env` giving their current values.
// Operands are narrowed to integers before the arithmetic, so 2.5 + 2.5 gives 4.
int64_t Generator::eval_bound_dynamic(const Value& expr, const Value& env) const {
  DepthGuard guard(" while evaluating an index bound");
  nodes::require_dict_node(expr);  // the operand of a dynamic bound
  const Value* tv = expr.get("type");
  Value t = tv ? *tv : Value();
  std::string_view kind = t.is_str() ? std::string_view(t.as_str()) : std::string_view();
  auto operand = [&](std::string_view key) -> int64_t {
    // A missing operand is passed on as an empty Value, leaving it to the node check of the
    // recursive call.
    const Value* v = expr.get(key);
    return eval_bound_dynamic(v ? *v : Value(), env);
  };

  if (kind == "number") {
    const Value* v = expr.get("value");
    if (!v) return 0;
    // Tested here because bound_to_int would also convert a text of digits, which is refused as a
    // number literal.
    if (small_int(*v) || v->is_float()) return bound_to_int(*v);
    if (v->kind() == Kind::BigInt)
      throw data_fault("An index bound does not fit in a 64-bit integer: " + repr_clipped(*v, 60));
    throw unsupported_type_error("number literal in index bound", type_text(*v));
  }
  if (kind == "name") {
    const Value* nv = expr.get("value");
    Value n = nv ? *nv : Value();
    // The order sets what hides what: a loop variable comes before data of the same name, and data
    // before a declaration. Data that is not a number is passed over.
    if (const Value* bound = env.map().find(n)) return bound_to_int(*bound);
    if (const Value* d = data_dict.map().find(n))
      if (d->is_number()) return bound_to_int(*d);
    Value inline_kind = Value::str("range_declaration_inline");
    // A range used as a bound stands for its upper end, so a range 1..5 gives 5. That end is
    // evaluated without `env` and cannot see loop variables.
    if (const Value* decl = find_decl(n, &inline_kind)) return bound_to_int(eval_bound(decl->at("end")));
    throw unsupported_type_error("name in index bound", str_clipped(n));
  }
  if (kind == "binop") {
    const Value* opv = expr.get("op");
    Value op = opv ? *opv : Value();
    int64_t left = operand("left");
    int64_t right = operand("right");
    std::string_view o = op.is_str() ? std::string_view(op.as_str()) : std::string_view();
    if (o == "+" || o == "-" || o == "*" || o == "/") return checked_op(left, right, o[0]);
    throw unsupported_operator_error("index bound binop", str_clipped(op));
  }
  if (kind == "uminus") {
    int64_t v = operand("value");
    // An int64_t cannot hold this value negated, and unlike negate there is no wider type to fall
    // back on.
    if (v == std::numeric_limits<int64_t>::min()) overflow();
    return -v;
  }
  if (kind == "parenthesized_expression") return operand("expression");
  if (kind == "minl" || kind == "maxl") {
    std::vector<int64_t> vals;
    const Value* args = expr.get("args");
    if (args && args->truthy())
      for (const Value& a : args->items()) vals.push_back(eval_bound_dynamic(a, env));
    if (vals.empty()) throw unsupported_type_error("expr in index bound", str_clipped(t));
    return extreme(vals, kind == "minl");
  }
  throw unsupported_type_error("expr in index bound", str_clipped(t));
}

}  // namespace tarvo
