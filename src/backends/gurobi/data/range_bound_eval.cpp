// Range bounds of the data section: bound expressions (numbers, names of
// scalar data, + - * and floor division) as whole numbers, with the strict
// and tolerant rules of the section's readers, and the first and last value
// of a range dimension.
#include <limits>

#include <Python.h>

#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"

namespace tarvo::gurobi::data {

namespace {

[[noreturn]] void raise_python(PyObject* type, const std::string& msg) {
  PyErr_SetString(type, msg.c_str());
  throw pybind11::error_already_set();
}

// Python's int() of a bound value, with int()'s own errors.
int64_t whole_number(const Value& v) {
  int64_t out = 0;
  switch (int_reading(v, out)) {
    case IntReading::Ok: return out;
    case IntReading::TooLarge: raise_python(PyExc_OverflowError, "A range bound does not fit in 64 bits: " + repr_clipped(v, 60));
    case IntReading::NotWhole: break;
  }
  if (v.is_float()) {
    double d = v.as_float();
    if (d != d) raise_python(PyExc_ValueError, "cannot convert float NaN to integer");
    raise_python(PyExc_OverflowError, "cannot convert float infinity to integer");
  }
  if (v.is_str()) raise_python(PyExc_ValueError, "invalid literal for int() with base 10: " + repr_clipped(v, 60));
  raise_python(PyExc_TypeError,
               "int() argument must be a string, a bytes-like object or a real number, not '" + v.type_name() + "'");
}

int64_t apply(int64_t l, int64_t r, char op) {
  int64_t out = 0;
  switch (int_arith(l, r, op, out)) {
    case IntFault::None: return out;
    case IntFault::ZeroDivision: raise_python(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    case IntFault::Overflow: break;
  }
  raise_python(PyExc_OverflowError, "A range bound does not fit in 64 bits");
}

}  // namespace

int64_t eval_bound(const Value& expr, const Value& data, bool strict) {
  DepthGuard guard(" while evaluating a range bound");
  std::string_view kind;
  if (strict) {
    if (!expr.is_map()) raise_python(PyExc_TypeError, "'" + expr.type_name() + "' object is not subscriptable");
    const Value& t = expr.at("type");
    kind = t.is_str() ? std::string_view(t.as_str()) : std::string_view();
  } else {
    if (!expr.is_map()) throw PlainError("Unsupported range bound expr: " + repr(expr));
    kind = expr.node_type();
  }
  if (kind == "number") return whole_number(expr.at("value"));
  if (kind == "name") {
    const Value& name = expr.at("value");
    const Value* v = data.map().find(name);
    if (!v) throw KeyError(name);
    return whole_number(*v);
  }
  if (kind == "binop") {
    const Value& op = expr.at("op");
    int64_t l = eval_bound(expr.at("left"), data, strict);
    int64_t r = eval_bound(expr.at("right"), data, strict);
    std::string o = op.is_str() ? op.as_str() : std::string();
    if (o == "+" || o == "-" || o == "*" || o == "/") return apply(l, r, o[0]);
    if (strict) throw PlainError("Unsupported binop in range bound expr: " + str(op));
  }
  throw PlainError("Unsupported range bound expr: " + repr(expr));
}

std::pair<int64_t, int64_t> get_range_bounds(Run& run, const Value& dim) {
  const Value* start = dim.get("start");
  const Value* end = dim.get("end");
  if (start && end && start->is_map() && end->is_map())
    return {eval_bound(*start, run.working, false), eval_bound(*end, run.working, false)};
  const Value* name = dim.get("name");
  Value n = name ? *name : Value();
  if (const Value* decl = run.find_decl(n, {"range_declaration_inline"}); decl && decl->is_map())
    return {eval_bound(decl->at("start"), run.working, false), eval_bound(decl->at("end"), run.working, false)};
  const Value* entry = run.working.map().find(n);
  if (entry && entry->is_map() && entry->node_type() == "range_data")
    return {whole_number(entry->at("start")), whole_number(entry->at("end"))};
  throw SemanticError("Named range '" + name_text(n) + "' has no bounds.");
}

}  // namespace tarvo::gurobi::data
