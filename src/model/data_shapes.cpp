// Data shapes: flat key/value lists, pair lists, element records, labels.
#include "model/data_shapes.hpp"

namespace tarvo {

// `["a", 1, "b", 2]` becomes a map of "a" to 1 and "b" to 2. One item out of pattern gives none,
// never a partial map.
Value convert_flat_kv_to_dict(const Value& param_data) {
  if (!param_data.is_list()) return Value();
  const auto& items = param_data.items();
  if (items.empty() || items.size() % 2) return Value();
  for (size_t i = 0; i < items.size(); i += 2)
    if (!items[i].is_str() || !items[i + 1].is_number()) return Value();
  Value out = Value::new_map();
  for (size_t i = 0; i < items.size(); i += 2) out.map().set(items[i], items[i + 1]);
  return out;
}

// A whole number is refused as key, so the matrix `[[1, 2], [3, 4]]` stays a list of rows. A key
// given as a list becomes a tuple.
Value pair_list_to_dict(const Value& v) {
  if (!v.is_list() || v.items().empty()) return Value();
  for (const Value& p : v.items()) {
    if (!p.is_sequence() || p.items().size() != 2) return Value();
    const Value& k = p.items()[0];
    if (!(k.is_str() || k.is_sequence()) || !p.items()[1].is_number()) return Value();
  }
  Value out = Value::new_map();
  for (const Value& p : v.items()) {
    const Value& k = p.items()[0];
    out.map().set(k.is_sequence() ? Value::tuple(k.items()) : k, p.items()[1]);
  }
  return out;
}

// Whole-number keys are accepted here because the second item must be a sequence: `[[1, [5, 6]]]`
// maps 1 to `[5, 6]`.
Value pair_rows_to_dict(const Value& v) {
  if (!v.is_list() || v.items().empty()) return Value();
  for (const Value& p : v.items()) {
    if (!p.is_sequence() || p.items().size() != 2) return Value();
    const Value& k = p.items()[0];
    if (!(k.is_str() || k.is_integral()) || !p.items()[1].is_sequence()) return Value();
  }
  Value out = Value::new_map();
  for (const Value& p : v.items()) out.map().set(p.items()[0], p.items()[1]);
  return out;
}

// A list that fits no shape, the empty one included, comes back as it is.
Value read_as_map(const Value& v) {
  if (!v.is_list()) return v;
  Value as_map = convert_flat_kv_to_dict(v);
  if (as_map.is_none()) as_map = pair_list_to_dict(v);
  if (as_map.is_none()) as_map = pair_rows_to_dict(v);
  return as_map.is_none() ? v : as_map;
}

// The result refers into `v`, so `v` must outlive it. It need not be a list.
const Value& set_elements(const Value& v) {
  if (v.is_map())
    if (const Value* e = v.get("elements")) return *e;
  return v;
}

// An empty list counts as labels.
bool labels_only(const Value& list) {
  for (const Value& item : list.items())
    if (!item.is_str() && !item.is_integral()) return false;
  return true;
}

}  // namespace tarvo
