// The second pass over the parameter data: maps with tuple keys are written
// by the protected forms (normalised scalar mapping, rows spread over a
// second set, the fallback with every key a tuple), other map data by the
// nested-data form, and list data is checked for shape once more.
#include <set>

#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "model/tuple_sets.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

bool nested_form(Run& run, const Value& name, const Value& val, const Value& pdecl);

namespace {

bool declared_tuple_set(Run& run, const Value& dim) {
  const Value* n = dim.get("name");
  const Value* decl = run.find_decl(n ? *n : Value());
  if (!decl) return false;
  std::string_view t = type_of(*decl);
  return t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal;
}

// Whether each dimension is over a declared set of tuples, whose key
// components are tuples.
std::vector<bool> tuple_dims(Run& run, const std::vector<Value>& dims) {
  std::vector<bool> out;
  for (const Value& d : dims) out.push_back(type_of(d) == node_kind::kNamedSetDimension && declared_tuple_set(run, d));
  return out;
}

bool full_key(const Value& k, const std::vector<bool>& tuple_dim) {
  if (!k.is_sequence() || k.items().size() != tuple_dim.size()) return false;
  for (size_t i = 0; i < tuple_dim.size(); ++i)
    if (k.items()[i].is_sequence() != tuple_dim[i]) return false;
  return true;
}

// A key as a tuple: a list or tuple key of its items, any other key alone.
Value key_tuple(const Value& k) { return k.is_sequence() ? Value::tuple(k.items()) : Value::tuple({k}); }

void write(Run& run, const Value& name, const Value& m, const char* fmt) {
  run.map_line(name, m);
  run.info(fmt, name, m.map().size());
}

// Rows aligned with the elements of a second set: one entry per element.
bool expanded_form(Run& run, const Value& name, const Value& val, const std::vector<Value>& dims) {
  if (type_of(dims[0]) != node_kind::kNamedSetDimension || type_of(dims[1]) != node_kind::kNamedSetDimension)
    return false;
  const Value* set1 = dims[1].get("name");
  Value elems;
  if (!protected_call([&] { elems = get_tuple_set(set1 ? name_text(*set1) : std::string(), run.s.ast, run.working); }))
    return false;
  if (elems.is_none() || !elems.truthy()) return false;
  std::vector<Value> norm;
  for (const Value& e : iterate_items(elems)) norm.push_back(e.is_sequence() ? Value::tuple(e.items()) : e);
  Value flat = Value::new_map();
  bool ok = true;
  val.map().for_each([&](const Value& k, const Value& row) {
    if (!ok) return;
    if (!row.is_sequence() || row.items().size() != norm.size()) {
      ok = false;
      return;
    }
    Value key_obj = key_tuple(k);
    for (size_t i = 0; i < norm.size(); ++i) flat.map().set(Value::tuple({key_obj, norm[i]}), row.items()[i]);
  });
  if (!ok || flat.map().empty()) return false;
  write(run, name, flat, "Emitting expanded flat mapping for '%s' with %d entries");
  return true;
}

// The protected forms; true when one of them wrote the parameter.
bool protected_forms(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  bool any_tuple_key = false;
  val.map().for_each([&](const Value& k, const Value&) { any_tuple_key = any_tuple_key || k.is_sequence(); });
  if (!any_tuple_key) return false;
  const std::vector<Value>& dims = dims_of(pdecl);
  std::set<size_t> sizes;
  val.map().for_each([&](const Value& k, const Value&) { sizes.insert(k.is_sequence() ? k.items().size() : 1); });
  if (sizes.size() != 1 || *sizes.begin() != dims.size()) return false;
  bool written = false;
  protected_call([&] {
    bool has_list_vals = false, all_full = true;
    const std::vector<bool> tuple_dim = tuple_dims(run, dims);
    val.map().for_each([&](const Value& k, const Value& v) {
      has_list_vals = has_list_vals || v.is_sequence();
      all_full = all_full && full_key(k, tuple_dim);
    });
    if (!has_list_vals && all_full) {
      Value norm = Value::new_map();
      val.map().for_each([&](const Value& k, const Value& v) { norm.map().set(Value::tuple(k.items()), v); });
      written = true;
      write(run, name, norm, "Emitting normalized scalar mapping for '%s' with %d entries");
      return;
    }
    if (has_list_vals && !all_full && dims.size() == 2 && expanded_form(run, name, val, dims)) {
      written = true;
      return;
    }
    Value norm = Value::new_map();
    val.map().for_each([&](const Value& k, const Value& v) { norm.map().set(key_tuple(k), v); });
    written = true;
    write(run, name, norm, "Emitting fallback normalized mapping for '%s' with %d entries");
  });
  return written && run.already.count(name_text(name));
}

}  // namespace

void map_pass(Run& run) {
  run.pref.map().for_each([&](const Value& name, const Value& val) {
    if (run.already.count(name_text(name))) return;
    const Value* pdecl = run.param_decls.map().find(name);
    if (pdecl && val.is_map()) {
      if (protected_forms(run, name, val, *pdecl)) return;
      if (nested_form(run, name, val, *pdecl)) return;
    }
    if (pdecl && val.is_sequence()) check_shape(run, val, dims_of(*pdecl), run.working, name);
  });
}

}  // namespace tarvo::gurobi::data
