// Working data of the parameter phases: the copy of the data with the values
// that declarations carry themselves, the copy in which <name>__map stands in
// for <name>, the parameter declarations by name, the comment line that opens
// the parameter data, and the check of one-dimensional map data.
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

void build_working_data(Run& run) {
  const Value& data = run.s.data_dict;
  run.working = data.is_map() ? copy_map(data) : Value::new_map();
  MapObj& working = run.working.map();
  for (const Value& decl : run.declarations()) {
    if (!decl.is_map()) decl.at("type");
    std::string_view kind = decl.node_type();
    if (kind == node_kind::kTypedSet || kind == node_kind::kTypedSetExternal || kind == node_kind::kParameterInline ||
        kind == node_kind::kParameterInlineIndexed) {
      const Value& name = decl.at("name");
      if (working.contains(name)) continue;
      const Value* v = decl.get("value");
      if (v && !v->is_none()) working.set(name, *v);
    }
  }
  run.pref = copy_map(run.working);
  MapObj& pref = run.pref.map();
  working.for_each([&](const Value& key, const Value& value) {
    if (!key.is_str())
      throw TypeError("A name of a declaration or of the data must be a text, not " + key.type_name() + " " +
                      repr_clipped(key, 60));
    const std::string& k = key.as_str();
    if (k.size() >= 5 && k.compare(k.size() - 5, 5, "__map") == 0)
      pref.set(Value::str(k.substr(0, k.size() - 5)), value);
  });
  run.line("# Data from .dat file");
  run.param_decls = param_decl_map(run.s.ast);
  run.param_decls.map().for_each([&](const Value& name, const Value& decl) {
    const std::vector<Value>& dims = dims_of(decl);
    if (dims.size() != 1) return;
    std::string_view t = type_of(dims[0]);
    if (t != node_kind::kNamedSetDimension && t != node_kind::kNamedRangeDimension) return;
    const Value* val = pref.find(name);
    if (!val || !val->is_map()) return;
    const Value* bad_key = nullptr;
    val->map().for_each([&](const Value& k, const Value& v) {
      if (!bad_key && (v.is_sequence() || v.is_map())) bad_key = &k;
    });
    if (!bad_key) return;
    const Value* dim_name = dims[0].get("name");
    throw SemanticError("Parameter '" + name_text(name) + "' declared as 1-D over '" +
                        (dim_name ? name_text(*dim_name) : std::string()) +
                        "' expects scalar values per key, but data provides an array for key " + repr(*bad_key) +
                        ". Use scalar values (e.g., 2.0), not [2.0].");
  });
  run.already.clear();
}

}  // namespace tarvo::gurobi::data
