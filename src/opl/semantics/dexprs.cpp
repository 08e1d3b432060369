// Decision expressions: checked where declared, written out where used.
#include "opl/semantics/dexprs.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/stack_room.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/names.hpp"

namespace tarvo::opl::sem {

// Checks a decision expression once at its declaration, with the iterators of its dimensions in
// scope, and later puts a copy of its body wherever it is used. Before copying, expand adds the
// symbol's body_nodes to a running total in the State and stops at kMaxExpandedNodes. substitute
// then rewrites that copy in place, so the declared body stays as it was for the next use.
static size_t count_nodes(const ExprP& e);
static void substitute(State& st, ExprP& e, const std::unordered_map<std::string, ExprP>& subst);

size_t declare_dexpr(State& st, Decl& d) {
  resolve_dims(st, d);
  size_t n = push_dim_iterators(st, d);
  need_number(check_expr(st, d.body, nullptr), d.body, "(in a decision expression)");
  pop(st, n);
  // Counted after check_expr, which has by now put the bodies of nested decision expressions in
  // place of their names, so the size includes them.
  return count_nodes(d.body);
}

static size_t count_nodes(const ExprP& e) {
  if (!e) return 0;
  if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
  size_t n = 1;
  for (const ExprP& k : e->kids) n += count_nodes(k);
  n += count_nodes(e->filter());
  for (const Iter& it : e->iters()) {
    n += count_nodes(it.range.start) + count_nodes(it.range.end);
    for (const ExprP& x : it.range.indices) n += count_nodes(x);
  }
  return n;
}

ExprP expand(State& st, const Sym& s, const ExprP& ref) {
  st.expanded_nodes += s.body_nodes;
  if (st.expanded_nodes > kMaxExpandedNodes)
    fault("Decision expressions expand to more than " + std::to_string(kMaxExpandedNodes) +
              " nodes; write the model with fewer nested decision expressions.",
          ref->line);
  std::unordered_map<std::string, ExprP> subst;
  const Decl& d = *s.decl;
  for (size_t k = 0; k < d.dims.size(); ++k)
    if (!d.dims[k].iterator.empty()) subst[d.dims[k].iterator] = ref->kids[k];
  ExprP body = clone(d.body);
  substitute(st, body, subst);
  auto p = make_expr();
  p->kind = EK::Paren;
  p->line = ref->line;
  p->pos = ref->pos;
  p->kids = {body};
  return p;
}

static void substitute(State& st, ExprP& e, const std::unordered_map<std::string, ExprP>& subst) {
  if (!e) return;
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  if (e->kind == EK::Name) {
    auto it = subst.find(e->text);
    // Each occurrence gets its own clone, since checks rewrite nodes in place. The clone is not
    // substituted again: for indices i, j used as [j][i], i becomes j and stays j.
    if (it != subst.end()) e = clone(it->second);
    return;
  }
  if (e->kind == EK::Sum || e->kind == EK::MinAgg || e->kind == EK::MaxAgg) {
    std::unordered_map<std::string, ExprP> inner = subst;
    for (Iter& it : e->iters_mut()) {
      substitute(st, it.range.start, inner);
      substitute(st, it.range.end, inner);
      for (ExprP& x : it.range.indices) substitute(st, x, inner);
      inner.erase(it.name);
      // For D[i] = sum(j in J) x[i][j] used as D[j] under an outer j, the inner j is renamed;
      // otherwise the result would read x[j][j].
      if (in_scope(st, it.name)) {
        std::string n = fresh_name(st, it.name);
        auto ref = make_expr();
        ref->kind = EK::Name;
        ref->text = n;
        ref->line = it.line;
        ref->pos = it.pos;
        inner[it.name] = ref;
        it.name = n;
      }
    }
    if (e->filter()) substitute(st, e->filter_slot(), inner);
    substitute(st, e->kids[0], inner);
    return;
  }
  for (ExprP& k : e->kids) substitute(st, k, subst);
}

}  // namespace tarvo::opl::sem
