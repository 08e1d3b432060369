// Range-bound evaluation: static bounds, bounds under loop variables, and
// the bounds of the data checks.
#include "model/range_bounds.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "common/builtins.hpp"
#include "common/fault_place.hpp"
#include "common/pyrepr.hpp"
#include "model/errors.hpp"
#include "model/name_refs.hpp"
#include "model/nodes.hpp"

namespace tarvo {

namespace {

// Truth values count as whole numbers, as in Python; integers too big for 64 bits are the separate
// kind BigInt.
bool small_int(const Value& v) { return v.is_int() || v.is_bool(); }

[[noreturn]] void overflow() { throw data_fault("An index bound does not fit in a 64-bit integer"); }

// `op` must be one of + - * /, which the caller checks. The result is read only when no fault is
// reported.
int64_t checked_op(int64_t x, int64_t y, char op) {
  int64_t r = 0;
  switch (int_arith(x, y, op, r)) {
    case IntFault::ZeroDivision: throw data_fault("Division by zero in an index bound");
    case IntFault::Overflow: overflow();
    case IntFault::None: break;
  }
  return r;
}

// The view points into `t`, so `t` must outlive it. A type that is no text gives an empty view,
// which matches no node kind and ends in the caller's refusal.
std::string_view kind_text(const Value& t) { return t.is_str() ? std::string_view(t.as_str()) : std::string_view(); }

}  // namespace

// `out` counts only for Ok; the two failures keep separate messages, too large and not whole.
int64_t bound_to_int(const Value& v) {
  int64_t out = 0;
  switch (int_reading(v, out, /*objects=*/true)) {
    case IntReading::Ok: return out;
    case IntReading::TooLarge:
      throw data_fault("An index bound does not fit in a 64-bit integer: " + repr_clipped(v, 60));
    case IntReading::NotWhole: break;
  }
  throw data_fault("An index bound must be a whole number, not " + v.type_name() + " " + repr_clipped(v, 60));
}

// The result stays a Value, so floats and large integers pass through the arithmetic; a caller
// that needs 64 bits narrows it afterwards with bound_to_int.
Value range_bound(const Value& expr, const Value& data) {
  DepthGuard guard(" while evaluating an index bound");
  if (!expr.is_map()) throw unsupported_type_error("expr in index bound", type_text(expr));
  const Value* tv = expr.get("type");
  Value t = tv ? *tv : Value();
  std::string_view kind = kind_text(t);

  if (kind == node_kind::kNumber) return expr.at("value");
  if (kind == node_kind::kName) {
    const Value& name = expr.at("value");
    const Value* found = data.map().find(name);
    // With no entry for n, `2*n + 1` therefore gives 3.
    return found ? *found : Value::integer(1);
  }
  if (kind == node_kind::kBinop) {
    // Both operands are evaluated before the operator is looked at, so a fault inside an operand
    // is reported ahead of an unsupported operator. Division is refused here, unlike in
    // range_bound_dynamic.
    Value left = range_bound(expr.at("left"), data);
    Value right = range_bound(expr.at("right"), data);
    const Value& op = expr.at("op");
    std::string_view o = kind_text(op);
    if (o == "+" || o == "-" || o == "*") return python_arith(left, right, o[0]);
    throw unsupported_operator_error("index bound binop", str_clipped(op));
  }
  if (kind == node_kind::kUminus) return python_negate(range_bound(expr.at("value"), data));
  if (kind == node_kind::kParens) return range_bound(expr.at("expression"), data);
  if (kind == node_kind::kMinl || kind == node_kind::kMaxl) {
    std::vector<Value> vals;
    if (const Value* args = expr.get("args"))
      for (const Value& a : args->items()) vals.push_back(range_bound(a, data));
    // Without arguments there is no extreme to give, so the node is refused as an unsupported
    // expression.
    if (vals.empty()) throw unsupported_type_error("expr in index bound", str_clipped(t));
    return python_extreme(vals, kind == node_kind::kMinl);
  }
  throw unsupported_type_error("expr in index bound", str_clipped(t));
}

// Every step is narrowed to 64 bits, so an intermediate overflow is a fault even if the final
// value would fit: the largest integer + 1 - 1 fails.
int64_t range_bound_dynamic(const Value& expr, const Value& env, const Value& data, const DeclarationIndex& decls) {
  DepthGuard guard(" while evaluating an index bound");
  nodes::require_dict_node(expr);  // the operand of a dynamic bound
  const Value* tv = expr.get("type");
  Value t = tv ? *tv : Value();
  std::string_view kind = kind_text(t);
  // A missing operand is passed on as None, which the dict check of the recursive call refuses; it
  // is not read as 0.
  auto operand = [&](std::string_view key) -> int64_t {
    const Value* v = expr.get(key);
    return range_bound_dynamic(v ? *v : Value(), env, data, decls);
  };

  if (kind == node_kind::kNumber) {
    const Value* v = expr.get("value");
    // A number node without a value reads as 0.
    if (!v) return 0;
    if (small_int(*v) || v->is_float()) return bound_to_int(*v);
    // Tested apart from other kinds so that a large integer gets the range message, not the one
    // for an unsupported literal.
    if (v->kind() == Kind::BigInt)
      throw data_fault("An index bound does not fit in a 64-bit integer: " + repr_clipped(*v, 60));
    throw unsupported_type_error("number literal in index bound", type_text(*v));
  }
  if (kind == node_kind::kName) {
    const Value* nv = expr.get("value");
    Value n = nv ? *nv : Value();
    // The order of lookup is the shadowing rule: with p = 3 in `env` and p = 10 in the data, the
    // bound is 3.
    if (const Value* bound = env.map().find(n)) return bound_to_int(*bound);
    // A data entry that is no number, such as a list, is passed over, so an inline range of the
    // same name can still decide.
    if (const Value* d = data.map().find(n))
      if (d->is_number()) return bound_to_int(*d);
    Value inline_kind = Value::str(std::string(node_kind::kRangeInline));
    // The end is read by range_bound, which sees no loop variables and takes 1 for a name the data
    // lacks. For a range 1..N with N = 5, its name reads as 5.
    if (const Value* decl = decls.find(n, &inline_kind)) return bound_to_int(range_bound(decl->at("end"), data));
    throw unsupported_type_error("name in index bound", str_clipped(n));
  }
  if (kind == node_kind::kBinop) {
    const Value* opv = expr.get("op");
    Value op = opv ? *opv : Value();
    int64_t left = operand("left");
    int64_t right = operand("right");
    std::string_view o = kind_text(op);
    if (o == "+" || o == "-" || o == "*" || o == "/") return checked_op(left, right, o[0]);
    throw unsupported_operator_error("index bound binop", str_clipped(op));
  }
  if (kind == node_kind::kUminus) {
    int64_t v = operand("value");
    // The lowest 64-bit integer has no positive counterpart, and negating it would be undefined
    // behaviour.
    if (v == std::numeric_limits<int64_t>::min()) overflow();
    return -v;
  }
  if (kind == node_kind::kParens) return operand("expression");
  if (kind == node_kind::kMinl || kind == node_kind::kMaxl) {
    std::vector<int64_t> vals;
    const Value* args = expr.get("args");
    if (args && args->truthy())
      for (const Value& a : args->items()) vals.push_back(range_bound_dynamic(a, env, data, decls));
    // Must come before the search below: on an empty vector, min_element returns the end, which
    // may not be dereferenced.
    if (vals.empty()) throw unsupported_type_error("expr in index bound", str_clipped(t));
    // The first extreme value, as min() and max() give it.
    return kind == node_kind::kMinl ? *std::min_element(vals.begin(), vals.end())
                                    : *std::max_element(vals.begin(), vals.end());
  }
  throw unsupported_type_error("expr in index bound", str_clipped(t));
}

// Takes number, name and binop nodes only, so a negated or parenthesised bound that range_bound
// reads is refused here. `rules` goes down with each operand, so nested faults keep the same
// wording.
int64_t checked_range_bound(const Value& expr, const Value& data, BoundRules rules) {
  DepthGuard guard(" while evaluating a range bound");
  if (!expr.is_map()) {
    if (rules == BoundRules::PassLocal) throw data_fault("Unsupported range bound expr");
    throw data_fault("Unsupported range bound expr: " + expr.type_name() + " " + repr_clipped(expr, 60) +
                     " is no expression node");
  }
  std::string_view kind;
  if (rules == BoundRules::PassLocal) {
    const Value* t = expr.get("type");
    // Under PassLocal a missing type is just an unknown kind and falls through to the plain
    // refusal at the end.
    kind = t ? kind_text(*t) : std::string_view();
  } else {
    kind = kind_text(expr.at("type"));
  }
  if (kind == node_kind::kNumber) return py_int(expr.at("value"), "A range bound");
  if (kind == node_kind::kName) {
    const Value& name = expr.at("value");
    const Value* v = data.map().find(name);
    // A name without data is a fault here, where range_bound would take 1.
    if (!v) throw data_fault("The range bound '" + str_clipped(name, 60) + "' names no data");
    // The message text is a temporary that lives until the call returns; its pointer must not be
    // kept longer.
    return py_int(*v, ("The range bound '" + str_clipped(name, 60) + "'").c_str());
  }
  if (kind == node_kind::kBinop) {
    int64_t l = checked_range_bound(expr.at("left"), data, rules);
    int64_t r = checked_range_bound(expr.at("right"), data, rules);
    const Value& opv = expr.at("op");
    std::string op = opv.is_str() ? opv.as_str() : str_clipped(opv, 60);
    // Rounds down, not towards zero: -7 / 2 gives -4.
    if (op == "/") return floor_div(l, r);
    if (op != "+" && op != "-" && op != "*") {
      if (rules == BoundRules::DataSection) throw data_fault("Unsupported binop in range bound expr: " + op);
      throw data_fault("Unsupported range bound expr: the operator '" + op + "'");
    }
    int64_t out = 0;
    // Only + - * get this far, so division by zero is ruled out and a fault means overflow.
    if (int_arith(l, r, op[0], out) != IntFault::None) throw data_fault("A range bound is out of the 64-bit range");
    return out;
  }
  if (rules == BoundRules::DataSection)
    throw data_fault("Unsupported range bound expr: " + repr_clipped(name_refs::as_written(expr)));
  throw data_fault("Unsupported range bound expr");
}

int64_t range_size(int64_t start, int64_t end) {
  // Both ends count, so 3..7 has 5 elements and 3..3 has 1. The empty case goes first, which
  // leaves at least 1 for the sum below.
  if (end < start) return 0;
  __int128 n = static_cast<__int128>(end) - start + 1;  // 2^64 for the widest range
  // The count is capped, so for the very widest ranges it is a lower limit and not the exact size.
  return n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
}

std::optional<std::pair<int64_t, int64_t>> named_range_bounds(const Value& name, const Value& data,
                                                              const DeclarationIndex& decls) {
  // Built once per thread, so repeated lookups make no new text and threads share no Value.
  static thread_local Value inline_kind = Value::str(std::string(node_kind::kRangeInline));
  auto bound = [&](const Value& expr) {
    // A plain number is no expression node, which range_bound_dynamic would refuse, so it is read
    // directly.
    return expr.is_number() ? bound_to_int(expr) : range_bound_dynamic(expr, Value::new_map(), data, decls);
  };
  if (const Value* decl = decls.find(name, &inline_kind))
    return std::make_pair(bound(decl->at("start")), bound(decl->at("end")));
  const Value* entry = data.map().find(name);
  // Reached only when the model declares no inline range of that name. Here start and end must be
  // values already; expressions are not evaluated.
  if (entry && entry->is_map() && entry->node_type() == "range_data")
    return std::make_pair(bound_to_int(entry->at("start")), bound_to_int(entry->at("end")));
  return std::nullopt;
}

}  // namespace tarvo
