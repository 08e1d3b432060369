// The set pass: sets of tuples as lists of tuples, arrays of tuple sets and
// tuple arrays as maps from index to records, typed sets as lists with a map
// from element to position; it also records the field lists of the tuple
// types. The section runs it before and again after the parameter data.
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/tuple_sets.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

namespace {

const Value* entry_of(const Value& data, const Value& key) { return data.map().find(key); }

// The (index, entry) pairs of an array's data: a map's items sorted by key,
// entries paired with the index set's elements when the counts agree, or
// with their positions from 1.
std::vector<std::pair<Value, Value>> indexed_items(const Value& data_value, const Value* index_values) {
  std::vector<std::pair<Value, Value>> out;
  if (data_value.is_map()) {
    out = data_value.map().items();
    sort_pairs_by_key(out);
    return out;
  }
  std::vector<Value> entries = iterate_items(data_value);
  if (index_values && index_values->is_list() && index_values->items().size() == entries.size()) {
    for (size_t i = 0; i < entries.size(); ++i) out.emplace_back(index_values->items()[i], entries[i]);
    return out;
  }
  for (size_t i = 0; i < entries.size(); ++i) out.emplace_back(Value::integer(static_cast<int64_t>(i) + 1), entries[i]);
  return out;
}

Value tuple_set_array_records(const Value& data_value, const Value* index_values) {
  Value out = Value::new_map();
  for (auto& [key, value] : indexed_items(data_value, index_values))
    out.map().set(key, value.is_none() || !value.truthy() ? Value::list() : Value::list(iterate_items(value)));
  return out;
}

Value tuple_array_records(const Value& data_value, const std::vector<Value>& field_names, const Value* index_values) {
  Value out = Value::new_map();
  for (auto& [key, record] : indexed_items(data_value, index_values)) {
    Value fields = Value::new_map();
    if (record.is_map()) {
      for (const Value& f : field_names)
        if (const Value* v = record.map().find(f)) fields.map().set(f, *v);
    } else {
      size_t n = py_len(record);
      std::vector<Value> items = iterate_items(record);
      for (size_t i = 0; i < field_names.size() && i < n; ++i) fields.map().set(field_names[i], items[i]);
    }
    out.map().set(key, std::move(fields));
  }
  return out;
}

// An index set's elements: an element record is unwrapped.
const Value* index_values_of(const Value& data, const Value& set_name) {
  const Value* v = entry_of(data, set_name);
  return v ? &set_elements(*v) : nullptr;
}

std::string typed_set_line(const Value& name, const Value& elements) {
  std::string line = written_name(name) + " = [";
  bool first = true;
  for (const Value& item : iterate_items(elements)) {
    if (!first) line += ", ";
    first = false;
    append_repr(line, item);
  }
  return line + "]";
}

}  // namespace

std::string typed_set_list_line(const Value& name, const Value& elements) { return typed_set_line(name, elements); }

std::string position_map_line(const Value& name) {
  std::string n = written_name(name);
  return n + "_index = {v:i for i,v in enumerate(" + n + ")}";
}

void set_pass(Run& run) {
  const Value& data = run.s.data_dict;
  for (const Value& decl : run.declarations()) {
    if (!decl.is_map()) decl.at("type");
    std::string_view kind = decl.node_type();
    if (kind == node_kind::kTupleType) {
      if (!run.s.tuple_types || !run.s.tuple_types->is_map()) run.s.tuple_types = Value::new_map();
      run.s.tuple_types->map().set(decl.at("name"), decl.at("fields"));
    } else if (kind == node_kind::kSetOfTuples || kind == node_kind::kSetOfTuplesExternal) {
      const Value& name = decl.at("name");
      Value tuples = get_tuple_set(name_text(name), run.s.ast, data);
      if (tuples.truthy()) {
        std::string line = written_name(name) + " = ";
        append_repr(line, tuples);
        run.line(std::move(line));
        // List data over the set is read by the element's position.
        run.line(position_map_line(name));
      }
    } else if (kind == node_kind::kSetOfTuplesArrayExternal) {
      const Value& name = decl.at("name");
      const std::vector<Value>& dims = dims_of(decl);
      const Value* index_values = nullptr;
      if (dims.size() == 1 &&
          (type_of(dims[0]) == node_kind::kNamedRangeDimension || type_of(dims[0]) == node_kind::kNamedSetDimension)) {
        const Value* dn = dims[0].get("name");
        if (dn) index_values = index_values_of(data, *dn);
      }
      const Value* data_value = entry_of(data, name);
      if (!data_value || data_value->is_none()) continue;
      // Every index keys the entry by its value, as the model reads it.
      if (nested_set_array_form(run, name, *data_value, decl)) continue;
      std::string line = written_name(name) + " = ";
      append_repr(line, tuple_set_array_records(*data_value, index_values));
      run.line(std::move(line));
    } else if (kind == node_kind::kTypedSet || kind == node_kind::kTypedSetExternal) {
      const Value& name = decl.at("name");
      const Value* declared = decl.get("value");
      Value elements = declared ? *declared : Value();
      if (!elements.truthy())
        if (const Value* v = entry_of(data, name)) elements = *v;
      if (elements.is_none()) elements = Value::list();
      // An element record stands for its elements.
      run.line(typed_set_line(name, set_elements(elements)));
      run.line(position_map_line(name));
    } else if (kind == node_kind::kTupleArray || kind == node_kind::kTupleArrayExternal) {
      const Value& name = decl.at("name");
      const Value& tuple_type = decl.at("tuple_type");
      const Value& index_set = decl.at("index_set");
      const Value* data_list = entry_of(data, name);
      if (!data_list || data_list->is_none()) continue;
      const Value* fields =
          run.s.tuple_types && run.s.tuple_types->is_map() ? run.s.tuple_types->map().find(tuple_type) : nullptr;
      if (!fields) continue;
      std::vector<Value> field_names;
      for (const Value& f : iterate_items(*fields)) field_names.push_back(f.at("name"));
      std::string line = written_name(name) + " = ";
      append_repr(line, tuple_array_records(*data_list, field_names, index_values_of(data, index_set)));
      run.line(std::move(line));
    }
  }
}

}  // namespace tarvo::gurobi::data
