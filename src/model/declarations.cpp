// Declaration lookup by name and kind, and the map of parameter declarations.
#include "model/declarations.hpp"

#include <string_view>

#include "model/build_place.hpp"
#include "model/node_kinds.hpp"

namespace tarvo {

// Looks declarations up by name through a lazily built table from name to list positions. Both
// lookups fetch the declarations list before building it, then share one matching walk, which
// visits just the table's positions or, when the table is marked linear, the whole list. The table
// holds positions, not nodes, so it must be forgotten whenever the list changes. The free
// functions below classify parameter kinds and set dimensions.
void DeclarationIndex::make_index() const {
  index_.emplace();
  const Value& decls = ast_.at("declarations");
  if (!decls.is_sequence()) {
    index_->linear_only = true;
    return;
  }
  const auto& items = decls.items();
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& d = items[i];
    const Value* name = d.is_map() ? d.get("name") : nullptr;
    if (!d.is_map() || (name && !name->is_str())) {
      index_->linear_only = true;  // keep the walk's own errors and comparisons
      return;
    }
    if (name) index_->positions[name->as_str()].push_back(i);
  }
}

// Calls `on_match` on matching declarations in list order until it returns false. Positions were
// added in ascending order, so names p, q, p give p the positions 0 and 2, and both routes visit
// in the same order. A missing name or kind compares as None; a lookup by None is no text and so
// takes the full walk.
template <class F>
void DeclarationIndex::walk_matching(const Value& name, const Value* kind, const Value& decls, F&& on_match) const {
  auto matches = [&](const Value& d) {
    if (!d.is_map()) not_a_node("A declaration", d);
    static const Value none;
    const Value* n = d.get("name");
    if (!py_equal(n ? *n : none, name)) return false;
    if (!kind || kind->is_none()) return true;
    const Value* t = d.get("type");
    return py_equal(t ? *t : none, *kind);
  };
  if (!decls.is_sequence()) throw TypeError("'" + decls.type_name() + "' object is not iterable");
  const auto& items = decls.items();
  if (index_ && !index_->linear_only && name.is_str()) {
    auto it = index_->positions.find(name.as_str());
    if (it == index_->positions.end()) return;
    // The table knows names alone, so the kind still has to be compared here.
    for (size_t i : it->second)
      if (matches(items[i]) && !on_match(items[i])) return;
    return;
  }
  for (const Value& d : items)
    if (matches(d) && !on_match(d)) return;
}

// Returning false from the callback stops the walk at the first match. The pointer leads into the
// tree's own list, so it is good only while that list stays alive and unchanged.
const Value* DeclarationIndex::find(const Value& name, const Value* kind) const {
  const Value& decls = ast_.at("declarations");
  if (!index_) make_index();
  const Value* found = nullptr;
  walk_matching(name, kind, decls, [&](const Value& d) {
    found = &d;
    return false;
  });
  return found;
}

std::vector<Value> DeclarationIndex::find_all(const Value& name, const Value* kind) const {
  std::vector<Value> out;
  const Value* decls = ast_.get("declarations");
  if (!decls) return out;
  if (!index_) make_index();
  walk_matching(name, kind, *decls, [&](const Value& d) {
    out.push_back(d);
    return true;
  });
  return out;
}

// Whole names are compared, not prefixes, so a new parameter kind must be added to this list. A
// null or non-text kind is false.
bool is_param_kind(const Value* kind) {
  static constexpr std::string_view kParamKinds[] = {"parameter_external",
                                                     "parameter_external_indexed",
                                                     "parameter_external_explicit",
                                                     "parameter_external_explicit_indexed",
                                                     "parameter_inline",
                                                     "parameter_inline_indexed"};
  if (!kind || !kind->is_str()) return false;
  for (auto k : kParamKinds)
    if (kind->as_str() == k) return true;
  return false;
}

Value param_decl_map(const Value& ast) {
  Value out = Value::new_map();
  const Value* decls = ast.get("declarations");
  if (!decls) return out;
  for (const Value& decl : decls->items()) {
    if (!decl.is_map()) not_a_node("A declaration and each of its dimensions", decl);
    if (is_param_kind(decl.get("type"))) out.map().set(decl.at("name"), decl);
  }
  return out;
}

// The lookup passes no kind, so the first declaration of the name decides, even if a later one is
// a set of tuples. An undeclared name gives false.
bool over_tuples(const DeclarationIndex& decls, const Value& dim) {
  if (!dim.is_map() || dim.node_type() != node_kind::kNamedSetDimension) return false;
  const Value* name = dim.get("name");
  const Value* decl = name ? decls.find(*name, nullptr) : nullptr;
  if (!decl) return false;
  const std::string_view kind = decl->node_type();
  return kind == node_kind::kSetOfTuples || kind == node_kind::kSetOfTuplesExternal;
}

}  // namespace tarvo
