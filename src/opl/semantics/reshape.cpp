// Data reshaped into the forms the back ends read: lists over sets keyed by
// their elements, inline arrays by keys made lists, generic arrays and
// tables over indices computed now, and the tuple fields that hold arrays or
// sets stripped once every read of them is folded.
#include "opl/semantics/reshape.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/folding.hpp"
#include "opl/semantics/names.hpp"
#include "opl/semantics/scripts.hpp"

namespace tarvo::opl::sem {

static bool complete(const DVal& v, std::vector<DimInfo>& infos, size_t level);
static void strip_tuple(State& st, DVal& v, const std::string& type);
static void strip_set(State& st, DVal& set, const Decl& d);
static void strip_keys(State& st, DVal& v, const std::vector<Dim>& dims, size_t level,
                       const std::function<void(DVal&)>& leaf);
static Sym& keep_computed_table(State& st, Decl& d, DVal table, Sym::Cat cat);

// A set (or range) the compiler declares for what an iterator runs over,
// under a fresh name, with its value given in place.
static Decl& hidden_decl(State& st, const RangeSpec& r, Decl::Syntax syntax, const char* stem) {
  Decl& d = st.hidden_decls.emplace_back();
  d.syntax = syntax;
  d.name = fresh_name(st, stem);
  d.line = r.line;
  d.pos = r.pos;
  d.init = Init::Value;
  return d;
}
static Decl& hidden_set(State& st, const RangeSpec& r) { return hidden_decl(st, r, Decl::Set, "set"); }

void set_array(State& st, Decl& d, Sym& s) {
  std::vector<DimInfo> infos = dim_infos(st, d.dims);
  bool started = start_set_for_script(st, d);
  if (d.init != Init::Value) {
    DataEntry* e = data_entry(st, d);
    if (!e) return;
    Where w{"Data for " + q(d.name), e->line, Source::Data};
    check_indexed(st, e->value, infos, 0, w, [&](DVal& v) { check_set(st, v, d, w); });
    if (d.dims.size() == 1) key_by_elements(e->value, infos[0]);
    s.value = &e->value;
    return;
  }
  Where w{"The value of " + q(d.name), d.line, Source::Model};
  infos = known_dim_infos(st, d);
  auto named = std::find_if(d.dims.begin(), d.dims.end(), [](const Dim& dim) { return !dim.iterator.empty(); });
  if (named != d.dims.end() && !started) {
    if (d.value.kind != DVal::Pending)
      fault("The index name " + q(named->iterator) + " of " + q(d.name) +
                " needs a set computed from it, as in '{int} " + d.name + "[" + named->iterator +
                " in ...] = { j | j in ... : ... };'.",
            named->line);
    generic_array(st, d, w);
  } else {
    fold_value(st, d.value, w);
    listify(st, d.value, infos, 0, w);
  }
  check_indexed(st, d.value, infos, 0, w, [&](DVal& v) { check_set(st, v, d, w); });
  // Over two or more indices the nested lists reach the back ends as data
  // given in a data file does, and are keyed there.
  if (d.dims.size() == 1) key_by_elements(d.value, infos[0]);
  DataEntry e;
  e.name = d.name;
  e.value = std::move(d.value);
  e.line = d.line;
  st.inline_tuple_arrays.push_back(std::move(e));
  d.value = DVal();
  s.value = &st.inline_tuple_arrays.back().value;
}

// Binds a loop name to the element `x` and every name a tuple pattern
// aliases to it; returns how many names to unbind.
static size_t bind_loop_value(State& st, Evaluator& ev, const std::string& name, const Ty& ty, const DVal& x) {
  Typed at;
  at.v = x;
  at.type = ty.k == Ty::Tuple ? ty.tuple : x.kind == DVal::Str ? "string" : "int";
  ev.bind(name, at);
  size_t bound = 1;
  for (const auto& [alias_name, alias_ty] : st.scope)
    if (alias_ty.alias && alias_ty.alias->kids[0]->text == name) {
      ev.bind(alias_name, ev.eval(alias_ty.alias));
      ++bound;
    }
  return bound;
}

void key_by_elements(DVal& v, DimInfo& info) {
  if (v.kind != DVal::List || !info.known) return;
  DVal keyed;
  keyed.kind = DVal::Map;
  keyed.line = v.line;
  for (size_t k = 0; k < v.items().size() && k < info.size(); ++k) {
    DVal key;
    if (info.is_range) {
      key.kind = DVal::Int;
      key.i = info.lo + static_cast<int64_t>(k);
    } else {
      key = (*info.elems)[k];
    }
    keyed.entries().emplace_back(std::move(key), std::move(v.items()[k]));
  }
  v = std::move(keyed);
}

void generic_array(State& st, Decl& d, const Where& w) {
  if (d.syntax == Decl::Param && !builtin_type(d.elem_type))
    fault("An array of tuples " + q(d.name) + " takes its tuples from a list or the data file.", d.line);
  std::vector<DimInfo> infos = known_dim_infos(st, d);
  ExprP body = d.value.pending();
  Evaluator ev(st.names);
  std::function<DVal(size_t)> fill = [&](size_t level) -> DVal {
    if (level == d.dims.size()) {
      DVal x = ev.eval(body).v;
      x.line = d.line;
      return x;
    }
    DVal list;
    list.kind = DVal::List;
    DimInfo& info = infos[level];
    for (size_t k = 0; k < info.size(); ++k) {
      poll_interrupt();
      Typed at;
      if (info.is_range) {
        at.v.kind = DVal::Int;
        at.v.i = info.lo + static_cast<int64_t>(k);
        at.type = "int";
      } else {
        at.v = (*info.elems)[k];
        at.type = dim_type(st, d.dims[level]).k == Ty::Tuple ? dim_type(st, d.dims[level]).tuple
                  : at.v.kind == DVal::Str                   ? "string"
                  : at.v.is_integer()                        ? "int"
                                                             : "float";
      }
      const std::string& name = d.dims[level].iterator;
      if (!name.empty()) ev.bind(name, at);
      list.items().push_back(fill(level + 1));
      if (!name.empty()) ev.unbind(1);
    }
    return list;
  };
  try {
    d.value = fill(0);
  } catch (const ReadsDecision& r) {
    fault(w.what + " reads the decision variable " + q(r.name) + "; use a dexpr for values of decision variables.",
          d.line);
  } catch (const NotKnownNow& n) {
    fault(w.what + " reads " + q(n.name) + ", which has no value when the model is compiled.", n.line);
  }
}

void listify(State& st, DVal& v, std::vector<DimInfo>& infos, size_t level, const Where& w) {
  if (level == infos.size()) return;
  if (v.kind == DVal::List) {
    for (DVal& x : v.items()) listify(st, x, infos, level + 1, w);
    return;
  }
  DimInfo& info = infos[level];
  if (v.kind != DVal::Map || !info.known) return;
  // Over more dimensions, a map by elements of this one holds the rest
  // ([ t.d : [ t.c : t.v ] | t in S ]); a tuple key of all the indices
  // at once stays as it is.
  if (infos.size() - level > 1 && !complete(v, infos, level)) return;  // an entry it lacks faults where read
  std::vector<DVal*> slot(info.size(), nullptr);
  for (auto& [key, val] : v.entries()) {
    std::optional<size_t> at = info.position(key);
    if (!at)
      fault(w.what + " uses the key " + data_text(key) + ", which is not in the " + info.label + ".", w.line, w.source);
    slot[*at] = &val;
  }
  DVal list;
  list.kind = DVal::List;
  list.line = v.line;
  for (size_t k = 0; k < slot.size(); ++k) {
    if (!slot[k]) {
      DVal elem = info.is_range ? DVal() : (*info.elems)[k];
      if (info.is_range) elem.i = info.lo + static_cast<int64_t>(k);
      fault(w.what + " gives no entry for " + data_text(elem) + " of the " + info.label + ".", w.line, w.source);
    }
    list.items().push_back(std::move(*slot[k]));
  }
  v = std::move(list);
  for (DVal& x : v.items()) listify(st, x, infos, level + 1, w);
}

// Whether a map by keys has an entry for every element of every
// dimension from `level` on.
static bool complete(const DVal& v, std::vector<DimInfo>& infos, size_t level) {
  if (level == infos.size()) return true;
  DimInfo& info = infos[level];
  if (!info.known) return false;
  if (v.kind == DVal::List) {
    if (v.items().size() != info.size()) return false;
    for (const DVal& x : v.items())
      if (!complete(x, infos, level + 1)) return false;
    return true;
  }
  if (v.kind != DVal::Map || v.entries().size() != info.size()) return false;
  std::unordered_set<DVal, DValHash, DValEq> keys;
  for (const auto& [key, val] : v.entries())
    if (!info.contains(key) || !keys.insert(key).second || !complete(val, infos, level + 1)) return false;
  return true;
}

void key_by_tuples(State& st, DVal& v, const std::vector<Dim>& dims, std::vector<DimInfo>& infos, size_t level) {
  if (level == dims.size()) return;
  if (v.kind == DVal::Map) {
    for (auto& entry : v.entries()) key_by_tuples(st, entry.second, dims, infos, level + 1);
    return;
  }
  if (v.kind != DVal::List) return;
  for (DVal& x : v.items()) key_by_tuples(st, x, dims, infos, level + 1);
  const DimInfo& info = infos[level];
  if (dims[level].kind != DK::NamedSet || !info.known || !find(st, dims[level].name)->tuple_elem) return;
  DVal keyed;
  keyed.kind = DVal::Map;
  keyed.line = v.line;
  for (size_t k = 0; k < v.items().size() && k < info.elems->size(); ++k)
    keyed.entries().emplace_back((*info.elems)[k], std::move(v.items()[k]));
  v = std::move(keyed);
}

void strip_collection_fields(State& st) {
  if (st.collection_types.empty()) return;
  auto strip_all = [&](Decl& d) {
    std::vector<DVal*> values;
    if (d.init == Init::Value) values.push_back(&d.value);
    if (auto it = st.data_by_name.find(d.name); it != st.data_by_name.end()) values.push_back(&it->second->value);
    for (DataEntry& e : st.inline_tuple_arrays)
      if (e.name == d.name) values.push_back(&e.value);
    bool tuples = !builtin_type(d.elem_type) && holds_collections(st, d.elem_type);
    auto leaf = [&](DVal& v) {
      if (!tuples) return;
      if (d.syntax == Decl::Set) strip_set(st, v, d);
      else if (v.kind == DVal::Tuple) strip_tuple(st, v, d.elem_type);
    };
    for (DVal* v : values) strip_keys(st, *v, d.dims, 0, leaf);
  };
  for (Decl& d : st.model.decls)
    if (d.syntax == Decl::Set || d.syntax == Decl::Param) strip_all(d);
  for (Decl& d : st.hidden_decls) strip_all(d);
  for (Decl& d : st.model.decls)
    if (d.syntax == Decl::TupleType && holds_collections(st, d.name))
      d.fields.erase(std::remove_if(d.fields.begin(), d.fields.end(), collection), d.fields.end());
}

static void strip_tuple(State& st, DVal& v, const std::string& type) {
  const std::vector<TupleField>& fields = find(st, type)->decl->fields;
  std::vector<DVal> kept;
  for (size_t k = 0; k < fields.size() && k < v.items().size(); ++k)
    if (!collection(fields[k])) kept.push_back(std::move(v.items()[k]));
  v.items() = std::move(kept);
}

static void strip_set(State& st, DVal& set, const Decl& d) {
  std::unordered_map<DVal, const DVal*, DValHash, DValEq> seen;
  std::vector<DVal> whole = set.items();
  for (size_t k = 0; k < set.items().size(); ++k) {
    strip_tuple(st, set.items()[k], d.elem_type);
    auto [it, fresh] = seen.emplace(set.items()[k], &whole[k]);
    if (!fresh)
      fault("The set " + q(d.name) + " has two elements that differ only in fields that hold arrays or sets: " +
                data_text(*it->second) + " and " + data_text(whole[k]) + "; tell them apart by a field of their own.",
            d.line);
  }
}

static void strip_keys(State& st, DVal& v, const std::vector<Dim>& dims, size_t level,
                       const std::function<void(DVal&)>& leaf) {
  if (level == dims.size()) {
    leaf(v);
    return;
  }
  const Dim& dim = dims[level];
  const Sym* set = dim.kind == DK::NamedSet ? find(st, dim.name) : nullptr;
  bool tuple_keys = set && !builtin_type(set->decl->elem_type) && holds_collections(st, set->decl->elem_type);
  if (v.kind == DVal::Map) {
    for (auto& [key, val] : v.entries()) {
      if (tuple_keys && key.kind == DVal::Tuple) strip_tuple(st, key, set->decl->elem_type);
      strip_keys(st, val, dims, level + 1, leaf);
    }
  } else if (v.kind == DVal::List) {
    for (DVal& x : v.items()) strip_keys(st, x, dims, level + 1, leaf);
  }
}

// m in j.machines, j in A[i] inter B[s]: a set that depends on indices in
// scope becomes an array of sets over those indices' sets or ranges (the
// outermost first), computed now, and the iterator runs over its entry for
// the indices. Each index must run over a declared set or range, or a
// range of constants. False when it depends on none.
static bool index_set_table(State& st, RangeSpec& r) {
  std::vector<std::string> used;
  std::function<void(const ExprP&)> walk = [&](const ExprP& x) {
    if (!x) return;
    if (x->kind == EK::Name && in_scope(st, x->text)) {
      const Ty* t = scope_type(st, x->text);
      used.push_back(t->alias ? t->alias->kids[0]->text : x->text);
    }
    for (const ExprP& k : x->kids) walk(k);
    walk(x->filter());
    for (const Iter& it : x->iters()) {
      walk(it.range.start);
      walk(it.range.end);
      for (const ExprP& k : it.range.indices) walk(k);
    }
  };
  walk(r.start);
  if (used.empty()) return false;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  // The indices in the order of the scope, outermost first.
  std::vector<size_t> roots;
  for (size_t k = 0; k < st.scope.size(); ++k) {
    const auto& [name, ty] = st.scope[k];
    if (std::binary_search(used.begin(), used.end(), name) && scope_type(st, name) == &ty) roots.push_back(k);
  }
  Evaluator ev(st.names);
  std::vector<Typed> domains;
  size_t cells = 1;
  for (size_t k : roots) {
    const auto& [name, ty] = st.scope[k];
    const Iter* it = ty.iter;
    bool over_data = it && (it->range.kind == RK::Named || it->range.kind == RK::Specifier);
    std::optional<Typed> elems;
    if (over_data) try {
        elems = ev.domain(it->range);
      } catch (const NotKnownNow&) {
      } catch (const ReadsDecision&) {
      }
    if (!elems)
      fault("The set after 'in' depends on the index " + q(name) +
                ", which does not run over a declared set or range or a range of constants; a set after 'in' can "
                "depend only on indices that do.",
            r.line);
    cells *= std::max<size_t>(1, elems->v.items().size());
    if (cells > kMaxSetTableCells)
      fault("The set after 'in' depends on indices whose sets have more than " + std::to_string(kMaxSetTableCells) +
                " bindings together; compute it in an array of sets declared in the model.",
            r.line);
    domains.push_back(std::move(*elems));
  }
  std::string type;
  std::function<DVal(size_t)> fill = [&](size_t level) -> DVal {
    if (level == roots.size()) {
      Typed set = ev.eval(r.start);
      if (!set.set) fault("An index runs over a set or a range, not " + data_text(set.v) + ".", r.line);
      if (type.empty()) type = set.type;
      return std::move(set.v);
    }
    DVal out;
    out.kind = DVal::Map;
    const auto& [name, ty] = st.scope[roots[level]];
    for (const DVal& x : domains[level].v.items()) {
      poll_interrupt();
      size_t bound = bind_loop_value(st, ev, name, ty, x);
      DVal entry = fill(level + 1);
      ev.unbind(bound);
      out.entries().emplace_back(x, std::move(entry));
    }
    return out;
  };
  DVal table;
  try {
    table = fill(0);
  } catch (const ReadsDecision& d) {
    fault("The set after 'in' reads the decision variable " + q(d.name) + "; it must be data.", r.line);
  } catch (const NotKnownNow& n) {
    fault("The set after 'in' reads " + q(n.name) + ", which has no value when the model is compiled.", r.line);
  }
  // Over two or more indices: nested lists in the order of the elements,
  // as an array of sets declared over them reaches the back ends.
  std::function<void(DVal&, size_t)> listed = [&](DVal& v, size_t level) {
    if (level == roots.size()) return;
    DVal list;
    list.kind = DVal::List;
    for (auto& entry : v.entries()) {
      listed(entry.second, level + 1);
      list.items().push_back(std::move(entry.second));
    }
    v = std::move(list);
  };
  if (roots.size() > 1) listed(table, 0);
  Decl& d = hidden_set(st, r);
  d.elem_type = type.empty() ? "int" : type;
  std::vector<ExprP> refs;
  for (size_t k : roots) {
    const std::string& name = st.scope[k].first;
    const RangeSpec& over = st.scope[k].second.iter->range;
    Dim dim;
    dim.name = over.name;
    dim.line = r.line;
    if (over.kind == RK::Specifier) {
      dim.kind = DK::RangeIndex;
      dim.start = clone(over.start);
      dim.end = clone(over.end);
    } else {
      dim.kind = over.names_range ? DK::NamedRange : DK::NamedSet;
      if (over.names_range && find(st, over.name)->decl->start) {
        dim.start = clone(find(st, over.name)->decl->start);
        dim.end = clone(find(st, over.name)->decl->end);
      }
    }
    d.dims.push_back(std::move(dim));
    auto ref = make_expr();
    ref->kind = EK::Name;
    ref->text = name;
    ref->line = r.line;
    ref->pos = r.pos;
    refs.push_back(std::move(ref));
  }
  keep_computed_table(st, d, std::move(table), Sym::SetArray).tuple_elem = !builtin_type(d.elem_type);
  r.kind = RK::IndexedSet;
  r.name = d.name;
  r.indices = std::move(refs);
  r.start.reset();
  return true;
}

// A table computed when the model is compiled: kept as the data of its
// hidden declaration `d`, and known by that name from here on.
static Sym& keep_computed_table(State& st, Decl& d, DVal table, Sym::Cat cat) {
  assign_kind(d);
  DataEntry entry;
  entry.name = d.name;
  entry.line = d.line;
  entry.value = std::move(table);
  st.inline_tuple_arrays.push_back(std::move(entry));
  Sym sym;
  sym.decl = &d;
  sym.cat = cat;
  sym.value = &st.inline_tuple_arrays.back().value;
  return st.syms.emplace(d.name, std::move(sym)).first->second;
}

void name_computed_set(State& st, RangeSpec& r) {
  if (index_set_table(st, r)) return;
  Typed set = evaluate_now(st, r.start, "The set after 'in'", r.line);
  if (!set.set) fault("An index runs over a set or a range, not " + data_text(set.v) + ".", r.line);
  Decl& d = hidden_set(st, r);
  d.value = std::move(set.v);
  d.elem_type = set.type.empty() ? "int" : set.type;
  if (d.value.items().empty() && set.type.empty()) d.elem_type = "int";
  if (!builtin_type(d.elem_type) && !fields(st, d.elem_type))
    fault("The set after 'in' holds tuples written out in place; declare it with its tuple type first.", r.line);
  assign_kind(d);
  Sym sym;
  sym.decl = &d;
  sym.cat = Sym::Set;
  sym.tuple_elem = !builtin_type(d.elem_type);
  Where w{"The set after 'in'", r.line, Source::Model};
  check_set(st, d.value, d, w);
  sym.value = &d.value;
  st.syms.emplace(d.name, std::move(sym));
  r.kind = RK::Named;
  r.name = d.name;
  r.start.reset();
}

ExprP powerset_domain(State& st, Iter& it) {
  RangeSpec& r = it.range;
  Typed set = evaluate_now(st, r.start->kids[0], "The set of 'powerset'", r.line);
  if (!set.set) fault("'powerset' takes a set, not " + data_text(set.v) + ".", r.line);
  const std::vector<DVal>& elems = set.v.items();
  if (elems.size() > kMaxPowersetElements) fault(powerset_too_large(elems.size()), r.line);
  size_t count = size_t{1} << elems.size();
  auto number_at = [&](int64_t v) {
    DVal n;
    n.i = v;
    return constant_node(n, *r.start);
  };
  // The subsets are numbered 0 .. 2^n - 1, subset k holding the elements
  // whose bits are set in k, in the order of the set.
  Decl& range = hidden_decl(st, r, Decl::Range, "subsets");
  range.start = number_at(0);
  range.end = number_at(static_cast<int64_t>(count) - 1);
  assign_kind(range);
  DVal& bounds = st.empty_sets.emplace_back();
  bounds.kind = DVal::Range;
  bounds.items() = {range.start->number(), range.end->number()};
  Sym range_sym;
  range_sym.decl = &range;
  range_sym.cat = Sym::Range;
  range_sym.value = &bounds;
  st.syms.emplace(range.name, std::move(range_sym));

  DVal table;
  table.kind = DVal::Map;
  for (size_t k = 0; k < count; ++k) {
    poll_interrupt();
    DVal subset;
    subset.kind = DVal::Set;
    for (size_t b = 0; b < elems.size(); ++b)
      if (k >> b & 1) subset.items().push_back(elems[b]);
    DVal key;
    key.kind = DVal::Int;
    key.i = static_cast<int64_t>(k);
    table.entries().emplace_back(std::move(key), std::move(subset));
  }
  Decl& d = hidden_set(st, r);
  d.elem_type = set.type.empty() ? "int" : set.type;
  Dim dim;
  dim.name = range.name;
  dim.line = r.line;
  dim.kind = DK::NamedRange;
  dim.start = clone(range.start);
  dim.end = clone(range.end);
  d.dims.push_back(std::move(dim));
  keep_computed_table(st, d, std::move(table), Sym::SetArray).tuple_elem = !builtin_type(d.elem_type);

  // The index runs over the numbers; its name stands for the subset.
  std::string number_name = fresh_name(st, it.name);
  ExprP subset = node_at(EK::Indexed, d.name, r.line, r.pos, {node_at(EK::Name, number_name, r.line, r.pos)});
  subset->height = 2;
  it.name = number_name;
  r.kind = RK::Named;
  r.name = range.name;
  r.names_range = true;
  r.start.reset();
  return subset;
}

// The enclosing loops a table of `e`'s values runs over: those whose index
// `e` reads (a pattern name stands for its element's index), by place in
// the scope, outermost first; `dependent` where one runs over a set that
// depends on other indices. None where an index `e` reads is not a loop's.
struct TableRoots {
  std::vector<size_t> roots;
  bool dependent = false;
};

static std::optional<TableRoots> table_roots(State& st, const ExprP& e) {
  std::vector<std::string> used;
  std::function<void(const ExprP&)> walk = [&](const ExprP& x) {
    if (!x) return;
    if (x->kind == EK::Name && in_scope(st, x->text)) used.push_back(x->text);
    for (const ExprP& k : x->kids) walk(k);
    walk(x->filter());
    for (const Iter& it : x->iters()) {
      walk(it.range.start);
      walk(it.range.end);
      for (const ExprP& k : it.range.indices) walk(k);
      for (const std::string& p : it.pattern)
        if (!p.empty() && in_scope(st, p)) used.push_back(p);
      for (const ExprP& k : it.pattern_exprs) walk(k);
    }
  };
  walk(e);
  TableRoots out;
  // Over an index whose set depends on other indices (i in Span[s],
  // j in 1..n[i]), the table runs over every binding of the loops up to it,
  // keyed by the values its indices take there.
  for (size_t k = 0; k < st.scope.size(); ++k) {
    const auto& [name, ty] = st.scope[k];
    bool needed = false;
    for (const std::string& u : used) {
      const Ty* t = scope_type(st, u);
      std::string root = t->alias ? t->alias->kids[0]->text.str() : u;
      needed = needed || (root == name && scope_type(st, name) == &ty);
    }
    if (!needed) continue;
    if (!ty.iter) return std::nullopt;
    if (!(ty.iter->range.kind == RK::Named || ty.iter->range.kind == RK::Specifier)) out.dependent = true;
    out.roots.push_back(k);
  }
  return out;
}

// The values of `e` at every binding of its roots' loops, a map per level
// keyed by the values of that level's index, and the type they share ("?"
// where they share none).
struct TableFill {
  State& st;
  const ExprP& e;
  const std::vector<size_t>& roots;
  Evaluator ev;
  std::string type;
  DVal table;
  // The independent case: the values each root runs over.
  std::vector<std::vector<DVal>> elems;
  // The dependent case: every loop up to the innermost root is bound in
  // turn; `seen` holds the values each root takes, in the order met, and
  // `at` the one each takes now.
  std::vector<std::vector<DVal>> seen;
  std::vector<std::unordered_set<DVal, DValHash, DValEq>> seen_set;
  std::vector<std::string> seen_types;
  std::vector<const DVal*> at;
  // Where each key stands in the entries of its level's map (found by the
  // address of those entries, which stays as the maps around them grow), so
  // that a table of many keys is built in time linear in them.
  static_assert(std::is_nothrow_move_constructible_v<DVal>, "maps must keep their entries' address as they grow");
  using Positions = std::unordered_map<DVal, size_t, DValHash, DValEq>;
  std::unordered_map<const void*, Positions> positions;

  TableFill(State& s, const ExprP& expr, const std::vector<size_t>& r)
      : st(s), e(expr), roots(r), ev(s.names), seen(r.size()), seen_set(r.size()), seen_types(r.size()), at(r.size()) {
    table.kind = DVal::Map;
  }

  // The value of `e` at the bindings in force, its type met; Pending where
  // it has none there.
  DVal leaf() {
    DVal out;
    try {
      out = ev.eval(e).v;
    } catch (const SemanticFault&) {
      out.kind = DVal::Pending;  // no value here
      return out;
    }
    std::string t = out.kind == DVal::Int    ? "int"
                    : out.is_number()        ? "float"
                    : out.kind == DVal::Str  ? "string"
                    : out.kind == DVal::Bool ? "boolean"
                                             : "?";
    if (out.kind == DVal::Bool) {
      // kept as 0 and 1, and read back as 'entry == 1'
      bool b = out.b;
      out.kind = DVal::Int;
      out.i = b ? 1 : 0;
    }
    type = type.empty() || type == t ? t
           : (type != "string" && t != "string" && t != "?" && type != "?" && type != "boolean" && t != "boolean")
               ? "float"
               : "?";
    return out;
  }

  DVal fill(size_t level) {
    if (level == roots.size()) return leaf();
    DVal out;
    out.kind = DVal::Map;
    const auto& [name, ty] = st.scope[roots[level]];
    for (const DVal& x : elems[level]) {
      poll_interrupt();
      size_t bound = bind_loop_value(st, ev, name, ty, x);
      DVal v = fill(level + 1);
      ev.unbind(bound);
      if (v.kind != DVal::Pending) out.entries().emplace_back(x, std::move(v));
    }
    return out;
  }

  // The value at the bindings in force, under the keys its roots take.
  void keep_leaf() {
    DVal v = leaf();
    if (v.kind == DVal::Pending) return;
    DVal* m = &table;
    for (size_t level = 0; level < roots.size(); ++level) {
      auto& entries = m->entries();
      auto [pos, fresh] = positions[&entries].try_emplace(*at[level], entries.size());
      if (fresh) {
        DVal next;
        next.kind = DVal::Map;
        entries.emplace_back(*at[level], level + 1 == roots.size() ? std::move(v) : std::move(next));
      } else if (level + 1 == roots.size()) {
        return;  // met before, under other loops
      }
      m = &entries[pos->second].second;
    }
  }

  void walk_bindings(size_t k) {
    if (k > roots.back()) return keep_leaf();
    const auto& [name, ty] = st.scope[k];
    if (!ty.iter) return walk_bindings(k + 1);
    Typed dom = ev.domain(ty.iter->range);
    auto root = std::find(roots.begin(), roots.end(), k);
    for (const DVal& x : dom.v.items()) {
      poll_interrupt();
      if (root != roots.end()) {
        size_t level = size_t(root - roots.begin());
        at[level] = &x;
        if (seen_set[level].insert(x).second) seen[level].push_back(x);
        seen_types[level] = ty.k == Ty::Tuple ? ty.tuple : dom.type.empty() ? "int" : dom.type;
      }
      size_t bound = bind_loop_value(st, ev, name, ty, x);
      walk_bindings(k + 1);
      ev.unbind(bound);
    }
  }
};

// The hidden parameter that holds the table, over one dimension per root:
// the root's own set or range, or (dependent, over a set of its own) the
// values it took.
static Decl& declare_table(State& st, const ExprP& e, const TableRoots& tr, TableFill& fill) {
  Decl& d = st.hidden_decls.emplace_back();
  d.syntax = Decl::Param;
  d.name = fresh_name(st, e->kind == EK::Call ? e->text : e->kind == EK::Binop && e->text == "in" ? "member" : "value");
  d.line = e->line;
  d.pos = e->pos;
  d.elem_type = fill.type == "boolean" ? "int" : fill.type;
  d.init = Init::Ellipsis;
  for (size_t level = 0; level < tr.roots.size(); ++level) {
    const RangeSpec& r = st.scope[tr.roots[level]].second.iter->range;
    Dim dim;
    dim.name = r.name;
    dim.line = e->line;
    if (tr.dependent && r.kind != RK::Named) {
      // the values the index takes, as a set of their own
      RangeSpec where = r;
      where.line = e->line;
      where.pos = e->pos;
      Decl& values = hidden_set(st, where);
      values.elem_type = fill.seen_types[level].empty() ? "int" : fill.seen_types[level];
      values.value.kind = DVal::Set;
      values.value.items() = fill.seen[level];
      assign_kind(values);
      Sym sym;
      sym.decl = &values;
      sym.cat = Sym::Set;
      sym.tuple_elem = !builtin_type(values.elem_type);
      sym.value = &values.value;
      st.syms.emplace(values.name, std::move(sym));
      dim.name = values.name;
      dim.kind = DK::NamedSet;
      d.dims.push_back(std::move(dim));
      continue;
    }
    dim.kind = r.kind == RK::Specifier ? DK::RangeIndex : r.names_range ? DK::NamedRange : DK::NamedSet;
    if (r.kind == RK::Specifier) {
      dim.start = clone(r.start);
      dim.end = clone(r.end);
    } else if (r.names_range && find(st, r.name)->decl->start) {
      dim.start = clone(find(st, r.name)->decl->start);
      dim.end = clone(find(st, r.name)->decl->end);
    }
    d.dims.push_back(std::move(dim));
  }
  keep_computed_table(st, d, std::move(fill.table), Sym::Param);
  return d;
}

// `table[roots...]` at the place of `e` (`table[roots...] == 1` for truths).
static ExprP table_reference(State& st, const ExprP& e, const std::string& table, const std::vector<size_t>& roots,
                             bool truth) {
  auto ref = make_expr();
  ref->kind = EK::Indexed;
  ref->text = table;
  ref->line = e->line;
  ref->pos = e->pos;
  for (size_t k : roots) {
    auto n = make_expr();
    n->kind = EK::Name;
    n->text = st.scope[k].first;
    n->line = e->line;
    n->pos = e->pos;
    ref->kids.push_back(n);
  }
  ref->height = 2;
  if (!truth) return ref;
  auto one = make_expr();
  one->kind = EK::Number;
  one->num_kind = DVal::Int;
  one->num.i = 1;
  one->line = e->line;
  one->pos = e->pos;
  auto eq = make_expr();
  eq->kind = EK::Binop;
  eq->text = "==";
  eq->line = e->line;
  eq->pos = e->pos;
  eq->kids = {ref, one};
  eq->height = 3;
  return eq;
}

ExprP table_of_values(State& st, const ExprP& e) {
  std::optional<TableRoots> tr = table_roots(st, e);
  if (!tr || tr->roots.empty()) return nullptr;
  TableFill values(st, e, tr->roots);
  if (!tr->dependent) {
    try {
      for (size_t k : tr->roots) values.elems.push_back(values.ev.domain(st.scope[k].second.iter->range).v.items());
    } catch (const NotKnownNow&) {
      tr->dependent = true;
    }
  }
  try {
    if (tr->dependent) values.walk_bindings(0);
    else values.table = values.fill(0);
  } catch (const ReadsDecision&) {
    return nullptr;
  } catch (const NotKnownNow&) {
    return nullptr;
  }
  if (values.type.empty() || values.type == "?") return nullptr;
  const bool truth = values.type == "boolean";
  const Decl& d = declare_table(st, e, *tr, values);
  return table_reference(st, e, d.name, tr->roots, truth);
}

}  // namespace tarvo::opl::sem
