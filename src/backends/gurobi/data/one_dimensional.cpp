// One-dimensional parameter data and typed-set lists, the end of the last
// pass: a typed set's list and position map once more; a list over a named
// range keyed by the typed set of that name or by the inline range's values;
// a list over a named set keyed by the set's elements.
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/name_set.hpp"
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/range_bounds.hpp"
#include "model/tuple_sets.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

namespace {

// Refuses an empty list, so an empty parameter gets no line at all. over_range and over_set read
// the first dimension unchecked and rely on this test having passed.
bool list_over_one(const Value& val, const Value& pdecl, std::string_view dim_type) {
  if (!val.is_list() || val.items().empty()) return false;
  const std::vector<Value>& dims = dims_of(pdecl);
  return dims.size() == 1 && type_of(dims[0]) == dim_type;
}

// "<name> = {k: v, ...}" with keys and values as JSON text.
void json_entries_line(Run& run, const Value& name, const std::vector<Value>& keys, const std::vector<Value>& values) {
  std::string line = written_name(name) + " = {";
  // Repeated keys keep their first place and the later value.
  Value flat = Value::new_map();
  for (size_t i = 0; i < keys.size(); ++i) flat.map().set(keys[i], values[i]);
  bool first = true;
  flat.map().for_each([&](const Value& k, const Value& v) {
    if (!first) line += ", ";
    first = false;
    append_json(line, k);
    line += ": ";
    append_json(line, v);
  });
  line += '}';
  run.line(std::move(line));
  run.s.dict_params->add(name_text(name));
}

// A length that disagrees with the set or range throws SemanticError. False means neither source
// was found and nothing was written.
bool over_range(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  const Value& range_name = dims_of(pdecl)[0].at("name");
  const Value& data = run.s.data_dict;
  const auto& items = val.items();
  // A typed set with no entry in the data does not end the search; the inline range of the same
  // name is tried next.
  if (run.find_decl(range_name, {node_kind::kTypedSet, node_kind::kTypedSetExternal}))
    if (const Value* entry = data.map().find(range_name)) {
      std::vector<Value> elems = iterate_items(set_elements(*entry));
      if (elems.size() != items.size())
        throw SemanticError("Parameter '" + name_text(name) + "' has " + std::to_string(items.size()) +
                            " items but declared set '" + name_text(range_name) + "' has " +
                            std::to_string(elems.size()) + " elements.");
      json_entries_line(run, name, elems, items);
      return true;
    }
  if (const Value* decl = run.find_decl(range_name, {node_kind::kRangeInline})) {
    const Value& s = decl->at("start");
    const Value& e = decl->at("end");
    // Bounds are evaluated against the working copy, which also holds declared values of inline
    // parameters, so a bound may name one of those.
    int64_t start = eval_bound(s, run.working, true);
    int64_t end = eval_bound(e, run.working, true);
    int64_t expected = range_size(start, end);
    if (static_cast<int64_t>(items.size()) != expected)
      throw SemanticError("Parameter '" + name_text(name) + "' has " + std::to_string(items.size()) +
                          " items but declared range '" + name_text(range_name) + "' expects " +
                          std::to_string(expected) + ".");
    std::string line = written_name(name) + " = {";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) line += ", ";
      // Keys count up from the range's start, not from 0: bounds 2 to 4 with items 5, 6, 7 give
      // {2: 5, 3: 6, 4: 7}. The size check above keeps the last key within the end bound.
      line += std::to_string(start + static_cast<int64_t>(i));
      line += ": ";
      append_json(line, items[i]);
    }
    line += '}';
    run.line(std::move(line));
    run.s.dict_params->add(name_text(name));
    return true;
  }
  return false;
}

// Unlike over_range, a count mismatch is no error here: the declared elements are tried first,
// then the raw data entry, and at last a blank line is written.
void over_set(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  const Value& set_name = dims_of(pdecl)[0].at("name");
  const Value& data = run.s.data_dict;
  const auto& items = val.items();
  if (const Value* set_decl =
          run.find_decl(set_name, {node_kind::kSetOfTuples, node_kind::kSetOfTuplesExternal, node_kind::kTypedSet,
                                   node_kind::kTypedSetExternal, node_kind::kSetDeclaration})) {
    std::string_view t = type_of(*set_decl);
    Value elems;
    if (t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal) {
      // Tuple sets are resolved through the model's reader; the other kinds take their data entry,
      // then the declared value, then an empty list.
      elems = get_tuple_set(name_text(set_name), run.s.ast, data);
      if (elems.is_none() || !elems.truthy()) elems = Value::list();
    } else if (const Value* entry = data.map().find(set_name); entry && !entry->is_none()) {
      elems = *entry;
    } else {
      const Value* v = set_decl->get("value");
      elems = v ? *v : Value::list();
    }
    elems = set_elements(elems);
    if (elems.is_sequence() && elems.items().size() == items.size()) {
      Value flat = Value::new_map();
      for (size_t i = 0; i < items.size(); ++i) flat.map().set(elems.items()[i], items[i]);
      // Written as a literal, not as JSON text. The false leaves the name out of `already`, though
      // it still enters dict_params.
      run.map_line(name, flat, false);
      return;
    }
  }
  // Reached when the set has no matching declaration or its elements did not match the list in
  // number.
  if (const Value* entry = data.map().find(set_name)) {
    const Value& elems = set_elements(*entry);
    if (py_len(elems) == items.size()) {
      json_entries_line(run, name, iterate_items(elems), items);
      return;
    }
  }
  run.line("");
}

}  // namespace

// Runs after the two-dimensional shapes have declined the entry. `pdecl` may be null, and a value
// that fits no form here writes nothing.
void one_dimensional(Run& run, const Value& name, const Value& val, const Value* pdecl) {
  if (pdecl && run.s.log.debug_on()) {
    const Value* t = pdecl->get("type");
    const Value* d = pdecl->get("dimensions");
    run.s.log.debug(log_text("_generate_data_declarations: Emitting parameter %s type=%s dims=%s",
                             {name_text(name), t ? str(*t) : "None", d ? str(*d) : "None"}));
  }
  // Tested before the null check on `pdecl`, since a typed set need not have a parameter
  // declaration.
  if (run.find_decl(name, {node_kind::kTypedSet, node_kind::kTypedSetExternal})) {
    run.line(typed_set_list_line(name, set_elements(val)));
    // Must follow the list line: the script builds the map by enumerating the list just bound to
    // the name.
    run.line(position_map_line(name));
    return;
  }
  if (!pdecl) return;
  if (list_over_one(val, *pdecl, node_kind::kNamedRangeDimension)) {
    over_range(run, name, val, *pdecl);
    return;
  }
  if (list_over_one(val, *pdecl, node_kind::kNamedSetDimension)) over_set(run, name, val, *pdecl);
}

}  // namespace tarvo::gurobi::data
