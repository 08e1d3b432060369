// The data checked against the declarations: the names the data file gives,
// shapes, element types, sizes, keys, 'with' fields and missing entries, for
// the values of ranges, sets and parameters.
#include "opl/semantics/data_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data_words.hpp"
#include "common/solver_numbers.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/folding.hpp"
#include "opl/semantics/names.hpp"
#include "opl/semantics/reshape.hpp"
#include "opl/semantics/scripts.hpp"

namespace tarvo::opl::sem {

// Gives each range, set and parameter a value that has been checked against its declaration, and
// hangs it on the symbol as s.value for later declarations to read. index_data runs first,
// matching data entries to declarations by name; the declare functions then take them one by one,
// in the order of the model, since dimensions, keys and bounds are looked up in the values of
// earlier symbols. A value comes from the declaration itself or, through data_entry, from the data
// file. The checks walk down arrays, sets and tuples to single elements and rewrite them in place
// into the declared form. A fault ends the work at the first thing that does not fit.
static bool takes_data(const Decl& d);
static void check_keys(State& st, const DVal& set, const std::string& type, const Where& w);
static void check_tuple(State& st, DVal& v, const std::string& type, const Where& w, int depth);
static void check_collection_field(State& st, DVal& v, const std::string& type, const TupleField& f, const Where& w);
static DVal tuple_by_key(State& st, const DVal& given, const std::string& type, const std::vector<TupleField>& fields,
                         const Where& w);
static void order_fields(DVal& v, const std::string& type, const std::vector<TupleField>& fields, const Where& w);
static void check_key(const DVal& key, DimInfo& info, const Where& w, int line);

// Needs st.all_decls filled, and fills st.data_by_name, which data_entry looks values up in. The
// map holds pointers into the data's assignments, so that list must not grow or be reordered while
// declarations are still being handled.
void index_data(State& st) {
  for (DataEntry& e : st.data.assignments) {
    // emplace leaves the first entry in place when the name is already there, which is why the
    // fault can give both lines.
    auto [it, fresh] = st.data_by_name.emplace(e.name, &e);
    if (!fresh)
      fault("The data file gives " + q(e.name) + " twice (lines " + std::to_string(it->second->line) + " and " +
                std::to_string(e.line) + ").",
            e.line, Source::Data);
    auto d = st.all_decls.find(e.name);
    if (d == st.all_decls.end())
      fault("The data file gives " + q(e.name) + ", which the model does not declare.", e.line, Source::Data);
    const Decl& decl = *d->second;
    if (!takes_data(decl)) {
      std::string why;
      if (decl.syntax == Decl::Dvar) why = "is a decision variable";
      else if (decl.syntax == Decl::Dexpr) why = "is a decision expression";
      else if (decl.syntax == Decl::TupleType) why = "is a tuple type";
      else why = "already has its value in the model (line " + std::to_string(decl.line) + ")";
      fault("The data file gives " + q(e.name) + ", but " + q(e.name) + " " + why + ".", e.line, Source::Data);
    }
  }
}

// Tells which declarations cannot do without a data entry; data_entry faults on these when there
// is none. The first test is by prefix, so longer kinds that start with "parameter_external" count
// too.
static bool needs_data(const Decl& d) {
  const std::string& k = d.kind;
  if (k.rfind("parameter_external", 0) == 0 || k == "typed_set_external" || k == "tuple_array_external" ||
      k == "range_declaration_external")
    return true;
  // These kinds demand data only when the model writes the ellipsis; declared without a value they
  // may go without.
  if (k == "set_of_tuples_external" || k == "set_of_tuples_array_external") return d.init == Init::Ellipsis;
  return false;
}

// Wider than needs_data: it also lets in declarations for which data is optional, such as a plain
// set. index_data refuses an entry for anything outside this group.
static bool takes_data(const Decl& d) {
  return needs_data(d) || d.kind == "set_declaration" || d.kind == "set_of_tuples_external" ||
         (d.kind == "set_of_tuples_array_external" && d.init != Init::Value);
}

// Leaves s.value as a Range value with two items, the lower and the upper end, whichever place the
// bounds come from. Readers such as dim_infos and check_with rely on that layout.
void declare_range(State& st, Decl& d, Sym& s) {
  if (d.init == Init::Value) {
    check_range_bound(st, d.start, "the bounds of a range");
    check_range_bound(st, d.end, "the bounds of a range");
    std::optional<int64_t> lo = fold_int(st, d.start), hi = fold_int(st, d.end);
    // When a bound cannot be folded to an integer, s.value is not set here, and dimensions over
    // the range may stay unknown.
    if (lo && hi) {
      // st.empty_sets owns the value and the symbol keeps a pointer to it, so elements of that
      // container must keep their address as more are added.
      DVal& r = st.empty_sets.emplace_back();
      r.kind = DVal::Range;
      for (int64_t b : {*lo, *hi}) {
        DVal x;
        x.kind = DVal::Int;
        x.i = b;
        r.items().push_back(x);
      }
      s.value = &r;
    }
    return;
  }
  DataEntry* e = data_entry(st, d);
  if (!e) return;
  if (e->value.kind != DVal::Range)
    fault("Data for " + q(d.name) + " must be a range such as 1..10, not " + data_text(e->value) + ".", e->line,
          Source::Data);
  for (const DVal& b : e->value.items())
    if (b.kind != DVal::Int) fault("The bounds of the range " + q(d.name) + " are too large.", e->line, Source::Data);
  s.value = &e->value;
  // The bounds read from data are turned into number expressions carrying the declaration's
  // position, and the kind becomes the inline one. For data 1..10 the declaration then looks as if
  // the model itself had said 1..10.
  auto bound = [&](const DVal& b) {
    auto n = make_expr();
    n->kind = EK::Number;
    n->set_number(b);
    n->line = d.line;
    n->pos = d.pos;
    return n;
  };
  d.start = bound(e->value.items()[0]);
  d.end = bound(e->value.items()[1]);
  d.kind = "range_declaration_inline";
}

// Returns null only for a declaration that may go without data; callers then choose a default or
// leave the symbol without a value. Where data is required, the fault tells a missing data file
// from a missing entry.
DataEntry* data_entry(State& st, const Decl& d) {
  auto it = st.data_by_name.find(d.name);
  if (it != st.data_by_name.end()) return it->second;
  if (needs_data(d)) {
    if (!st.have_data)
      fault(q(d.name) + " takes its value from the data file (line " + std::to_string(d.line) +
                "), but no data file was given.",
            d.line);
    fault("The data file gives no value for " + q(d.name) + " (declared at line " + std::to_string(d.line) + ").",
          d.line);
  }
  return nullptr;
}

// Arrays of sets are handed to set_array once their dimensions are resolved; the rest of the
// function deals with the value given in the model, the data entry, or neither.
void declare_set(State& st, Decl& d, Sym& s) {
  if (s.tuple_elem) require_tuple_type(st, d.elem_type, d.line, q(d.name));
  if (d.elem_type == "int+" || d.elem_type == "float+")
    fault("Sets hold int, float, string or tuple elements; " + q(d.name) + " cannot hold " + d.elem_type + ".", d.line);
  if (!d.dims.empty()) {
    resolve_dims(st, d);
    set_array(st, d, s);
    return;
  }
  start_set_for_script(st, d);
  if (d.init == Init::Value) {
    Where w{"The value of " + q(d.name), d.line, Source::Model};
    fold_value(st, d.value, w);
    check_set(st, d.value, d, w);
    s.value = &d.value;
    return;
  }
  DataEntry* e = data_entry(st, d);
  if (!e) {
    // With no data entry these kinds are empty sets, not unknown ones: s.value is set, so later
    // reads find zero elements.
    if (d.kind == "set_declaration" || d.kind == "set_of_tuples_external") {
      st.empty_sets.emplace_back();
      st.empty_sets.back().kind = DVal::Set;
      s.value = &st.empty_sets.back();
    }
    return;
  }
  Where w{"Data for " + q(d.name), e->line, Source::Data};
  if (d.dims.empty()) {
    check_set(st, e->value, d, w);
  } else {
    std::vector<DimInfo> infos = dim_infos(st, d.dims);
    check_indexed(st, e->value, infos, 0, w, [&](DVal& v) { check_set(st, v, d, w); });
  }
  s.value = &e->value;
}

// Checks and converts the elements, drops repeats and then compares key fields. From d it reads
// only elem_type, which lets check_collection_field pass a bare Decl.
void check_set(State& st, DVal& v, const Decl& d, const Where& w) {
  if (v.kind != DVal::Set)
    fault(w.what + " must be a set written { ... }, not " + data_text(v) + ".", w.line, w.source);
  // OPL sets are sets: an element listed again counts once, with a notice.
  // (The elements stay where they are while this looks at them.)
  std::unordered_set<const DVal*, DValPtrHash, DValPtrEq> seen;
  // The set holds pointers into v.items(), so nothing may be moved or removed during the first
  // pass. Counting the repeats there means a set without any is neither copied nor rebuilt.
  seen.reserve(v.items().size());
  std::vector<DVal> kept;
  size_t repeats = 0;
  std::string first_repeat;
  int first_line = 0;
  for (DVal& x : v.items()) {
    poll_interrupt();
    // Conversion has to come before the comparison: in a float set, 1 and 1.0 are both turned into
    // the float 1, and the second is then found as a repeat.
    check_elem(st, x, d.elem_type, w);
    if (seen.insert(&x).second) continue;
    if (repeats++ == 0) {
      first_repeat = data_text(x);
      first_line = x.line ? x.line : w.line;
    }
  }
  if (repeats) {
    // Keeps the first of equal elements and the order of the rest: {"a", "b", "a"} becomes {"a",
    // "b"}. This set stores copies because the elements themselves are being moved out.
    std::unordered_set<DVal, DValHash, DValEq> once;
    for (DVal& x : v.items())
      if (once.insert(x).second) kept.push_back(std::move(x));
    v.items() = std::move(kept);
    std::string where =
        "line " + std::to_string(first_line) + (w.source == Source::Data ? " of the data" : " of the model");
    st.model.notices.emplace_back(
        first_line, w.what + " lists " +
                        (repeats == 1 ? "the element " + first_repeat + " again (" + where + ")"
                                      : std::to_string(repeats) + " elements again (the first, " + first_repeat +
                                            ", at " + where + ")") +
                        ": a set holds each element once, so each counts once.");
  }
  // Comes after the repeats are gone, since a tuple listed twice shares its key with itself and
  // would be refused here instead of noted.
  check_keys(st, v, d.elem_type, w);
}

// Key fields name a tuple within its set: two elements may not share them.
static void check_keys(State& st, const DVal& set, const std::string& type, const Where& w) {
  const Sym* t = builtin_type(type) ? nullptr : find(st, type);
  if (!t) return;
  const std::vector<TupleField>& fields = t->decl->fields;
  std::string names;
  size_t count = 0;
  for (const TupleField& f : fields)
    if (f.key) names += (count++ ? ", " : "") + q(f.name);
  if (!count) return;
  // Maps the key fields of a tuple, packed as a tuple of their own, to the element that first used
  // them. With the first field as key, <"a", 1> and <"a", 2> both give <"a"> and the second one
  // faults.
  std::unordered_map<DVal, const DVal*, DValHash, DValEq> owner;
  for (const DVal& x : set.items()) {
    DVal key;
    key.kind = DVal::Tuple;
    for (size_t k = 0; k < fields.size(); ++k)
      if (fields[k].key) key.items().push_back(x.items()[k]);
    auto [it, fresh] = owner.emplace(std::move(key), &x);
    if (!fresh)
      fault(w.what + " has two elements with the same key field" + (count == 1 ? " " : "s ") + names + " (tuple type " +
                q(type) + "): " + data_text(*it->second) + " and " + data_text(x) + ".",
            x.line ? x.line : w.line, w.source);
  }
}

// An array by keys whose comprehension filters, [ i : [ j : 1 ] | i, j in S : i < j ].
static bool filtered_keys(const ExprP& e) {
  // Looks through nested maps, as the filter may sit on an inner level: kids[1] is followed until
  // a filter or something other than a map comprehension turns up.
  if (!e || e->kind != EK::Comprehension || e->text != "map") return false;
  return e->filter() || (e->kids.size() > 1 && filtered_keys(e->kids[1]));
}

// The entries the filter of such an array leaves out hold 0, OPL's default.
static void zeros_left_out(DVal& v, std::vector<DimInfo>& infos, size_t level, const std::string& type) {
  // Works one dimension at a time and stops at the leaves, at a value that is not a map, or at a
  // dimension whose elements are not known.
  if (level == infos.size() || v.kind != DVal::Map || !infos[level].known) return;
  if (type != "int" && type != "int+" && type != "float" && type != "float+") return;
  DimInfo& info = infos[level];
  std::unordered_set<DVal, DValHash, DValEq> keys;
  for (const auto& entry : v.entries()) {
    // Returning here leaves the map as it was, so the faulty or combined key is still there for
    // the later steps to judge.
    if (!info.contains(entry.first)) return;  // a key of all the indices at once, or a fault listify names
    keys.insert(entry.first);
  }
  // Walks the dimension's own elements and adds those without an entry. For a range 1..3, k = 2
  // gives the key 3.
  for (size_t k = 0; k < info.size(); ++k) {
    DVal elem = info.is_range ? DVal() : (*info.elems)[k];
    if (info.is_range) elem.i = info.lo + static_cast<int64_t>(k);
    if (keys.count(elem)) continue;
    DVal entry;
    entry.line = v.line;
    // Above the last level the added entry is an empty map, which the recursion below fills. With
    // S = {1, 2, 3} and i < j, no pair starts with 3, so 3 gets a map that then receives 0 for 1,
    // 2 and 3.
    if (level + 1 < infos.size()) {
      entry.kind = DVal::Map;
    } else if (type[0] == 'f') {
      entry.kind = DVal::Float;
      entry.f = 0;
    }
    v.entries().emplace_back(std::move(elem), std::move(entry));
  }
  // Has to run after the missing keys are added, so that the new empty maps are filled as well as
  // those already there.
  for (auto& entry : v.entries()) zeros_left_out(entry.second, infos, level + 1, type);
}

// Settles the value in steps that depend on their order: resolve dimensions, fold or fetch, fill
// in zeros, check, then publish through s.value.
void declare_param(State& st, Decl& d, Sym& s) {
  if (s.tuple_elem) require_tuple_type(st, d.elem_type, d.line, q(d.name));
  // A parameter taken over for an execute block skips the checks below; its symbol points straight
  // at d.value, where the values are kept.
  if (start_for_script(st, d)) {
    s.value = &d.value;
    return;
  }
  resolve_dims(st, d);
  bool generic = false;
  for (const Dim& dim : d.dims) generic = generic || !dim.iterator.empty();
  DVal* v = nullptr;
  Where w{"", d.line, Source::Model};
  // Must be read before folding, while the value is still a pending expression; afterwards the
  // comprehension and its filter can no longer be seen.
  bool filtered = d.init == Init::Value && d.value.kind == DVal::Pending && filtered_keys(d.value.pending());
  if (d.init == Init::Value) {
    w.what = "The value of " + q(d.name);
    if (generic) generic_array(st, d, w);
    else fold_value(st, d.value, w);
    v = &d.value;
  } else {
    DataEntry* e = data_entry(st, d);
    if (!e) return;
    w = Where{"Data for " + q(d.name), e->line, Source::Data};
    v = &e->value;
  }
  auto leaf = [&](DVal& x) { check_elem(st, x, d.elem_type, w); };
  if (d.dims.empty()) {
    leaf(*v);
  } else {
    std::vector<DimInfo> infos = dim_infos(st, d.dims);
    // The zeros go in while the value is still keyed and before listify, for which an entry the
    // filter left out would otherwise be missing.
    if (filtered && s.cat == Sym::Param) zeros_left_out(*v, infos, 0, d.elem_type);
    if (d.init == Init::Value && s.cat == Sym::Param) listify(st, *v, infos, 0, w);
    check_indexed(st, *v, infos, 0, w, leaf);
    if (d.init != Init::Value && s.cat == Sym::Param) key_by_tuples(st, *v, d.dims, infos, 0);
  }
  s.value = v;
  // An inline tuple array is also passed on as a data entry. It is copied because s.value points
  // at d.value, and it waits in st until check_program appends it, after the declarations have
  // been handled.
  if (d.kind == "tuple_array") {
    DataEntry e;
    e.name = d.name;
    e.value = d.value;
    e.line = d.line;
    st.inline_tuple_arrays.push_back(std::move(e));
  }
}

// Besides checking, this changes the value to the declared type, so later comparisons see one
// form. The calls to bad() do not return: the code after them relies on the value having passed.
void check_elem(State& st, DVal& v, const std::string& type, const Where& w) {
  if (!builtin_type(type)) {
    check_tuple(st, v, type, w, 0);
    return;
  }
  auto bad = [&]() {
    fault(w.what + " must be " + declared_type_words(type) + ", not " + data_text(v) + ".", v.line ? v.line : w.line,
          w.source);
  };
  bool non_negative = type == "int+" || type == "float+";
  if (type == "int" || type == "int+") {
    if (!v.is_integer()) bad();
    // An integer too big for 64 bits is kept as text, so its sign is read from the first
    // character.
    if (non_negative && ((v.kind == DVal::Int && v.i < 0) || (v.kind == DVal::Big && v.s()[0] == '-'))) bad();
  } else if (type == "float" || type == "float+") {
    if (!v.is_number()) bad();
    // A whole number of 1e20 or more read as a float is infinite, as a float literal is.
    double f = read_as_solver_number(v.to_double());
    if (non_negative && f < 0) bad();
    v.kind = DVal::Float;
    v.f = f;
    v.clear_parts();
  } else if (type == "string") {
    if (v.kind != DVal::Str) bad();
  } else {  // boolean
    // 0 and 1 are accepted for a boolean and converted; 2 stays an integer and is refused by the
    // next test.
    if (v.kind == DVal::Int && (v.i == 0 || v.i == 1)) {
      v.b = v.i == 1;
      v.kind = DVal::Bool;
    }
    if (v.kind != DVal::Bool) bad();
  }
}

// Leaves v as a tuple with one item per declared field, in declared order, nested tuples written
// out whole. check_keys and check_with index into items() without a size test because of this.
static void check_tuple(State& st, DVal& v, const std::string& type, const Where& w, int depth) {
  const Sym* t = find(st, type);
  const std::vector<TupleField>& fields = t->decl->fields;
  // Named fields are put in order first, so that the test of kind and size below sees an ordinary
  // tuple.
  if (v.kind == DVal::Map && v.named) order_fields(v, type, fields, w);
  if (v.kind != DVal::Tuple || v.items().size() != fields.size())
    fault(w.what + " must be a tuple <...> of type " + q(type) + " with " + std::to_string(fields.size()) + " field" +
              (fields.size() == 1 ? "" : "s") + ", not " + data_text(v) + ".",
          v.line ? v.line : w.line, w.source);
  for (size_t k = 0; k < fields.size(); ++k) {
    // Tested before the built-in types, because a field holding a set of strings also has the type
    // "string" and would otherwise be checked as a single string.
    if (collection(fields[k])) {
      check_collection_field(st, v.items()[k], type, fields[k], w);
      continue;
    }
    if (builtin_type(fields[k].type)) {
      check_elem(st, v.items()[k], fields[k].type, w);
      continue;
    }
    DVal& f = v.items()[k];
    const std::vector<TupleField>& inner = find(st, fields[k].type)->decl->fields;
    // A tuple with as many items as the inner type has fields is read as the whole tuple, and
    // anything else unnamed as a key. For a type with fields name (key) and age, <"ann", 3> is
    // whole while "ann" is looked up.
    bool whole = (f.kind == DVal::Tuple && f.items().size() == inner.size()) || (f.kind == DVal::Map && f.named);
    if (!whole) f = tuple_by_key(st, f, fields[k].type, inner, w);
    check_tuple(st, f, fields[k].type, w, depth + 1);
  }
}

// A field that holds a set ({"m1", "m2"}) or an array ([1, 2] or
// #[r1: 1, r2: 2]# over its dimensions). An array ends keyed by the
// elements of its dimensions, which field reads look entries up by.
static void check_collection_field(State& st, DVal& v, const std::string& type, const TupleField& f, const Where& w) {
  // The field's name is added to the wording, so that faults and notices raised deeper down say
  // which field they mean.
  Where at{w.what + " (the field " + q(f.name) + " of " + q(type) + ")", v.line ? v.line : w.line, w.source};
  if (f.set) {
    Decl elems;
    elems.elem_type = f.type;
    check_set(st, v, elems, at);
    return;
  }
  std::vector<DimInfo> infos = dim_infos(st, f.dims);
  for (size_t k = 0; k < infos.size(); ++k)
    if (!infos[k].known)
      fault("The elements of the dimension '" + f.dims[k].name + "' of the field " + q(f.name) + " of " + q(type) +
                " are not known when the data is read.",
            at.line, w.source);
  // The shape is checked by position or key first; only then is each level keyed by elements,
  // which needs the sizes to match.
  check_indexed(st, v, infos, 0, at, [&](DVal& x) { check_elem(st, x, f.type, at); });
  std::function<void(DVal&, size_t)> key = [&](DVal& x, size_t level) {
    if (level == infos.size()) return;
    key_by_elements(x, infos[level]);
    for (auto& entry : x.entries()) key(entry.second, level + 1);
  };
  key(v, 0);
}

// A tuple field of tuple type given by the key of its tuple, as OPL data
// may write it (<"ann", "day"> for <<"ann", 3>, "day">): the element of a
// set of that type declared before with that key.
static DVal tuple_by_key(State& st, const DVal& given, const std::string& type, const std::vector<TupleField>& fields,
                         const Where& w) {
  int line = given.line ? given.line : w.line;
  // Positions of the key fields in declared order; the parts of the given key are matched to them
  // in that same order.
  std::vector<size_t> keys;
  for (size_t k = 0; k < fields.size(); ++k)
    if (fields[k].key) keys.push_back(k);
  if (keys.empty())
    fault(w.what + " gives " + data_text(given) + " for a field of type " + q(type) +
              ", which has no key fields to find its tuple by; write the whole tuple <...>.",
          line, w.source);
  std::vector<const DVal*> parts;
  // A key of one field may be written bare or as a tuple, "ann" or <"ann">; a key of several
  // fields has to be a tuple of that length.
  if (given.kind == DVal::Tuple && given.items().size() == keys.size()) {
    for (const DVal& x : given.items()) parts.push_back(&x);
  } else if (keys.size() == 1 && given.is_scalar()) {
    parts.push_back(&given);
  } else {
    fault(w.what + " gives " + data_text(given) + " for a field of type " + q(type) +
              ", which is neither a tuple <...> of its " + std::to_string(fields.size()) + " fields nor its key of " +
              std::to_string(keys.size()) + " field" + (keys.size() == 1 ? "" : "s") + ".",
          line, w.source);
  }
  const DVal* found = nullptr;
  for (const auto& [name, sym] : st.syms) {
    if (sym.cat != Sym::Set || sym.decl->elem_type != type || !sym.value) continue;
    for (const DVal& e : sym.value->items()) {
      if (e.kind != DVal::Tuple || e.items().size() != fields.size()) continue;
      bool match = true;
      for (size_t k = 0; k < keys.size() && match; ++k) match = data_equal(e.items()[keys[k]], *parts[k]);
      if (!match) continue;
      // The same tuple may appear in several sets. Only differing ones are ambiguous: <"ann", 3>
      // in one set and <"ann", 4> in another make the key "ann" fault.
      if (found && !data_equal(*found, e))
        fault(w.what + " gives the key " + data_text(given) + " of " + q(type) +
                  ", which names two different tuples (" + data_text(*found) + " and " + data_text(e) +
                  "); write the whole tuple <...>.",
              line, w.source);
      found = &e;
    }
  }
  if (!found)
    fault(w.what + " gives the key " + data_text(given) + " of " + q(type) + ", but no set of " + q(type) +
              " declared before it has an element with that key.",
          line, w.source);
  // A copy, so the set keeps its element; it takes the line where the key was written, so later
  // faults point there.
  DVal out = *found;
  out.line = given.line;
  return out;
}

// #< b: 2, a: 1 ># becomes <1, 2>: every field once, by name.
static void order_fields(DVal& v, const std::string& type, const std::vector<TupleField>& fields, const Where& w) {
  DVal out;
  out.kind = DVal::Tuple;
  out.line = v.line;
  int line = v.line ? v.line : w.line;
  // One slot per declared field, pointing into v. A slot already filled shows a field given twice,
  // an empty one at the end a field left out. Since the slots point into v, it is overwritten only
  // after they have been moved from.
  std::vector<DVal*> slot(fields.size(), nullptr);
  for (auto& [key, val] : v.entries()) {
    size_t k = 0;
    while (k < fields.size() && fields[k].name != key.s()) ++k;
    if (k == fields.size())
      fault(w.what + " names the field " + q(key.s()) + ", which the tuple type " + q(type) + " does not have.", line,
            w.source);
    if (slot[k]) fault(w.what + " gives the field " + q(key.s()) + " twice.", line, w.source);
    slot[k] = &val;
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    if (!slot[k])
      fault(w.what + " gives no value for the field " + q(fields[k].name) + " of " + q(type) + ".", line, w.source);
    out.items().push_back(std::move(*slot[k]));
  }
  v = std::move(out);
}

// Returns one entry per dimension, in order. Where the elements cannot be determined, known stays
// false, and the caller decides whether to skip the test or to fault.
std::vector<DimInfo> dim_infos(State& st, const std::vector<Dim>& dims) {
  std::vector<DimInfo> out(dims.size());
  for (size_t k = 0; k < dims.size(); ++k) {
    const Dim& dim = dims[k];
    DimInfo& info = out[k];
    if (dim.kind == DK::RangeIndex || (dim.kind == DK::NamedRange && dim.start)) {
      std::optional<int64_t> lo = fold_int(st, dim.start), hi = fold_int(st, dim.end);
      if (!lo || !hi) continue;
      info.known = info.is_range = true;
      info.lo = *lo;
      info.hi = *hi;
      info.label = dim.kind == DK::NamedRange ? "range " + q(dim.name)
                                              : "range " + std::to_string(*lo) + ".." + std::to_string(*hi);
    } else if (dim.kind == DK::NamedRange) {
      const Sym& s = *find(st, dim.name);
      if (!s.value) continue;
      info.known = info.is_range = true;
      info.lo = s.value->items()[0].i;
      info.hi = s.value->items()[1].i;
      info.label = "range " + q(dim.name);
    } else if (dim.kind == DK::NamedSet) {
      const Sym& s = *find(st, dim.name);
      if (!s.value) continue;
      info.known = true;
      // Points at the set's own elements and does not copy them, so the set must stay put and
      // unchanged while the result is in use.
      info.elems = &s.value->items();
      info.label = "set " + q(dim.name);
    }
  }
  return out;
}

// For callers that cannot work with an unknown dimension; the others use dim_infos directly.
std::vector<DimInfo> known_dim_infos(State& st, const Decl& d) {
  std::vector<DimInfo> infos = dim_infos(st, d.dims);
  for (size_t k = 0; k < infos.size(); ++k)
    if (!infos[k].known)
      fault("The elements of the dimension '" + d.dims[k].name + "' of " + q(d.name) +
                " are not known when the model is compiled.",
            d.line);
  return infos;
}

// Goes down one dimension per level and calls leaf on each value at the bottom, which may change
// it in place. Lists and maps may be mixed between levels.
void check_indexed(State& st, DVal& v, std::vector<DimInfo>& dims, size_t level, const Where& w,
                   const std::function<void(DVal&)>& leaf) {
  poll_interrupt();
  if (level == dims.size()) {
    leaf(v);
    return;
  }
  DimInfo& info = dims[level];
  int line = v.line ? v.line : w.line;
  std::string position = dims.size() == 1 ? "" : " at the " + ordinal(level) + " index";
  if (v.kind == DVal::List) {
    // Counted past 2^64 - 1: the range of every 64-bit integer has 2^64 elements.
    const unsigned __int128 elements = info.is_range ? range_count(info.lo, info.hi) : info.size();
    // A list carries no keys, so its length is what ties it to the dimension: over 1..3 it needs
    // exactly three items. With an unknown dimension the length is not tested.
    if (info.known && v.items().size() != elements)
      fault(w.what + " has " + length_words(v.items().size(), position, info.label, elements) + ".", line, w.source);
    for (DVal& x : v.items()) check_indexed(st, x, dims, level + 1, w, leaf);
    return;
  }
  if (v.kind == DVal::Map) {
    std::unordered_set<DVal, DValHash, DValEq> seen;
    // Number of indices still to be given, this level included; a combined key must have exactly
    // that many parts.
    size_t rest = dims.size() - level;
    for (auto& [key, val] : v.entries()) {
      int kline = key.line ? key.line : line;
      if (!(key.is_scalar() || key.kind == DVal::Tuple))
        fault(w.what + " uses " + data_text(key) + " as a key; keys are numbers, strings or tuples.", kline, w.source);
      if (!seen.insert(key).second) fault(w.what + " gives the key " + data_text(key) + " twice.", kline, w.source);
      // A tuple key may stand for all remaining indices at once.
      bool whole =
          rest > 1 && key.kind == DVal::Tuple && key.items().size() == rest && !(info.known && info.contains(key));
      // Over two sets of names, the key <"a", "b"> covers both levels and its value is a leaf. If
      // the tuple is itself an element of the current dimension, it counts as one index and the
      // walk goes on below it.
      if (whole) {
        for (size_t k = 0; k < rest; ++k) check_key(key.items()[k], dims[level + k], w, kline);
        leaf(val);
      } else {
        check_key(key, info, w, kline);
        check_indexed(st, val, dims, level + 1, w, leaf);
      }
    }
    return;
  }
  // Reached when a value ends too early. For a two-dimensional array given as [1, 2], the item 1
  // stands at the second level and the message asks for 1 more level.
  fault(w.what + " needs " + std::to_string(dims.size() - level) + " more level" +
            (dims.size() - level == 1 ? "" : "s") + " of [...] or #[...]#" + position + ", not " + data_text(v) + ".",
        line, w.source);
}

static void check_key(const DVal& key, DimInfo& info, const Where& w, int line) {
  if (info.known && !info.contains(key))
    fault(w.what + " uses the key " + data_text(key) + ", which is not in the " + info.label + ".", line, w.source);
}

// Needs the set's value to have been checked already, as it reads tuple fields by position.
void check_with(State& st, const Decl& d, const Sym& s) {
  if (d.with.empty()) return;
  if (!s.tuple_elem)
    fault("'with' names fields of the tuples of a set; " + q(d.name) + " holds " + d.elem_type + ".", d.line);
  const std::vector<TupleField>& fields = find(st, d.elem_type)->decl->fields;
  // Kept parallel to d.with: checks[c] holds the field position and target of d.with[c], and the
  // message below uses the same c for both.
  std::vector<std::pair<size_t, const Sym*>> checks;
  for (const auto& [field, set] : d.with) {
    size_t k = 0;
    while (k < fields.size() && fields[k].name != field) ++k;
    if (k == fields.size())
      fault("The tuple type " + q(d.elem_type) + " has no field " + q(field) + " (in the 'with' of " + q(d.name) + ").",
            d.line);
    const Sym& target = need(st, set, d.line);
    if (target.cat != Sym::Set && target.cat != Sym::Range)
      fault("'with' needs a set or range after 'in'; " + q(set) + " is neither (in the declaration of " + q(d.name) +
                ").",
            d.line);
    checks.emplace_back(k, &target);
  }
  // The names in the 'with' are checked even when the set has no value yet; only the test of its
  // elements is left out.
  if (!s.value) return;
  bool from_data = d.init != Init::Value;
  auto check = [&](const DVal& set) {
    for (const DVal& x : set.items())
      for (size_t c = 0; c < checks.size(); ++c) {
        const DVal& v = x.items()[checks[c].first];
        const Sym& target = *checks[c].second;
        const DVal* members = target.value;
        bool in = false;
        if (target.cat == Sym::Range) {
          // a range's value holds its two ends
          if (!members) continue;
          // A throwaway DimInfo, so that membership in a range is decided by the same contains as
          // for array keys.
          DimInfo range;
          range.is_range = true;
          range.lo = members->items()[0].i;
          range.hi = members->items()[1].i;
          in = range.contains(v);
        } else if (members) {
          for (const DVal& m : members->items()) in = in || data_equal(m, v);
        }
        if (!in)
          fault((from_data ? "Data for " : "The value of ") + q(d.name) + " has the element " + data_text(x) +
                    ", whose field " + q(d.with[c].first) + " is " + data_text(v) + ", which is not in the " +
                    (target.cat == Sym::Range ? "range " : "set ") + q(d.with[c].second) + " ('with' at line " +
                    std::to_string(d.line) + ").",
                from_data && x.line ? x.line : d.line, from_data ? Source::Data : Source::Model);
      }
  };
  // Reaches the sets inside an array of sets, whether its levels are lists or maps; for a plain
  // set, check runs on the value itself.
  std::function<void(const DVal&)> each = [&](const DVal& v) {
    if (v.kind == DVal::Set) check(v);
    if (v.kind == DVal::List)
      for (const DVal& x : v.items()) each(x);
    for (const auto& entry : v.entries()) each(entry.second);
  };
  each(*s.value);
}

}  // namespace tarvo::opl::sem
