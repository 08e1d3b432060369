// Range, set and parameter declarations: one assignment line each, binding
// the declared name to its value as a script literal.

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/tuple_sets.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/declarations.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

// Gives no line when `lineno` is missing or not an integer, so the error being raised still goes
// out, only without a position.
std::optional<int64_t> line_of(const Value& decl) {
  if (const Value* l = decl.get("lineno"); l && l->is_int()) return l->as_int();
  return std::nullopt;
}

}  // namespace

Value typed_set_elements(const Inputs& in, const Value& decl) {
  // The data entry wins over the elements written in the model, as in the
  // SciPy back end, so both back ends iterate the same set.
  const Value& name = decl.at("name");
  // An entry that is None counts as absent and lets the model's elements through. An entry that is
  // present but empty still wins over them.
  if (const Value* d = in.data_dict.map().find(name); d && !d->is_none()) return set_elements(*d);
  const Value* v = decl.get("value");
  // With no elements in the data or in the model the result is an empty list, which decl_typed_set
  // writes as `[]`.
  if (v && v->truthy()) return set_elements(*v);
  return Value::list();
}

// Ends in the error whatever the declaration holds, which is why it takes no output to write to.
void decl_range_declaration_external(const Value& decl) {
  throw SemanticError("Range '" + str(decl.at("name")) +
                          "' declared as external. Ranges must be defined in the model with explicit bounds (e.g., "
                          "range Items = 1..N;)",
                      written::line_of(decl));
}

// The data is the one source here: there is no fallback to elements in the model as
// typed_set_elements has.
void decl_set_declaration(ScriptOut& out, const Inputs& in, const Value& decl) {
  const Value& key = decl.at("name");
  const Value* d = in.data_dict.map().find(key);
  if (!d) throw SemanticError("Set '" + str(key) + "' declared in .mod but not found in .dat file.", line_of(decl));
  std::string name = bare_name(key, "Set", &decl);
  add_code_line(out, name + " = " + script_repr(set_elements(*d)));
}

// The brackets are written here and the elements one by one, so the script holds a Python list
// whatever container they came from. Elements whose literals are 1, 2 and 3 give `S = [1, 2, 3]`.
void decl_typed_set(ScriptOut& out, const Inputs& in, const Value& decl) {
  std::string name = bare_name(decl.at("name"), "Set", &decl);
  std::string line = name + " = [";
  bool first = true;
  for (const Value& e : iterate_items(typed_set_elements(in, decl))) {
    if (!first) line += ", ";
    line += script_repr(e);
    first = false;
  }
  add_code_line(out, line + "]");
}

void decl_parameter_inline(ScriptOut& out, const Value& decl) {
  std::string name = bare_name(decl.at("name"), "Parameter", &decl);
  add_code_line(out, name + " = " + script_repr(decl.at("value")));
}

// Writes a map keyed by index tuple when the one dimension is a named set with elements to pair
// with. In any other case the value goes out as the literal it already is.
void decl_parameter_inline_indexed(ScriptOut& out, const Inputs& in, const Value& decl) {
  const Value& key = decl.at("name");
  std::string name = bare_name(key, "Parameter", &decl);
  const Value* dims = decl.get("dimensions");
  std::vector<Value> ds = dims ? iterate_items(*dims) : std::vector<Value>();
  // The size test comes first, as ds[0] may be read only when there is a dimension.
  if (ds.size() == 1 && nodes::kind_of(ds[0]) == node_kind::kNamedSetDimension) {
    Value set_name = ds[0].at("name");
    // No elements means nothing to key by, and control falls to the plain literal at the end.
    std::vector<Value> elements = iterate_items(get_tuple_set(str(set_name), in.ast, in.data_dict));
    if (!elements.empty()) {
      const Value* v = decl.get("value");
      // A missing or empty value becomes zero values, so it ends in the length error below, since
      // `elements` is not empty here.
      std::vector<Value> values = v && v->truthy() ? iterate_items(*v) : std::vector<Value>();
      // Values pair with elements by position, so the lengths must agree; this also keeps
      // values[i] in range below. Three elements with two values are refused.
      if (values.size() != elements.size())
        throw SemanticError("Parameter '" + str(key) + "' length " + std::to_string(values.size()) +
                                " does not match index set '" + str(set_name) + "' length " +
                                std::to_string(elements.size()) + ".",
                            std::nullopt);
      Value map = Value::new_map();
      // Each key is a tuple, a scalar element being wrapped as a 1-tuple. Elements (1, 2) and (2,
      // 3) with values 5 and 7 give the entries (1, 2): 5 and (2, 3): 7.
      for (size_t i = 0; i < elements.size(); ++i)
        map.map().set(elements[i].is_tuple() ? elements[i] : Value::tuple({elements[i]}), values[i]);
      add_code_line(out, name + " = " + script_repr(map));
      // Without this return the plain literal would be assigned to the same name right after and
      // replace the map.
      return;
    }
  }
  add_code_line(out, name + " = " + script_repr(decl.at("value")));
}

// The data entry is written whole; its shape is not compared with the declared dimensions here.
void decl_parameter_external(ScriptOut& out, const Inputs& in, const Value& decl) {
  const Value& key = decl.at("name");
  const Value* d = in.data_dict.map().find(key);
  if (!d)
    throw SemanticError("Parameter '" + str(key) +
                            "' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as "
                            "external if intended.",
                        line_of(decl));
  std::string name = bare_name(key, "Parameter", &decl);
  add_code_line(out, name + " = " + script_repr(*d));
}

// Differs from decl_parameter_external in its error alone: the declaration already has `= ...`, so
// the hint to add it is left out.
void decl_parameter_external_explicit(ScriptOut& out, const Inputs& in, const Value& decl) {
  const Value& key = decl.at("name");
  const Value* d = in.data_dict.map().find(key);
  if (!d)
    throw SemanticError("Parameter '" + str(key) + "' declared with '= ...' in .mod but not found in .dat file.",
                        line_of(decl));
  std::string name = bare_name(key, "Parameter", &decl);
  add_code_line(out, name + " = " + script_repr(*d));
}

}  // namespace tarvo::gurobi
