// Declarations of a model by name and kind. The index is made at the first
// lookup and kept until forgotten (once per build): lookups find the first
// declaration of a name, or all of them in order, optionally of one kind.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value.hpp"

namespace tarvo {

class DeclarationIndex {
 public:
  DeclarationIndex() = default;
  // Over the model tree `ast` (its "declarations" list).
  explicit DeclarationIndex(Value ast) : ast_(std::move(ast)) {}

  // The first declaration named `name` (of kind `kind` unless null or None);
  // null when none. A tree without declarations is a KeyError.
  const Value* find(const Value& name, const Value* kind) const;
  // Every declaration named `name` (of kind `kind`), in model order; none
  // when the tree has no declarations.
  std::vector<Value> find_all(const Value& name, const Value* kind) const;
  // The tree may have changed: the next lookup indexes it again.
  void forget() { index_.reset(); }

 private:
  // Positions of the declarations by name.
  struct ByName {
    std::unordered_map<std::string, std::vector<size_t>> positions;
    // Some declaration is no node or has a name that is no text: lookups
    // walk the list, with the walk's own errors and comparisons.
    bool linear_only = false;
  };
  void make_index() const;
  template <class F>
  void walk_matching(const Value& name, const Value* kind, const Value& decls, F&& on_match) const;

  Value ast_;
  mutable std::optional<ByName> index_;
};

// The declarations of the tree's parameters (every parameter kind) by name;
// a later declaration of a name replaces an earlier one.
Value param_decl_map(const Value& ast);
// Whether a declaration kind declares a parameter.
bool is_param_kind(const Value* kind);
// Whether the dimension `dim` runs over a declared set of tuples, whose
// elements key a map one index each.
bool over_tuples(const DeclarationIndex& decls, const Value& dim);

}  // namespace tarvo
