// Implication sides written as constraint nodes, read as comparisons.
#include "model/implication_sides.hpp"

#include <vector>

#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/tree_cycles.hpp"

namespace tarvo::implication_sides {

namespace {

// The comparison a constraint node states, as the compiler writes one
// inside logic: a boolean binop.
Value comparison(const Value& side) {
  Value out = copy_map(side);
  out.map().set("type", Value::str(std::string(node_kind::kBinop)));
  out.map().set("sem_type", Value::str("boolean"));
  return out;
}

Value walk(const Value& node) {
  NestingGuard guard("while reading implication sides");
  // (every node of every constraint: millions in a large tree, other threads
  // running meanwhile)
  poll_signals();
  if (node.is_sequence()) {
    std::vector<Value> items;
    bool changed = false;
    for (const Value& item : node.items()) {
      items.push_back(walk(item));
      changed = changed || !items.back().same(item);
    }
    return changed ? Value::list(std::move(items)) : node;
  }
  if (!node.is_map()) return node;
  Value out = node;
  const std::string_view kind = nodes::kind_of(node);
  // (a constraint stands for a comparison only as a side: at the top it is a row)
  if (kind == node_kind::kImplicationConstraint)
    for (const char* side : {"antecedent", "consequent"})
      if (const Value* s = out.get(side); s && nodes::kind_of(*s) == node_kind::kConstraint)
        out = nodes::with_field(out, side, comparison(*s));
  for (const char* key :
       {"constraint", "constraints", "antecedent", "consequent", "left", "right", "value", "expression"}) {
    const Value* part = out.get(key);
    if (!part) continue;
    Value read = walk(*part);
    if (!read.same(*part)) out = nodes::with_field(out, key, read);
  }
  return out;
}

}  // namespace

Value as_comparisons(const Value& constraints) { return walk(constraints); }

Value tree_with_comparisons(const Value& tree) {
  refuse_self_containing(tree);  // (before the walk, which would only meet its depth limit)
  const Value* constraints = tree.is_map() ? tree.get("constraints") : nullptr;
  if (!constraints) return tree;
  const Value read = as_comparisons(*constraints);
  return read.same(*constraints) ? tree : nodes::with_field(tree, "constraints", read);
}

}  // namespace tarvo::implication_sides
