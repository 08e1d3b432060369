// What every job of the checks shares: small helpers, and the views of the
// state that the evaluator and the execute blocks read and write through.
#include "opl/semantics/state.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opl/semantics/names.hpp"
#include "opl/semantics/scripts.hpp"

namespace tarvo::opl::sem {

// Connects the evaluator and the execute blocks to one State, and helps the checks write nodes
// into the tree. StateNames answers reads and StateWrites passes on writes; both hold a reference
// to the State that contains them, so they see each change at once and keep no data of their own.
Ty type_of_field(std::string_view t) {
  Ty ty;
  if (t == "int" || t == "float" || t == "int+" || t == "float+") ty.k = Ty::Num;
  else if (t == "string") ty.k = Ty::Str;
  else if (t == "boolean") ty.k = Ty::Any;
  else {
    // Any other name is taken for a tuple type without looking it up.
    ty.k = Ty::Tuple;
    ty.tuple = std::string(t);
  }
  return ty;
}

// Without `sem::` the call would find this member, which hides the free function.
Known StateNames::known(const std::string& name, int line) const { return sem::known(st_, name, line); }
const std::vector<TupleField>* StateNames::fields(const std::string& type) const { return sem::fields(st_, type); }
bool StateNames::index_in_scope(const std::string& name) const { return in_scope(st_, name); }

void StateWrites::assign(const std::string& name, const std::vector<DVal>& indices, DVal value, int line) {
  sem::assign(st_, name, indices, std::move(value), line);
}
void StateWrites::change_set(const std::string& name, const std::vector<DVal>& indices, const std::string& how,
                             std::vector<DVal> args, int line) {
  sem::change_set(st_, name, indices, how, std::move(args), line);
}
void StateWrites::notice(int line, std::string text) { st_.model.notices.emplace_back(line, std::move(text)); }

// Leaves the height uncomputed; set_height derives it from the kids.
ExprP node_at(EK kind, std::string text, int line, size_t pos, std::vector<ExprP> kids) {
  auto e = make_expr();
  e->kind = kind;
  e->text = std::move(text);
  e->line = line;
  e->pos = pos;
  e->kids = std::move(kids);
  return e;
}

// Reads the stored heights one level down, so children must be set first: kids of 2 and 3 give 4,
// a leaf 1.
void set_height(Expr& e) {
  int h = 0;
  for (const ExprP& k : e.kids) h = std::max<int>(h, k->height);
  if (e.filter()) h = std::max<int>(h, e.filter()->height);
  for (const Iter& it : e.iters()) {
    if (it.range.start) h = std::max<int>(h, it.range.start->height);
    if (it.range.end) h = std::max<int>(h, it.range.end->height);
    for (const ExprP& x : it.range.indices) h = std::max<int>(h, x->height);
  }
  e.height = h + 1;
}

}  // namespace tarvo::opl::sem
