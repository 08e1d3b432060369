// Execute blocks before the solve that compute model data: run on the data
// known when they stand, writing entries of parameters and filling sets.
#include "opl/semantics/scripts.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "opl/script.hpp"
#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/names.hpp"

namespace tarvo::opl::sem {

// The sets a block changed, checked whole once it has run: key fields
// and 'with' fields read every element.
static void check_changed_sets(State& st, int line) {
  std::unordered_set<std::string> with_checked;
  for (auto& [name, set] : st.changed_sets) {
    const Sym& s = *find(st, name);
    Where w{"The set " + q(name) + " as an execute block fills it", line, Source::Model};
    check_set(st, *set, *s.decl, w);
    if (with_checked.insert(name).second) check_with(st, *s.decl, s);
  }
}

void run_script(State& st, const ParsedScript& sc) {
  st.changed_sets.clear();
  st.set_members.clear();
  try {
    run_data_script(sc, st.names, st.writes);
    check_changed_sets(st, sc.source->line);
    st.changed_sets.clear();
    st.set_members.clear();
  } catch (const ReadsDecision& r) {
    fault("The execute block at line " + std::to_string(sc.source->line) + " reads the decision variable " + q(r.name) +
              " before the solve.",
          r.line);
  } catch (const NotKnownNow& n) {
    fault("The execute block at line " + std::to_string(sc.source->line) + " reads " + q(n.name) +
              ", which has no value when the model is compiled.",
          n.line);
  }
}

// The entry of `name` (its value `s.value`) at `indices`, or a fault.
static DVal& entry_at(State& st, const Sym& s, const std::string& name, const std::vector<DVal>& indices, int line) {
  const std::vector<Dim>& dims = s.decl->dims;
  if (indices.size() != dims.size())
    fault(q(name) + " has " + std::to_string(dims.size()) + " dimension" + (dims.size() == 1 ? "" : "s") +
              " but is given " + indices_words(indices.size()) + ".",
          line);
  std::vector<DimInfo> infos = dim_infos(st, dims);
  DVal* at = s.value;
  for (size_t level = 0; level < indices.size(); ++level) {
    const DVal& index = indices[level];
    DVal* next = nullptr;
    if (at->kind == DVal::List && infos[level].known) {
      std::optional<size_t> pos = infos[level].position(index);
      if (pos && *pos < at->items().size()) next = &at->items()[*pos];
    } else if (at->kind == DVal::Map) {
      for (auto& [key, val] : at->entries())
        if (data_equal(key, index)) next = &val;
    }
    if (!next) {
      std::string position = indices.size() == 1 ? "" : " at the " + ordinal(level) + " index";
      if (infos[level].known && !infos[level].contains(index))
        fault("The index " + data_text(index) + position + " of " + q(name) + " is not in the " + infos[level].label +
                  ".",
              line);
      fault(q(name) + " has no entry for the index " + data_text(index) + position + " to assign to.", line);
    }
    at = next;
  }
  return *at;
}

// Script numbers are all floats: a whole one fits an integer.
static void whole_to_int(DVal& v, const std::string& type) {
  if ((type == "int" || type == "int+") && v.kind == DVal::Float && std::floor(v.f) == v.f && std::fabs(v.f) < 9e18) {
    int64_t i = static_cast<int64_t>(v.f);
    v.kind = DVal::Int;
    v.i = i;
  }
}

void assign(State& st, const std::string& name, const std::vector<DVal>& indices, DVal value, int line) {
  const Sym& s = need(st, name, line);
  if (s.cat != Sym::Param || s.tuple_elem) {
    const char* what = s.cat == Sym::Dvar                            ? "the decision variable"
                       : s.cat == Sym::Dexpr                         ? "the decision expression"
                       : s.cat == Sym::Range                         ? "the range"
                       : s.cat == Sym::Set || s.cat == Sym::SetArray ? "the set"
                       : s.cat == Sym::TupleType                     ? "the tuple type"
                                                                     : "the tuple data";
    fault(std::string("An execute block before the solve computes numbers, strings and booleans of model data; it "
                      "cannot assign to ") +
              what + " " + q(name) + ".",
          line);
  }
  if (!s.value)
    fault("An execute block assigns to " + q(name) + " before it has a value (declared at line " +
              std::to_string(s.decl->line) + ").",
          line);
  DVal& at = entry_at(st, s, name, indices, line);
  Where w{"The value an execute block gives " + q(name), line, Source::Model};
  value.line = line;
  whole_to_int(value, s.decl->elem_type);
  check_elem(st, value, s.decl->elem_type, w);
  value.line = at.line;
  at = std::move(value);
}

// A set that a declaration before the block is indexed by, or names in its
// 'with', was read whole when that declaration was checked: changing it
// now would leave that declaration's entries behind.
static void refuse_read_already(State& st, const std::string& name, const std::string& called, int line) {
  const Decl* reader = nullptr;
  for (const auto& [other, sym] : st.syms) {
    const Decl& d = *sym.decl;
    bool reads = false;
    for (const Dim& dim : d.dims) reads = reads || (dim.kind == DK::NamedSet && dim.name == name);
    for (const auto& with : d.with) reads = reads || with.second == name;
    if (reads && (!reader || d.line < reader->line)) reader = &d;
  }
  if (reader)
    fault("An execute block calls " + q(called) + " at line " + std::to_string(line) + ", but " + q(reader->name) +
              " (line " + std::to_string(reader->line) + ") is declared over " + q(name) +
              " before the block; fill the set before declaring what reads it.",
          line);
}

void change_set(State& st, const std::string& name, const std::vector<DVal>& indices, const std::string& how,
                std::vector<DVal> args, int line) {
  const Sym& s = need(st, name, line);
  const std::string called = name + "." + how;
  if (s.cat != Sym::Set && s.cat != Sym::SetArray) {
    const char* what = s.cat == Sym::Dvar    ? "the decision variable"
                       : s.cat == Sym::Dexpr ? "the decision expression"
                       : s.cat == Sym::Range ? "the range"
                       : s.cat == Sym::Param ? "the parameter"
                                             : "the tuple type";
    if (s.cat == Sym::TupleArray) what = "the tuple data";
    fault("An execute block before the solve adds to and removes from the model's sets; it cannot call " + q(called) +
              " on " + what + " " + q(name) + ".",
          line);
  }
  if (!s.value)
    fault("An execute block calls " + q(called) + " before " + q(name) + " has a value (declared at line " +
              std::to_string(s.decl->line) + ").",
          line);
  bool first = true;
  for (const auto& changed : st.changed_sets) first = first && changed.first != name;
  if (first) refuse_read_already(st, name, called, line);
  DVal& set = entry_at(st, s, name, indices, line);
  const std::string& type = s.decl->elem_type;
  DVal elem;
  if (!s.tuple_elem) {
    if (args.size() != 1)
      fault(q(called) + " takes one element of " + q(name) + ", not " + std::to_string(args.size()) + ".", line);
    elem = std::move(args[0]);
    whole_to_int(elem, type);
  } else if (args.size() == 1 && args[0].kind == DVal::Tuple) {
    elem = std::move(args[0]);
  } else {
    // A tuple set takes the fields of its new element, as OPL scripts give them.
    const std::vector<TupleField>& fields = find(st, type)->decl->fields;
    if (args.size() != fields.size())
      fault(q(called) + " takes a tuple of type " + q(type) + " or its " + std::to_string(fields.size()) + " field" +
                (fields.size() == 1 ? "" : "s") + ", not " + std::to_string(args.size()) + " value" +
                (args.size() == 1 ? "" : "s") + ".",
            line);
    elem.kind = DVal::Tuple;
    for (size_t k = 0; k < fields.size(); ++k) {
      whole_to_int(args[k], fields[k].type);
      elem.items().push_back(std::move(args[k]));
    }
  }
  if (elem.kind == DVal::Tuple) {
    const std::vector<TupleField>* fields = s.tuple_elem ? &find(st, type)->decl->fields : nullptr;
    for (size_t k = 0; fields && k < fields->size() && k < elem.items().size(); ++k)
      whole_to_int(elem.items()[k], (*fields)[k].type);
  }
  elem.line = line;
  Where w{"The element " + q(called) + " gives", line, Source::Model};
  check_elem(st, elem, type, w);
  auto [known, fresh] = st.set_members.try_emplace(&set);
  if (fresh) known->second.insert(set.items().begin(), set.items().end());
  bool recorded = false;
  for (const auto& changed : st.changed_sets) recorded = recorded || changed.second == &set;
  if (!recorded) st.changed_sets.emplace_back(name, &set);
  if (how == "add") {
    if (known->second.insert(elem).second) set.items().push_back(std::move(elem));
    return;
  }
  if (!known->second.erase(elem)) return;  // removing what a set does not hold leaves it as it is
  std::vector<DVal>& items = set.items();
  items.erase(std::find_if(items.begin(), items.end(), [&](const DVal& x) { return data_equal(x, elem); }));
}

// `leaf` in every cell of the dimensions `infos` (nested lists, `leaf`
// itself where there are none), the lists placed on `line`.
static DVal filled(const std::vector<DimInfo>& infos, const DVal& leaf, int line, size_t level = 0) {
  if (level == infos.size()) return leaf;
  DVal list;
  list.kind = DVal::List;
  list.line = line;
  for (size_t k = 0; k < infos[level].size(); ++k) list.items().push_back(filled(infos, leaf, line, level + 1));
  return list;
}

bool start_set_for_script(State& st, Decl& d) {
  if (d.init != Init::None || st.data_by_name.count(d.name) || !st.script_filled.count(d.name)) return false;
  // Without a value or data, OPL's default: an empty set (for every index
  // of an array of sets), which an execute block then fills.
  DVal empty;
  empty.kind = DVal::Set;
  empty.line = d.line;
  if (d.dims.empty()) {
    d.value = std::move(empty);
  } else {
    d.value = filled(known_dim_infos(st, d), empty, d.line);
  }
  d.init = Init::Value;
  assign_kind(d);
  return true;
}

bool start_for_script(State& st, Decl& d) {
  if (d.init != Init::None || st.data_by_name.count(d.name)) return false;
  // Without a value or data, OPL's default: zeros until a block assigns them
  // (before the solve, or after it where the model has read the zeros).
  if (!builtin_type(d.elem_type) && st.script_assigned.count(d.name))
    fault("An execute block computes " + q(d.name) + ", but it holds tuples; give its tuples in the data file.",
          d.line);
  if (!builtin_type(d.elem_type)) return false;  // a tuple takes data
  resolve_dims(st, d);
  std::vector<DimInfo> infos = known_dim_infos(st, d);
  DVal zero;
  if (d.elem_type == "string") {
    zero.kind = DVal::Str;
  } else if (d.elem_type == "boolean") {
    zero.kind = DVal::Bool;
  } else if (d.elem_type.rfind("float", 0) == 0) {
    zero.kind = DVal::Float;
    zero.f = 0;
  }
  zero.line = d.line;
  d.value = filled(infos, zero, d.line);
  d.init = Init::Value;
  assign_kind(d);
  return true;
}

}  // namespace tarvo::opl::sem
