// What both back ends' checks read alike in a model's logic (see logic_reading.hpp).
#include "model/logic_reading.hpp"

#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::logic_reading {

using nodes::field_is;
using nodes::kind_of;

// Equality is spelled "==" here, so a single "=" is not taken for a comparison, and neither are
// arithmetic operators.
bool is_comparison(std::string_view op) {
  return op == "<=" || op == ">=" || op == "==" || op == "<" || op == ">" || op == "!=";
}

// The decision rests on the key a child hangs under, never on the child itself. A key that is not
// text is never data, so what it holds is walked.
bool data_part(const Value& key) {
  return key.is_str() &&
         (key.as_str() == "iterators" || key.as_str() == "index_constraint" || key.as_str() == "dimensions");
}

namespace {

// Whether a name in `node` stands for a decision variable or expression, as
// the compiler marked its names; none where `node` is deeper than `deepest`.
std::optional<bool> names_decision(const Value& node, int depth, int deepest) {
  // The limit is tested before the node is looked at, so even a bare number one level too deep
  // gives none, while a node exactly at `deepest` is still read.
  if (depth > deepest) return std::nullopt;
  if (node.is_sequence()) {
    for (const Value& item : node.items()) {
      const std::optional<bool> inside = names_decision(item, depth + 1, deepest);
      // Both "found" and "too deep" end the walk at once, so whichever comes first decides: a
      // variable in the first item gives true even if the second item is too deep, and the reverse
      // order gives none.
      if (!inside || *inside) return inside;
    }
    return false;
  }
  if (!node.is_map()) return false;
  const name_refs::RefersTo r = name_refs::refers_to(node);
  if (r == name_refs::RefersTo::Variable || r == name_refs::RefersTo::Dexpr) return true;
  for (const auto& [key, child] : node.map().items()) {
    if (key.is_str() && key.as_str() == name_refs::kKey) continue;
    const std::optional<bool> inside = names_decision(child, depth + 1, deepest);
    if (!inside || *inside) return inside;
  }
  return false;
}

}  // namespace

bool data_choice(const Value& node) {
  if (!node.is_map() || kind_of(node) != node_kind::kConditional) return false;
  const Value* condition = node.get("condition");
  // (a condition too deep to read is no choice on the data: it is walked as any other part)
  return condition && names_decision(*condition, 0, kDeepest) == std::optional<bool>(false);
}

std::optional<bool> has_truth(const Value& node, int depth, int deepest) {
  if (depth > deepest) return std::nullopt;
  if (!node.is_map()) return false;
  // A node that is itself a truth answers before its children are read, so the depth below it does
  // not matter.
  if (nodes::truth_valued(node) || field_is(node, "type", node_kind::kBooleanLiteral)) return true;
  const bool choice = data_choice(node);
  for (const auto& [key, child] : node.map().items()) {
    // The condition is skipped only for a choice on the data. For any other conditional, a
    // comparison such as `x >= 1` in the condition counts as a truth.
    if (data_part(key) || (choice && key.is_str() && key.as_str() == "condition")) continue;
    if (child.is_map()) {
      const std::optional<bool> inside = has_truth(child, depth + 1, deepest);
      if (!inside || *inside) return inside;
    }
    if (child.is_sequence())
      for (const Value& item : child.items()) {
        const std::optional<bool> inside = has_truth(item, depth + 1, deepest);
        if (!inside || *inside) return inside;
      }
  }
  return false;
}

bool plain_arithmetic(const Value& node, int depth, int deepest, const std::function<bool(const Value*)>& is_dexpr) {
  if (depth > deepest) return false;
  // A child that is a bare value, such as a number or text, is plain. A list handed in directly is
  // not, so callers pass the items of a list one by one.
  if (!node.is_map()) return !node.is_sequence();
  std::string_view k = kind_of(node);
  if (k == node_kind::kNumber) return true;
  if (k == node_kind::kConditional) {
    if (!data_choice(node)) return false;
    const Value* then = node.get("then");
    const Value* otherwise = node.get("else");
    return then && otherwise && plain_arithmetic(*then, depth + 1, deepest, is_dexpr) &&
           plain_arithmetic(*otherwise, depth + 1, deepest, is_dexpr);
  }
  // The callback gets a null pointer when the node lacks its name entry, so it has to cope with
  // null.
  if (k == node_kind::kName || k == node_kind::kIndexedName)
    return !is_dexpr(node.get(k == node_kind::kName ? "value" : "name"));
  if (k == node_kind::kBinop) {
    const Value* op = node.get("op");
    // A comparison can also be a binop, so the operator has to be one of the four arithmetic ones
    // before the operands are looked at.
    if (!op || !op->is_str()) return false;
    const std::string& o = op->as_str();
    if (o != "+" && o != "-" && o != "*" && o != "/") return false;
  } else if (k != node_kind::kParens && k != node_kind::kUminus && k != node_kind::kSum &&
             k != node_kind::kFieldAccess) {
    return false;
  }
  // For the kinds let through, only map children are tested. The operator text and other bare
  // values say nothing against plainness, and data parts may hold any comparisons.
  for (const auto& [key, child] : node.map().items()) {
    if (data_part(key)) continue;
    if (child.is_map() && !plain_arithmetic(child, depth + 1, deepest, is_dexpr)) return false;
    if (child.is_sequence())
      for (const Value& item : child.items())
        if (item.is_map() && !plain_arithmetic(item, depth + 1, deepest, is_dexpr)) return false;
  }
  return true;
}

}  // namespace tarvo::logic_reading
