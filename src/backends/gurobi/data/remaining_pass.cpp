// The last pass over the parameter data: what the earlier phases left is
// tried against two-dimensional data over a set and a range (a map of rows;
// a list of [key, row] pairs or of rows aligned with the set), then the
// one-dimensional forms and the typed-set lists.
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/range_bounds.hpp"
#include "model/tuple_sets.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

// Steps after the two-dimensional shapes, for one entry.
void one_dimensional(Run& run, const Value& name, const Value& val, const Value* pdecl);

namespace {

bool over_set_and_range(const Value& pdecl) {
  const std::vector<Value>& dims = dims_of(pdecl);
  return dims.size() == 2 && type_of(dims[0]) == node_kind::kNamedSetDimension &&
         type_of(dims[1]) == node_kind::kNamedRangeDimension;
}

Value pair_key(const Value& k, int64_t j) { return Value::tuple({k, Value::integer(j)}); }

// Shape A: a map from set keys to rows along the range.
bool map_of_rows(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  if (!val.is_map() || !over_set_and_range(pdecl)) return false;
  bool rows = true;
  val.map().for_each([&](const Value&, const Value& r) { rows = rows && r.is_sequence(); });
  if (!rows) return false;
  auto [start, end] = get_range_bounds(run, dims_of(pdecl)[1]);
  int64_t expected = range_size(start, end);
  Value flat = Value::new_map();
  val.map().for_each([&](const Value& k, const Value& r) {
    const auto& items = r.items();
    if (static_cast<int64_t>(items.size()) != expected)
      throw SemanticError("Parameter '" + name_text(name) + "' row for key " + str(k) + " has length " +
                          std::to_string(items.size()) + "; expected " + std::to_string(expected) + ".");
    for (int64_t j = start; j <= end; ++j) {
      flat.map().set(pair_key(k, j), items[static_cast<size_t>(j - start)]);
      if (j == end) break;
    }
  });
  run.map_line(name, flat, false);
  return true;
}

// Shape B: a list of [key, row] pairs, or of rows aligned with the set.
bool list_over_set_and_range(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  if (!val.is_list() || val.items().empty() || !over_set_and_range(pdecl)) return false;
  const std::vector<Value>& dims = dims_of(pdecl);
  Value elements = get_tuple_set(name_text(dims[0].at("name")), run.s.ast, run.working);
  // The key of a row is the element itself; an element given as a list is a tuple.
  std::vector<Value> set_elems;
  if (!elements.is_none() && elements.truthy())
    for (const Value& e : iterate_items(elements)) set_elems.push_back(e.is_sequence() ? Value::tuple(e.items()) : e);
  auto [start, end] = get_range_bounds(run, dims[1]);
  int64_t expected = range_size(start, end);
  const auto& items = val.items();

  bool pairs = true;
  for (const Value& item : items) pairs = pairs && item.is_sequence() && item.items().size() == 2;
  if (pairs) {
    Value flat = Value::new_map();
    bool taken = true;
    for (const Value& item : items) {
      const Value& k = item.items()[0];
      const Value& row = item.items()[1];
      if (!row.is_sequence() || static_cast<int64_t>(row.items().size()) != expected) {
        taken = false;
        break;
      }
      Value key = k.is_sequence() ? Value::tuple(k.items()) : k;
      for (size_t i = 0; i < row.items().size(); ++i)
        flat.map().set(pair_key(key, start + static_cast<int64_t>(i)), row.items()[i]);
    }
    if (taken && !flat.map().empty()) {
      run.map_line(name, flat, false);
      run.info("Emitting tuple-range flattened dict for '%s' with %d entries", name, flat.map().size());
      return true;
    }
  }

  if (set_elems.size() != items.size()) return false;
  for (const Value& item : items)
    if (!item.is_sequence() || static_cast<int64_t>(item.items().size()) != expected) return false;
  Value flat = Value::new_map();
  for (size_t i = 0; i < set_elems.size(); ++i)
    for (int64_t j = start; j <= end; ++j) {
      flat.map().set(pair_key(set_elems[i], j), items[i].items()[static_cast<size_t>(j - start)]);
      if (j == end) break;
    }
  run.map_line(name, flat, false);
  run.info("Emitting row-major flattened dict for '%s' with %d entries", name, flat.map().size());
  return true;
}

}  // namespace

void remaining_pass(Run& run) {
  run.pref.map().for_each([&](const Value& name, const Value& val) {
    if (run.already.count(name_text(name))) return;
    const Value* pdecl = run.param_decls.map().find(name);
    if (pdecl && map_of_rows(run, name, val, *pdecl)) return;
    if (pdecl && list_over_set_and_range(run, name, val, *pdecl)) return;
    one_dimensional(run, name, val, pdecl);
  });
}

}  // namespace tarvo::gurobi::data
