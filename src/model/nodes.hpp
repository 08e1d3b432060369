// Small readings of model-tree nodes that every back end shares: a node's
// kind, text fields, parentheses, comparison operators, truth-valued nodes,
// the number a literal holds, the strict dict check of a node argument.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "common/builtins.hpp"
#include "common/fault_place.hpp"
#include "common/host_object.hpp"
#include "common/pyrepr.hpp"
#include "common/value.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::nodes {

// The node's `type` when it is a map with a text `type`, else empty.
inline std::string_view kind_of(const Value& node) {
  if (!node.is_map()) return {};
  const Value* t = node.get("type");
  return t && t->is_str() ? std::string_view(t->as_str()) : std::string_view();
}

inline bool text_is(const Value* v, std::string_view text) { return v && v->is_str() && v->as_str() == text; }

inline bool field_is(const Value& node, std::string_view key, std::string_view want) {
  return text_is(node.get(key), want);
}

// RecursionError for parentheses that contain themselves or nest deeper than
// any model: loops that take parentheses off stop there.
[[noreturn]] inline void parentheses_too_deep() {
  host_recursion_error("maximum nesting depth exceeded while removing parentheses");
}

// The expression inside any number of parentheses.
inline Value unwrap_parens(Value node) {
  for (int depth = 0; node.is_map() && field_is(node, "type", node_kind::kParens); ++depth) {
    if (depth > NestingGuard::kLimit) parentheses_too_deep();
    node = node.get_or("expression", Value());
  }
  return node;
}

// The truth a `true`/`false` literal node writes; none for any other node.
inline std::optional<bool> literal_truth(const Value& n) {
  if (!n.is_map() || kind_of(n) != node_kind::kBooleanLiteral) return std::nullopt;
  const Value* v = n.get("value");
  if (!v) return std::nullopt;
  return v->truthy();
}

// A finite number written in the model (in brackets or negated); none for
// anything else.
inline std::optional<double> written_number(const Value& node) {
  Value n = unwrap_parens(node);
  if (!n.is_map()) return std::nullopt;
  if (kind_of(n) == node_kind::kUminus) {
    std::optional<double> v = written_number(n.at("value"));
    return v ? std::optional<double>(-*v) : std::nullopt;
  }
  if (kind_of(n) != node_kind::kNumber) return std::nullopt;
  const Value* v = n.get("value");
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_double();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

inline bool is_comparison_op(const Value* op) {
  if (!op || !op->is_str()) return false;
  const std::string& o = op->as_str();
  return o == "<=" || o == ">=" || o == "==" || o == "!=" || o == "<" || o == ">";
}

// A field of a node, None when the node is no map or lacks it.
inline Value field(const Value& node, std::string_view key) {
  return node.is_map() ? node.get_or(key, Value()) : Value();
}

// An operator field as text; empty when it is no text.
inline std::string op_text(const Value& op) { return op.is_str() ? op.as_str() : std::string(); }

// Whether an operator text is one of the six comparisons.
inline bool comparison_op(const std::string& o) {
  return o == "<=" || o == ">=" || o == "==" || o == "!=" || o == "<" || o == ">";
}

// A number node whose value equals `k` numerically (1, 1.0 and True alike).
inline bool number_equal(const Value& node, int64_t k) {
  return kind_of(node) == "number" && py_equal(field(node, "value"), Value::integer(k));
}

// A new node made of the given fields, in order.
inline Value new_node(std::initializer_list<std::pair<const char*, Value>> fields) {
  Value n = Value::new_map();
  for (const auto& [k, v] : fields) n.map().set(std::string_view(k), v);
  return n;
}

// A comparison as a boolean binop, and the negation of a truth value, as the
// parser writes them.
inline Value comparison_node(const std::string& op, const Value& left, const Value& right) {
  return new_node({{"type", Value::str("binop")},
                   {"op", Value::str(op)},
                   {"left", left},
                   {"right", right},
                   {"sem_type", Value::str("boolean")}});
}
inline Value not_node(const Value& inner) {
  return new_node({{"type", Value::str("not")}, {"value", inner}, {"sem_type", Value::str("boolean")}});
}

// A copy of the node with one field set (the node itself is left as it is:
// trees may be shared).
inline Value with_field(const Value& node, std::string_view key, const Value& v) {
  Value c = copy_map(node);
  c.map().set(key, v);
  return c;
}

// The boolean literal a folded truth becomes, on the line of the expression
// it replaces.
inline Value truth_literal(bool b, const Value& like) {
  Value n = new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                      {"value", Value::boolean(b)},
                      {"sem_type", Value::str("boolean")}});
  for (const char* key : {"line", "lineno"})
    if (const Value* v = like.get(key)) n.map().set(std::string_view(key), *v);
  return n;
}

// A truth value: a comparison or a logical operator, in any parentheses.
inline bool truth_valued(const Value& node) {
  Value n = unwrap_parens(node);
  std::string_view k = kind_of(n);
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies) return true;
  return k == node_kind::kBinop && is_comparison_op(n.get("op"));
}

// The number a literal's value holds: numbers by value, and what float()
// takes of texts and other objects; a DataFault for anything else.
inline double float_of(const Value& v) {
  if (v.is_number()) return v.to_double();
  if (v.is_str() || v.is_opaque())
    if (std::optional<double> x = float_value(v, /*objects=*/true)) return *x;
  throw data_fault("The value of a number must be a number, not " + v.type_name() + " " + repr_clipped(v, 60));
}

// A node handed over where the Python entry takes exactly a dict: a map made
// natively passes, one that came from Python must have been a plain dict;
// anything else is the strict type error for "expr" (python/nodes_py.cpp).
void require_dict_node(const Value& v);

}  // namespace tarvo::nodes
