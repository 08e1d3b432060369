/*
 * Reads the "refers_to" mark on a name node, copies a tree without such marks, and searches a tree
 * for names marked as decisions. The search asks the mark reader about each map it meets and then
 * goes down into its children, while the copy drops the key wherever it occurs. None of them
 * changes the tree given, and an absent or unrecognised mark reads as Unknown.
 */
#include "model/name_refs.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::name_refs {

RefersTo refers_to(const Value& node) {
  const Value* v = node.is_map() ? node.get(kKey) : nullptr;
  if (!v || !v->is_str()) return RefersTo::Unknown;
  // Read on every lookup of a name: the texts differ in their first letter.
  const std::string& t = v->as_str();
  RefersTo r = RefersTo::Unknown;
  switch (t.empty() ? '\0' : t[0]) {
    case 'i': r = RefersTo::Index; break;
    case 'v': r = RefersTo::Variable; break;
    case 'd': r = RefersTo::Dexpr; break;
    case 'p': r = RefersTo::Parameter; break;
    case 's': r = RefersTo::Set; break;
    case 'r': r = RefersTo::Range; break;
    default: return RefersTo::Unknown;
  }
  // The first letter only picks a candidate, and the full text must still match: "variant" leads
  // to Variable but comes out as Unknown.
  return t == text_of(r) ? r : RefersTo::Unknown;
}

Value as_written(const Value& node) {
  DepthGuard guard(" while printing a node");
  if (node.is_sequence()) {
    std::vector<Value> items;
    items.reserve(node.items().size());
    for (const Value& x : node.items()) items.push_back(as_written(x));
    return node.is_tuple() ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  if (!node.is_map()) return node;
  Value out = Value::new_map();
  node.map().for_each([&](const Value& k, const Value& v) {
    if (!(k.is_str() && k.as_str() == kKey)) out.map().set(k, as_written(v));
  });
  return out;
}

bool reads_decision(const Value& node) {
  DepthGuard guard(" while reading a node");
  if (node.is_sequence()) {
    for (const Value& x : node.items())
      if (reads_decision(x)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  const RefersTo r = refers_to(node);
  if (r == RefersTo::Variable || r == RefersTo::Dexpr) return true;
  bool found = false;
  node.map().for_each([&](const Value& k, const Value& v) {
    // The map walk is not cut short once something is found, so `found` makes the remaining
    // entries do nothing and keeps a later child from overwriting a true result.
    if (!found && !(k.is_str() && k.as_str() == kKey) && (v.is_map() || v.is_sequence())) found = reads_decision(v);
  });
  return found;
}

}  // namespace tarvo::name_refs
