// Name resolution: what each declared name stands for, the indices in scope
// (iterators, tuple patterns, named dimensions), and each declaration as it
// is met, handed to the checks of its kind.
#include "opl/semantics/names.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/stack_room.hpp"
#include "opl/near_miss.hpp"
#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/dexprs.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/reshape.hpp"

namespace tarvo::opl::sem {

// Turns a model's declarations into symbols one at a time and keeps the stack of index names that
// expressions are checked against. `declare` sends a declaration to the check for its syntax and
// then enters it in `st.syms`, which `find` and `need` read, so a name becomes usable by later
// declarations only. Indices live apart, in `st.scope`: `push_dim_iterators` and `bind_iterators`
// push them and return a count that the caller hands to `pop` when the index goes out of reach.
// The two tables are kept disjoint by refusing an index name that is already declared or in scope.
static std::string decision_read(const State& st, const DVal& v);
static std::string decision_read(const State& st, const ExprP& e);
static void declare_tuple(State& st, Decl& d);
static void declare_dvar(State& st, Decl& d);
static void check_index_name(const State& st, const std::string& name, int line);
static size_t bind_pattern(State& st, Iter& it, const Ty& elem, std::vector<ExprP>& matches);

// The scope is tested before the symbols because an index has no single value while its loop is
// being compiled. The exception lets a caller catch that case and fall back, where a missing
// declaration ends in a fault.
Known known(const State& st, const std::string& name, int line) {
  if (in_scope(st, name)) throw NotKnownNow{name, line};
  const Sym& s = need(st, name, line);
  Known k;
  k.decl = s.decl;
  switch (s.cat) {
    case Sym::Dvar:
    case Sym::Dexpr: k.cat = Known::Decision; break;
    case Sym::TupleType: k.cat = Known::TupleType; break;
    case Sym::Param:
    case Sym::TupleArray: k.cat = Known::Value; break;
    case Sym::Set: k.cat = Known::Set; break;
    case Sym::SetArray: k.cat = Known::SetArray; break;
    case Sym::Range: k.cat = Known::Range; break;
  }
  k.value = s.value;
  return k;
}

// The result points at the declaration's own vector, not a copy, so fields erased later by
// `strip_collection_fields` disappear from it too.
const std::vector<TupleField>* fields(const State& st, const std::string& type) {
  const Sym* t = type.empty() ? nullptr : find(st, type);
  return t && t->cat == Sym::TupleType ? &t->decl->fields : nullptr;
}

// Reads the syntax, the form of the value, the dimensions and the element type, so these must be
// set first; hidden declarations get their dimensions before this is called. For example, an int
// parameter over two dimensions with a value in the model becomes `parameter_inline_indexed`, and
// an unindexed set of ints given by `...` becomes `typed_set_external`.
void assign_kind(Decl& d) {
  bool indexed = !d.dims.empty();
  switch (d.syntax) {
    case Decl::TupleType: d.kind = "tuple_type"; break;
    case Decl::Dvar: d.kind = indexed ? "dvar_indexed" : "dvar"; break;
    case Decl::Dexpr: d.kind = indexed ? "dexpr_indexed" : "dexpr"; break;
    case Decl::Range:
      d.kind = d.init == Init::Ellipsis ? "range_declaration_external" : "range_declaration_inline";
      break;
    case Decl::Set: {
      bool tuples = !builtin_type(d.elem_type);
      if (indexed) {
        // Computed in the model or given by the data, an array of sets
        // reaches the back ends through the data, keyed by its index.
        d.kind = "set_of_tuples_array_external";
      } else if (tuples) {
        d.kind = d.init == Init::Value ? "set_of_tuples" : "set_of_tuples_external";
      } else {
        d.kind = d.init == Init::Value      ? "typed_set"
                 : d.init == Init::Ellipsis ? "typed_set_external"
                                            : "set_declaration";
      }
      break;
    }
    case Decl::Param: {
      // A single tuple is a scalar parameter whose value is a tuple.
      if (!builtin_type(d.elem_type) && indexed) {
        // `DK::Named` is the kind a dimension has before `resolve_dims` turns it into `NamedRange`
        // or `NamedSet`. For an array of tuples this test therefore has to run before the
        // dimensions are resolved; afterwards even a valid array would be refused.
        if (d.dims.size() != 1 || d.dims[0].kind != DK::Named)
          fault("A tuple parameter must be one tuple or an array over one named set or range, as in '" + d.elem_type +
                    " " + d.name + "[I] = ...;'; " + q(d.name) + " is not.",
                d.line);
        d.kind = d.init == Init::Value ? "tuple_array" : "tuple_array_external";
        break;
      }
      std::string base = d.init == Init::Value      ? "parameter_inline"
                         : d.init == Init::Ellipsis ? "parameter_external_explicit"
                                                    : "parameter_external";
      d.kind = indexed ? base + "_indexed" : base;
      break;
    }
  }
}

const Sym* find(const State& st, const std::string& name) {
  auto it = st.syms.find(name);
  return it == st.syms.end() ? nullptr : &it->second;
}

[[noreturn]] static void undeclared(const State& st, const std::string& name, int line) {
  // Left-out declarations are tested first: one that also stands in `all_decls` would otherwise be
  // reported as used too early, which hides the real reason.
  auto skipped = st.skipped.find(name);
  if (skipped != st.skipped.end())
    fault(q(name) + " reads decision values (its declaration at line " + std::to_string(skipped->second->line) +
              " reports after the solve), so the model cannot use it.",
          line);
  auto later = st.all_decls.find(name);
  if (later != st.all_decls.end())
    fault(q(name) + " is used before its declaration at line " + std::to_string(later->second->line) + ".", line);
  std::vector<std::string> known;
  for (const auto& [n, sym] : st.syms) known.push_back(n);
  for (const auto& [n, ty] : st.scope) known.push_back(n);
  // Sorted so that the candidates reach `closest` in an order that does not depend on how the
  // symbol table iterates.
  std::sort(known.begin(), known.end());
  std::string hint = closest(name, known);
  fault(q(name) + " is not declared." + (hint.empty() ? "" : " Did you mean " + q(hint) + "?"), line);
}

const Sym& need(const State& st, const std::string& name, int line) {
  const Sym* s = find(st, name);
  if (!s) undeclared(st, name, line);
  return *s;
}

// A declaration whose value reads decision values (a total, a set of the
// arcs in use) belongs to the reporting after the solve: it is left out,
// with a notice, and may not be used by the model.
static bool skip_reporting(State& st, Decl& d) {
  // Limited to parameters and sets whose value is written in the model. A dexpr is meant to read
  // decision values, and a value from the data has no expression to search.
  if (!(d.syntax == Decl::Param || d.syntax == Decl::Set) || d.init != Init::Value) return false;
  std::string reads = decision_read(st, d.value);
  if (reads.empty()) return false;
  st.model.notices.emplace_back(d.line, "Skipped the declaration of '" + d.name + "' at line " +
                                            std::to_string(d.line) + ": it reads the decision variable '" + reads +
                                            "', so it reports after the solve.");
  // Keeps a pointer to the declaration, whose line `undeclared` quotes later, so the declaration
  // must stay at its address.
  st.skipped.emplace(d.name, &d);
  return true;
}

static std::string decision_read(const State& st, const DVal& v) {
  // A pending value is an expression not evaluated yet, so the search moves to the expression
  // overload; lists and maps are searched entry by entry, since a pending value may sit inside
  // them.
  if (v.kind == DVal::Pending) return decision_read(st, v.aux_pending());
  for (const DVal& x : v.items())
    if (std::string r = decision_read(st, x); !r.empty()) return r;
  for (const auto& [k, x] : v.entries())
    if (std::string r = decision_read(st, x); !r.empty()) return r;
  return {};
}

static std::string decision_read(const State& st, const ExprP& e) {
  if (!e) return {};
  // The recursion follows the nesting of the expression, so a very deep one ends in a fault at its
  // line instead of overflowing the stack.
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  if (e->kind == EK::Name || e->kind == EK::Indexed) {
    const Sym* s = find(st, e->text);
    if (s && (s->cat == Sym::Dvar || s->cat == Sym::Dexpr)) return e->text;
    // Makes skipping spread: if `total` was left out for reading a decision variable, a later
    // parameter computed from `total` is left out as well, and its notice names `total`.
    if (st.skipped.count(e->text)) return e->text;
  }
  for (const ExprP& k : e->kids)
    if (std::string r = decision_read(st, k); !r.empty()) return r;
  if (std::string r = decision_read(st, e->filter()); !r.empty()) return r;
  for (const Iter& it : e->iters()) {
    // `range.start` holds the lower bound of `lo..hi` but also the whole expression of a computed
    // set, so this one test covers both.
    if (std::string r = decision_read(st, it.range.start); !r.empty()) return r;
    if (std::string r = decision_read(st, it.range.end); !r.empty()) return r;
  }
  return {};
}

// The symbol is entered last, after the checks, so a declaration that reads its own name does not
// find it. It keeps a pointer to `d`, which must not move afterwards. Skipping comes before the
// duplicate test, and a skipped name gets no symbol.
void declare(State& st, Decl& d) {
  if (skip_reporting(st, d)) return;
  if (const Sym* prev = find(st, d.name))
    fault(q(d.name) + " is declared twice (lines " + std::to_string(prev->decl->line) + " and " +
              std::to_string(d.line) + ").",
          d.line);
  Sym s;
  s.decl = &d;
  switch (d.syntax) {
    case Decl::TupleType:
      declare_tuple(st, d);
      s.cat = Sym::TupleType;
      break;
    case Decl::Dvar:
      declare_dvar(st, d);
      s.cat = Sym::Dvar;
      break;
    case Decl::Dexpr:
      s.cat = Sym::Dexpr;
      s.body_nodes = declare_dexpr(st, d);
      break;
    case Decl::Range:
      s.cat = Sym::Range;
      declare_range(st, d, s);
      break;
    case Decl::Set:
      s.tuple_elem = !builtin_type(d.elem_type);
      s.cat = d.dims.empty() ? Sym::Set : Sym::SetArray;
      declare_set(st, d, s);
      check_with(st, d, s);
      break;
    case Decl::Param:
      s.tuple_elem = !builtin_type(d.elem_type);
      // A single tuple stays a `Param` with `tuple_elem` set; dimensions are what make it a
      // `TupleArray`.
      s.cat = s.tuple_elem && !d.dims.empty() ? Sym::TupleArray : Sym::Param;
      declare_param(st, d, s);
      break;
  }
  st.syms.emplace(d.name, std::move(s));
}

// Separates three failures: the name is declared but is something else, it is a tuple type
// declared further down, or it is no known type. A later declaration that is not a tuple type
// falls into the last case.
void require_tuple_type(const State& st, const std::string& type, int line, const std::string& of) {
  const Sym* t = find(st, type);
  if (!t || t->cat != Sym::TupleType) {
    if (t) fault(q(type) + " is not a tuple type, so it cannot be the type of " + of + ".", line);
    auto later = st.all_decls.find(type);
    if (later != st.all_decls.end() && later->second->syntax == Decl::TupleType)
      fault("The tuple type " + q(type) + " is used before its declaration at line " +
                std::to_string(later->second->line) + ".",
            line);
    fault("Unknown type " + q(type) + " for " + of + ".", line);
  }
}

static void declare_tuple(State& st, Decl& d) {
  for (TupleField& f : d.fields) {
    // Has to come before the next test, because `holds_collections` answers false for an
    // undeclared type and would let it through. A tuple type cannot contain itself either, as its
    // own symbol does not exist yet.
    if (!builtin_type(f.type)) require_tuple_type(st, f.type, d.line, "the field " + q(f.name) + " of " + q(d.name));
    // Keeps arrays and sets at the top level of a tuple, which `strip_tuple` relies on: it drops
    // such fields from the outer tuple and does not descend into nested ones.
    if (!builtin_type(f.type) && holds_collections(st, f.type))
      fault("The field " + q(f.name) + " of " + q(d.name) + " is a tuple of type " + q(f.type) +
                ", which holds arrays or sets; only a tuple type's own fields may hold them.",
            d.line);
    if (!collection(f)) continue;
    if (f.key)
      fault("The key field " + q(f.name) + " of " + q(d.name) + " holds " + (f.set ? "a set" : "an array") +
                "; a key field holds one value.",
            d.line);
    if (!f.dims.empty()) {
      if (!builtin_type(f.type) || f.type == "boolean")
        fault("The array field " + q(f.name) + " of " + q(d.name) + " holds " + f.type +
                  "; an array field holds int, float or string entries.",
              d.line);
      // `resolve_dims` works on a declaration, so the field's dimensions are lent to a temporary
      // one and moved back once resolved. Its name, such as `Job.times`, is what a fault about
      // them shows.
      Decl holder;
      holder.name = d.name + "." + f.name;
      holder.dims = std::move(f.dims);
      resolve_dims(st, holder);
      f.dims = std::move(holder.dims);
    }
    st.collection_types.insert(d.name);
  }
}

bool collection(const TupleField& f) { return f.set || !f.dims.empty(); }

bool holds_collections(const State& st, const std::string& type) { return st.collection_types.count(type) != 0; }

// Replaces the unresolved kind of a named dimension by `NamedRange` or `NamedSet`, which
// `dim_type` and later stages depend on. Index names are checked but not pushed; that is left to
// `push_dim_iterators`.
void resolve_dims(State& st, Decl& d) {
  std::vector<std::string> seen;
  for (Dim& dim : d.dims) {
    if (dim.kind == DK::RangeIndex) {
      check_range_bound(st, dim.start, "the bounds of a dimension");
      check_range_bound(st, dim.end, "the bounds of a dimension");
    } else {
      const Sym& s = need(st, dim.name, dim.line);
      if (s.cat == Sym::Range) {
        dim.kind = DK::NamedRange;
        // A range can be declared without known bounds. The dimension then has no `start` or
        // `end`, and code that reads them must allow for that.
        if (s.decl->start) {
          dim.start = clone(s.decl->start);
          dim.end = clone(s.decl->end);
        }
      } else if (s.cat == Sym::Set) {
        dim.kind = DK::NamedSet;
      } else {
        fault(q(dim.name) + " is not a set or a range, so it cannot index " + q(d.name) + ".", dim.line);
      }
    }
    if (!dim.iterator.empty()) {
      check_index_name(st, dim.iterator, dim.line);
      // `check_index_name` cannot see a repeat such as `x[i in I][i in J]`, because neither index
      // is in scope yet; hence the separate list.
      if (std::find(seen.begin(), seen.end(), dim.iterator) != seen.end())
        fault("The index name " + q(dim.iterator) + " is used twice in the declaration of " + q(d.name) + ".",
              dim.line);
      seen.push_back(dim.iterator);
    }
  }
}

// Expects a resolved dimension: one still marked `Named` would be typed as a number even over a
// set of strings. The lookup is dereferenced unchecked because `resolve_dims` has already found
// the set.
Ty dim_type(const State& st, const Dim& dim) {
  Ty t;
  t.k = Ty::Num;
  if (dim.kind == DK::NamedSet) {
    const Sym& s = *find(st, dim.name);
    t = type_of_field(s.decl->elem_type);
  }
  return t;
}

// Dimensions without an index name push nothing, so the count can be lower than the number of
// dimensions: `x[i in I][J]` gives 1. The caller must pop that count.
size_t push_dim_iterators(State& st, const Decl& d) {
  size_t n = 0;
  for (const Dim& dim : d.dims)
    if (!dim.iterator.empty()) {
      // As an iterator, so that functions of the index (i % 3, ord(S, s))
      // can be computed for every element, as in a forall.
      Iter& it = st.dim_iters.emplace_back(dim_iterator(dim));
      Ty t = dim_type(st, dim);
      // The scope entry points into `st.dim_iters`, so that container must keep its elements in
      // place as it grows. `pop` shortens the scope alone and leaves the iterators stored.
      t.iter = &it;
      st.scope.emplace_back(dim.iterator, t);
      ++n;
    }
  return n;
}

// `n` must not exceed the size of the scope, as the unsigned subtraction would wrap around.
void pop(State& st, size_t n) { st.scope.resize(st.scope.size() - n); }

static void declare_dvar(State& st, Decl& d) {
  resolve_dims(st, d);
  if (!d.domain.empty()) {
    // dvar int s in States: the range's bounds. A set is not a range of
    // values, and its elements need not follow one another.
    const Sym& r = need(st, d.domain, d.domain_line);
    if (r.cat != Sym::Range)
      fault(q(d.domain) + " is not a range, so it cannot be the domain of " + q(d.name) +
                ": write 'in lo..hi' or declare 'range " + d.domain + " = lo..hi;'.",
            d.domain_line);
    if (!r.decl->start)
      fault(
          "The bounds of the range " + q(d.domain) + " are not known, so it cannot be the domain of " + q(d.name) + ".",
          d.domain_line);
    // A domain is reduced to ordinary bounds here, so the checks and constraints below treat `in
    // States` and `in lo..hi` alike. The expressions are cloned so the variable does not share
    // nodes with the range.
    d.lower = clone(r.decl->start);
    d.upper = clone(r.decl->end);
  }
  // The indices are in scope just while the bounds are checked, which lets a bound such as
  // `cap[i]` read the variable's own index.
  size_t n = push_dim_iterators(st, d);
  for (ExprP* b : {&d.lower, &d.upper})
    if (*b)
      need_number(check_data_expr(st, *b, "the bounds of a decision variable"), *b,
                  "(in the bounds of a decision variable)");
  pop(st, n);
  // Indexed variables keep their bounds on the declaration. Both bounds are dereferenced below, so
  // a lower bound must come with an upper one.
  if (d.dims.empty() && d.lower) {
    // A scalar variable's bounds become constraints ahead of the model's own.
    auto bound = [&](const ExprP& b, const char* op, bool skip_if_inf_sign) {
      // An infinite bound that excludes nothing gives no constraint: minus infinity below, plus
      // infinity above. Bounds of 0 and plus infinity thus yield `x >= 0` alone. An infinity of
      // the opposite sign is kept, since it does restrict the variable.
      if (b->kind == EK::Number && b->num_kind == DVal::Float && std::isinf(b->num.f) &&
          (b->num.f > 0) == skip_if_inf_sign)
        return;
      auto name = make_expr();
      name->kind = EK::Name;
      name->text = d.name;
      name->line = d.line;
      name->pos = d.pos;
      if (d.elem_type == "boolean") name->set_sem_type("boolean");
      auto rel = make_expr();
      rel->kind = EK::Binop;
      rel->text = op;
      rel->line = d.line;
      rel->pos = d.pos;
      rel->kids = {name, clone(b)};
      rel->set_sem_type("boolean");
      // The name on the left counts as height 1, so a bound of height 3 gives a relation of height
      // 4.
      rel->height = 1 + std::max<int>(1, b->height);
      Cons c;
      c.line = d.line;
      c.pos = d.pos;
      c.expr = rel;
      st.bound_cons.push_back(std::move(c));
    };
    bound(d.lower, ">=", false);
    bound(d.upper, "<=", true);
  }
}

bool in_scope(const State& st, const std::string& name) {
  for (const auto& s : st.scope)
    if (s.first == name) return true;
  return false;
}

// Searches from the end, where the innermost index stands. The pointer leads into the scope
// itself, so use it before anything is pushed or popped.
const Ty* scope_type(const State& st, const std::string& name) {
  for (auto it = st.scope.rbegin(); it != st.scope.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

static void check_index_name(const State& st, const std::string& name, int line) {
  if (const Sym* s = find(st, name))
    fault("The index name " + q(name) + " is already declared at line " + std::to_string(s->decl->line) +
              "; choose another index name.",
          line);
  if (in_scope(st, name)) fault("The index name " + q(name) + " is already in use by an enclosing index.", line);
}

// An iterator is pushed before the next one is looked at, which is what makes `i in I, j in 1..i`
// work. The count can exceed the number of iterators, since a powerset pushes two names and a
// pattern one more than the names it introduces. Scope entries point at the elements of `iters`,
// so the vector must not be resized while they are in scope. The filter may be extended here but
// is left for the caller to check.
size_t bind_iterators(State& st, std::vector<Iter>& iters, ExprP& filter) {
  size_t n = 0;
  std::vector<ExprP> matches;
  for (Iter& it : iters) {
    Ty t;
    t.k = Ty::Num;
    RangeSpec& r = it.range;
    if (r.kind == RK::Expr && r.start->kind == EK::Call && r.start->text == "powerset") {
      if (!it.pattern.empty())
        fault("A tuple pattern cannot run over 'powerset': its elements are sets; write 'T in powerset(...)'.",
              it.line);
      // Saved first because `powerset_domain` renames the iterator to a fresh name for the
      // subset's number. Both names enter the scope: the fresh one as the loop index, the written
      // one as an alias for the set at that number. Over three elements the index runs from 0 to
      // 7, and number 5, binary 101, stands for the first and third elements.
      std::string named = it.name;
      check_index_name(st, named, it.line);
      ExprP subset = powerset_domain(st, it);
      t.iter = &it;
      st.scope.emplace_back(it.name, t);
      Ty whole;
      whole.alias = subset;
      st.scope.emplace_back(named, whole);
      n += 2;
      continue;
    }
    // Must precede the `need` below, which searches declarations and would not find a name that
    // exists in the scope only. The alias of a pattern name is a field, not an indexed set, so it
    // is not taken for a subset here.
    if (r.kind == RK::Named)
      if (const Ty* subset = scope_type(st, r.name); subset && subset->alias && subset->alias->kind == EK::Indexed) {
        // i in T, T a subset of powerset(S)
        r.kind = RK::IndexedSet;
        r.name = subset->alias->text;
        r.indices = {clone(subset->alias->kids[0])};
      }
    // Rewrites a computed set into a hidden declaration, leaving `r` either `Named` or, when it
    // depends on outer indices, `IndexedSet`. The branches below therefore never meet a bare
    // expression.
    if (r.kind == RK::Expr) name_computed_set(st, r);
    if (r.kind == RK::Specifier) {
      check_range_bound(st, r.start, "the range of an index");
      check_range_bound(st, r.end, "the range of an index");
    } else {
      const Sym& s = need(st, r.name, r.line);
      if (r.kind == RK::Named) {
        if (s.cat == Sym::Range) {
          // Recorded for `reshape.cpp`, which reads it when it builds a dimension from this
          // iterator, to choose between a named range and a named set.
          r.names_range = true;
        } else if (s.cat == Sym::Set) {
          t = type_of_field(s.decl->elem_type);
        } else if (s.cat == Sym::SetArray) {
          fault(q(r.name) + " is an array of sets; write " + r.name + "[...] to pick one of them.", r.line);
        } else {
          fault(q(r.name) + " is not a set or a range, so an index cannot run over it.", r.line);
        }
      } else {
        if (s.cat != Sym::SetArray)
          fault(q(r.name) + " is not an array of sets, so it cannot be indexed after 'in'.", r.line);
        // Comes before the loop because each index is checked against the dimension at the same
        // position, which must exist.
        if (r.indices.size() != s.decl->dims.size())
          fault(q(r.name) + " has " + std::to_string(s.decl->dims.size()) + " dimension" +
                    (s.decl->dims.size() == 1 ? "" : "s") + " but is given " + std::to_string(r.indices.size()) +
                    " ind" + (r.indices.size() == 1 ? "ex" : "ices") + ".",
                r.line);
        for (size_t k = 0; k < r.indices.size(); ++k) {
          Ty index = check_expr(st, r.indices[k], "an index");
          check_index_type(st, s, k, index, r.indices[k]->line ? r.indices[k]->line : r.line);
        }
        t = type_of_field(s.decl->elem_type);
      }
    }
    if (!it.pattern.empty()) {
      n += bind_pattern(st, it, t, matches);
      continue;
    }
    check_index_name(st, it.name, it.line);
    // Pushed after its range has been checked, so an iterator cannot be read in its own range.
    t.iter = &it;
    st.scope.emplace_back(it.name, t);
    ++n;
  }
  // The fields a pattern gives by value select elements, ahead of the filter.
  for (auto k = matches.rbegin(); k != matches.rend(); ++k) {
    if (!filter) {
      filter = *k;
      continue;
    }
    auto both = make_expr();
    both->kind = EK::And;
    both->text = "&&";
    both->line = (*k)->line;
    both->pos = (*k)->pos;
    both->kids = {*k, filter};
    filter = both;
  }
  return n;
}

// <a, b> in S: the element gets an index of its own, and each name of the
// pattern stands for a field of it, as if written e.a and e.b.
static size_t bind_pattern(State& st, Iter& it, const Ty& elem, std::vector<ExprP>& matches) {
  // Guards the lookup below, which is dereferenced unchecked and needs `elem.tuple` to name a
  // tuple type.
  if (elem.k != Ty::Tuple)
    fault("The tuple pattern <...> needs a set of tuples after 'in'; " + q(it.range.name) + " holds " +
              (elem.k == Ty::Str ? "strings" : "numbers") + ".",
          it.line);
  const std::vector<TupleField>& fs = find(st, elem.tuple)->decl->fields;
  if (fs.size() != it.pattern.size())
    fault("The tuple pattern has " + std::to_string(it.pattern.size()) + " name" + (it.pattern.size() == 1 ? "" : "s") +
              " but the tuple type " + q(elem.tuple) + " has " + std::to_string(fs.size()) + " field" +
              (fs.size() == 1 ? "" : "s") + ".",
          it.line);
  std::string base;
  // The written names make the hidden index recognisable: `<i, j>` gives the base `i_j`. Slots
  // without a name are passed over, and a pattern with none at all uses `pattern`.
  for (const std::string& p : it.pattern)
    if (!p.empty()) base += (base.empty() ? "" : "_") + p;
  it.name = fresh_name(st, base.empty() ? "pattern" : base);
  Ty whole = elem;
  whole.iter = &it;
  st.scope.emplace_back(it.name, whole);
  size_t pushed = 1;
  for (size_t k = 0; k < fs.size(); ++k) {
    // <i, j> in Arcs with i bound already (OPL's slicing), or <n, s.dept>:
    // the field must equal the value given.
    const ExprP given = k < it.pattern_exprs.size() ? it.pattern_exprs[k] : nullptr;
    // Names are pushed as the loop goes, so a repeat within one pattern also counts as bound. In
    // `<i, i> in Arcs` the first `i` becomes an alias of the first field, and the second adds the
    // condition that the second field equals it.
    if (given || in_scope(st, it.pattern[k])) {
      const ExprP value = given ? given : node_at(EK::Name, it.pattern[k], it.line, it.pos);
      const ExprP f = node_at(EK::Field, fs[k].name, it.line, it.pos, {node_at(EK::Name, it.name, it.line, it.pos)});
      matches.push_back(node_at(EK::Binop, "==", it.line, it.pos, {f, value}));
      continue;
    }
    check_index_name(st, it.pattern[k], it.line);
    const ExprP f = node_at(EK::Field, fs[k].name, it.line, it.pos, {node_at(EK::Name, it.name, it.line, it.pos)});
    f->height = 2;
    Ty t = type_of_field(fs[k].type);
    // The alias takes the place of an iterator: this entry has no `iter` of its own. `reshape.cpp`
    // finds the loop behind it through the alias's first child, which must remain the name of the
    // element's index.
    t.alias = f;
    st.scope.emplace_back(it.pattern[k], t);
    ++pushed;
  }
  // From here on the iterator is an ordinary one with a single name, and its pattern lives on in
  // the aliases and matches.
  it.pattern.clear();
  it.pattern_exprs.clear();
  return pushed;
}

// The counter is shared by all bases and advances on every try, so two calls return different
// names even if the first was never declared. Testing `all_decls` also avoids names the model
// declares further down.
std::string fresh_name(State& st, const std::string& base) {
  while (true) {
    std::string n = base + "_" + std::to_string(++st.fresh);
    if (!find(st, n) && !in_scope(st, n) && st.all_decls.find(n) == st.all_decls.end()) return n;
  }
}

// Built on first use and then cached, so `all_decls` must be complete by the first call. Taking
// names from there rather than from the symbols includes decisions declared later in the model.
const std::unordered_set<std::string>& decision_names(State& st) {
  if (st.decisions.empty())
    for (const auto& [name, d] : st.all_decls)
      if (d->syntax == Decl::Dvar || d->syntax == Decl::Dexpr) st.decisions.insert(name);
  return st.decisions;
}

}  // namespace tarvo::opl::sem
