// Tuple values and tuple-indexed names: a field of a tuple by its declared
// position, the column a tuple index written `x[(...)]` names, and the loop
// variables that run over sets of tuples.
#include "common/fault_place.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/tuple_fields.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

// The position of `field` in the type's declared list serves as the index into a tuple: with
// fields `from`, `to`, asking for `to` reads item 1. An unknown type, an undeclared field or a
// value that is neither tuple nor map gives None, so callers cannot tell these from a stored None.
Value resolve_tuple_field(const ModelInput& in, const Value& tuple_type, const Value& field, const Value& tuple_val) {
  const std::optional<Value>& tuple_types = in.tuple_types;
  if (!tuple_types) throw AttributeError("'SciPyCSCCodeGenerator' object has no attribute 'tuple_types'");
  const Value* fields = tuple_types->map().find(tuple_type);
  if (!fields) return Value();
  const auto& fs = fields->items();
  for (size_t i = 0; i < fs.size(); ++i) {
    if (!py_equal(fs[i].at("name"), field)) continue;
    if (tuple_val.is_tuple()) {
      // A tuple shorter than its type is reported as a data fault here, before the index below
      // could run past its end.
      if (i >= tuple_val.items().size())
        throw data_fault("The tuple " + repr_clipped(tuple_val, 80) + " has no item for the field '" +
                         str_clipped(field, 60) + "' of the tuple type '" + str_clipped(tuple_type, 60) + "'");
      return tuple_val.items()[i];
    }
    if (tuple_val.is_map()) {
      // A record is read by field name, so its own order does not matter; an absent field gives
      // None, not a fault.
      const Value* v = tuple_val.map().find(field);
      return v ? *v : Value();
    }
    return Value();
  }
  return Value();
}

// For `x[(1, 2)]` the base is `x` and the rest, once its closing brackets are stripped, is `(1,
// 2)`. Nothing is returned only when parenthesised text cannot be read as a literal; a name
// without such an index, like `x[3]`, ends in the SemanticError.
std::optional<int64_t> resolve_tuple_index_varname(const ColumnModel& columns, const std::string& vname) {
  size_t open = vname.find('[');
  if (open != std::string::npos && !(vname.size() > 0 && vname[0] == '\'')) {
    try {
      std::string base = vname.substr(0, open);
      std::string rest = vname.substr(open + 1);
      while (!rest.empty() && rest.back() == ']') rest.pop_back();
      if (!rest.empty() && rest.front() == '(' && rest.back() == ')') {
        Value parsed;
        Reading r = literal_reading(rest, parsed);
        if (r == Reading::Fail) return std::nullopt;
        // Text the native reader cannot decide on goes to Python's own literal parser.
        if (r == Reading::Unknown) {
          try {
            parsed = python_literal_eval(rest);
          } catch (...) {
            if (!is_ordinary_error(std::current_exception())) throw;
            return std::nullopt;
          }
        }
        std::string column;
        if (const int64_t* col = find_indexed_column(*columns.var_indices, base, parsed, column)) return *col;
      }
    } catch (...) {
      // An ordinary error falls through to the SemanticError below; others pass on unchanged.
      if (!is_ordinary_error(std::current_exception())) throw;
    }
  }
  throw SemanticError("Variable '" + vname + "' not found in environment.");
}

std::vector<Value> get_tuple_set_names(const ModelInput& in, const Value& iterators) {
  std::vector<Value> out;
  for (const Value& it : iterators.items()) {
    if (!it.is_map()) throw AttributeError("'" + it.type_name() + "' object has no attribute 'get'");
    Value rng = it.get_or("range", Value::new_map());
    if (!rng.is_map()) throw AttributeError("'" + rng.type_name() + "' object has no attribute 'get'");
    if (rng.node_type() != node_kind::kNamedSet) continue;
    const Value* decl = in.decls.find(rng.get_or("name", Value()), nullptr);
    if (!decl) continue;
    std::string_view t = decl->node_type();
    if (t != node_kind::kSetOfTuples && t != node_kind::kSetOfTuplesExternal) continue;
    Value var = it.get_or("iterator", Value());
    // Python equality decides duplicates, and the first appearance sets the order.
    bool seen = false;
    for (const Value& o : out) seen = seen || py_equal(o, var);
    if (!seen) out.push_back(var);
  }
  return out;
}

}  // namespace tarvo::scipy
