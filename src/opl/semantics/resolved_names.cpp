// What each name stands for, from the declarations and the indices in scope
// where it is read: an iterator of a forall, a sum or an aggregate, or an
// index a declaration names (x[i in I]) hides a declaration of its name.
// The walk keeps its own list of nodes, as deep models are tall.
#include "opl/semantics/resolved_names.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::opl::sem {

namespace {

NameRef declared_as(const Decl& d) {
  switch (d.syntax) {
    case Decl::Dvar: return NameRef::Variable;
    case Decl::Dexpr: return NameRef::Dexpr;
    case Decl::Param: return NameRef::Parameter;
    case Decl::Set: return NameRef::Set;
    case Decl::Range: return NameRef::Range;
    case Decl::TupleType: break;
  }
  return NameRef::Unresolved;
}

class Marker {
 public:
  explicit Marker(const Model& m) {
    for (const Decl& d : m.decls) declared_.insert_or_assign(d.name, declared_as(d));
  }

  // `e` and everything under it, with `names` in scope besides those of
  // the statement around it.
  void expr(const ExprP& e, const std::vector<std::string>& names = {}) {
    if (!e) return;
    scope_.clear();
    scope_.insert(scope_.end(), names.begin(), names.end());
    work_.push_back({e.get(), scope_.size()});
    run();
  }
  void iterators(const std::vector<Iter>& iters, std::vector<std::string>& names) {
    for (const Iter& it : iters) {
      range(it.range, names);
      if (!it.name.empty()) names.push_back(it.name);
    }
  }
  void constraint(const Cons& c, std::vector<std::string>& names) {
    size_t depth = names.size();
    switch (c.kind) {
      case Cons::Stmt: expr(c.expr, names); break;
      case Cons::Forall:
        iterators(c.iters(), names);
        expr(c.filter(), names);
        for (const Cons& inner : c.body()) constraint(inner, names);
        break;
      case Cons::If:
        expr(c.expr, names);
        for (const Cons& inner : c.body()) constraint(inner, names);
        for (const Cons& inner : c.else_body()) constraint(inner, names);
        break;
      case Cons::Rows: break;  // decision variables only: the writer says so itself
    }
    names.resize(depth);
  }
  void declaration(const Decl& d) {
    std::vector<std::string> names;
    for (const Dim& dim : d.dims) {
      expr(dim.start, names);
      expr(dim.end, names);
    }
    for (const Dim& dim : d.dims)
      if (!dim.iterator.empty()) names.push_back(dim.iterator);
    for (const ExprP* e : {&d.lower, &d.upper, &d.start, &d.end, &d.body}) expr(*e, names);
  }

 private:
  struct Item {
    Expr* e;
    size_t scope;  // how many names of scope_ hold for it
  };
  std::unordered_map<std::string, NameRef> declared_;
  std::vector<std::string> scope_;
  std::vector<Item> work_;

  void range(const RangeSpec& r, const std::vector<std::string>& names) {
    expr(r.start, names);
    expr(r.end, names);
    for (const ExprP& x : r.indices) expr(x, names);
  }
  NameRef meaning(const std::string& name, size_t in_scope) const {
    for (size_t k = in_scope; k-- > 0;)
      if (scope_[k] == name) return NameRef::Index;
    auto it = declared_.find(name);
    return it == declared_.end() ? NameRef::Unresolved : it->second;
  }
  // Each item sees the names below its mark; those of an enclosing node
  // stay in place while anything under it is visited.
  void run() {
    while (!work_.empty()) {
      Item item = work_.back();
      work_.pop_back();
      Expr& e = *item.e;
      scope_.resize(item.scope);
      if (e.kind == EK::Name || e.kind == EK::Indexed) e.set_name_ref(meaning(e.text, item.scope));
      if (!e.iters().empty()) {
        size_t k = item.scope;
        for (const Iter& it : e.iters()) {
          for (const ExprP* x : {&it.range.start, &it.range.end})
            if (*x) work_.push_back({x->get(), k});
          for (const ExprP& x : it.range.indices)
            if (x) work_.push_back({x.get(), k});
          if (!it.name.empty()) {
            scope_.push_back(it.name);
            ++k;
          }
        }
        if (e.filter()) work_.push_back({e.filter().get(), k});
        for (const ExprP& kid : e.kids)
          if (kid) work_.push_back({kid.get(), k});
        continue;
      }
      for (const ExprP& kid : e.kids)
        if (kid) work_.push_back({kid.get(), item.scope});
    }
  }
};

}  // namespace

void mark_resolved_names(Model& model) {
  Marker m(model);
  for (const Decl& d : model.decls) m.declaration(d);
  m.expr(model.objective);
  std::vector<std::string> names;
  for (const Cons& c : model.constraints) m.constraint(c, names);
}

}  // namespace tarvo::opl::sem
