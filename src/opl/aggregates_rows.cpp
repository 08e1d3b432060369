// What the lowering of aggregates adds to the model: auxiliary variables
// over the enclosing loops' indices, rows and constraints inside the
// enclosing loops and conditions, and checks on the data.
#include "opl/aggregates_lowering.hpp"

namespace tarvo::opl::aggregate_lowering {

// A fresh auxiliary variable over the enclosing loops' indices, and the
// expression that reads it here.
ExprP Lowering::auxiliary(const std::string& what, const std::string& stem, const ExprP& at) {
  std::string name = stem;
  for (int k = 2; names_.count(name); ++k) name = stem + std::to_string(k);
  names_.insert(name);
  Decl d;
  d.syntax = Decl::Dvar;
  d.elem_type = "float";
  d.name = name;
  d.line = at->line;
  d.pos = at->pos;
  auto ref = make_expr();
  ref->kind = EK::Name;
  ref->text = name;
  ref->line = at->line;
  ref->pos = at->pos;
  for (const Level& l : levels_) {
    for (const Iter& it : l.iters) {
      if (it.name.empty() || !(it.range.kind == RK::Named || it.range.kind == RK::Specifier) ||
          mentions_iterator(it.range.start) || mentions_iterator(it.range.end))
        fault(what + " of decision variables inside a loop over " +
                  (it.name.empty() ? std::string("a tuple pattern")
                                   : quoted(it.name) + " in a set that depends on other indices") +
                  " is not solved: loop over a named set or a range 'a..b' of constants.",
              at->line);
      Dim dim;
      dim.line = it.line;
      dim.pos = it.pos;
      dim.iterator = it.name;  // (its bounds may read the index)
      if (it.range.kind == RK::Named) {
        dim.kind = DK::Named;
        dim.name = it.range.name;
      } else {
        dim.kind = DK::RangeIndex;
        dim.start = clone(it.range.start);
        dim.end = clone(it.range.end);
      }
      d.dims.push_back(std::move(dim));
      auto k = make_expr();
      k->kind = EK::Name;
      k->text = it.name;
      k->line = at->line;
      k->pos = at->pos;
      ref->kids.push_back(k);
    }
  }
  if (!ref->kids.empty()) ref->kind = EK::Indexed;
  d.stands_for = clone(at);
  as_written(d.stands_for);
  stands_for_[name] = d.stands_for;
  aux_.push_back(std::move(d));
  return ref;
}

// `e` with every auxiliary variable an earlier lowering put in it replaced
// by the function it stands for.
void Lowering::as_written(ExprP& e) const {
  if (!e) return;
  if (e->kind == EK::Name || e->kind == EK::Indexed) {
    auto found = stands_for_.find(e->text);
    if (found != stands_for_.end()) {
      e = clone(found->second);
      return;
    }
  }
  for (ExprP& k : e->kids) as_written(k);
}

bool Lowering::mentions_iterator(const ExprP& e) const {
  if (!e) return false;
  if (e->kind == EK::Name)
    for (const Level& l : levels_)
      for (const Iter& it : l.iters)
        if (it.name == e->text) return true;
  for (const ExprP& k : e->kids)
    if (mentions_iterator(k)) return true;
  return false;
}

// `ref op term` inside the enclosing loops and conditions (and `inner`
// further loops of an aggregate).
void Lowering::add_row(const ExprP& ref, const char* op, ExprP term, const Level* inner) {
  auto rel = make_expr();
  rel->kind = EK::Binop;
  rel->text = op;
  rel->line = term->line;
  rel->pos = term->pos;
  rel->height = term->height + 1;
  rel->kids = {clone(ref), std::move(term)};
  add_cons(rel, inner);
}

// The constraint `rel` inside the enclosing loops and conditions.
void Lowering::add_cons(const ExprP& rel, const Level* inner) {
  Cons c;
  c.line = rel->line;
  c.pos = rel->pos;
  c.expr = rel;
  std::vector<const Level*> all;
  for (const Level& l : levels_) all.push_back(&l);
  if (inner) all.push_back(inner);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    Cons w;
    w.line = c.line;
    w.pos = c.pos;
    if ((*it)->iters.empty()) {
      w.kind = Cons::If;
      w.expr = clone((*it)->filter);
    } else {
      w.kind = Cons::Forall;
      for (const Iter& i : (*it)->iters) w.iters_mut().push_back(clone_iter(i));
      w.filter_mut() = clone((*it)->filter);
    }
    w.body_mut().push_back(std::move(c));
    c = std::move(w);
  }
  added_.push_back(std::move(c));
}

// A check on the data, when the model is compiled, that `value op 0`
// wherever `at` stands (the enclosing loops and conditions).
Assert Lowering::data_check(const ExprP& value, const char* op, const ExprP& at) {
  Assert a;
  a.line = at->line;
  ExprP filter;
  for (const Level& l : levels_) {
    for (const Iter& it : l.iters) a.iters.push_back(clone_iter(it));
    if (!l.filter) continue;
    filter = filter ? binary(EK::And, "&&", filter, clone(l.filter)) : clone(l.filter);
  }
  a.filter = filter;
  a.cond = binary(EK::Binop, op, clone(value), number(0, at));
  a.shown = clone(value);
  return a;
}

}  // namespace tarvo::opl::aggregate_lowering
