// Indexed names as script subscripts: a decision variable by its index
// tuple, an array of tuples level by level, a name over a set of tuples by
// its element, and data that the script holds either as a dict (read by
// key) or as nested lists (read by position), decided when the script runs.

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/index_types.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

using name_refs::refers_to;
using name_refs::RefersTo;

namespace {

std::vector<Value> list_field(const Value& node, const char* key) {
  const Value* v = node.get(key);
  return v ? iterate_items(*v) : std::vector<Value>();
}

}  // namespace

std::string list_start_text(const EmitParts& g, const Value* dim_decl) {
  // Lists hold a dimension from its declared start; 1 when none is declared.
  if (!dim_decl || !dim_decl->is_map()) return "1";
  std::string_view k = dim_decl->node_type();
  if (k != node_kind::kRangeIndex && k != node_kind::kNamedRangeDimension) return "1";
  const Value* start = dim_decl->get("start");
  if (!start || !start->is_map()) return "1";
  if (start->node_type() == node_kind::kNumber)
    if (const Value* v = start->get("value"); v && v->is_number()) return number_text(*v);
  return "(" + traverse_expression(g, *start, Value::new_map(), true) + ")";
}

std::string tuple_text(const EmitParts& g, const std::vector<Value>& elements, const Value& iters, bool symbolic) {
  std::vector<std::string> texts;
  for (const Value& e : elements) {
    if (e.is_map() && e.node_type() == node_kind::kBooleanLiteral)
      texts.push_back(e.get_or("value", Value()).truthy() ? "True" : "False");
    else if (e.is_map()) texts.push_back(traverse_expression(g, e, iters, symbolic));
    else texts.push_back(script_repr(e));
  }
  if (texts.size() == 1) return "(" + texts[0] + ",)";
  std::string out = "(";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + ")";
}

std::string index_text(const EmitParts& g, const Value& dim, const Value& iters, bool symbolic) {
  DepthGuard guard(" while printing an index for the gurobipy script");
  std::string_view k = dim.is_map() ? dim.node_type() : std::string_view();
  if (k == node_kind::kFieldAccessIndex || k == node_kind::kFieldAccess)
    return expr_field_access(g, dim, iters, symbolic);
  if (k == node_kind::kNumberLiteralIndex) return number_text(dim.at("value"));
  if (k == node_kind::kNameReferenceIndex) return bare_name(dim.at("name"), "Index", nullptr);
  if (k == node_kind::kIndexedName) return expr_indexed_name(g, dim, iters, symbolic);
  if (k == node_kind::kStringLiteral) return script_repr(dim.at("value"));
  if (k == node_kind::kBinop) {
    const Value& op = dim.at("op");
    std::string left = index_text(g, dim.at("left"), iters, symbolic);
    std::string right = index_text(g, dim.at("right"), iters, symbolic);
    if (!op.is_str() || (op.as_str() != "+" && op.as_str() != "-" && op.as_str() != "*" && op.as_str() != "/"))
      throw ValueError("Unsupported operator " + repr_clipped(op, 60) + " in an index.");
    return "(" + left + " " + op.as_str() + " " + right + ")";
  }
  if (k == node_kind::kUminus) return "-(" + index_text(g, dim.at("value"), iters, symbolic) + ")";
  if (k == node_kind::kParens) return "(" + index_text(g, dim.at("expression"), iters, symbolic) + ")";
  if (k == node_kind::kTupleLiteral) return tuple_text(g, list_field(dim, "elements"), iters, symbolic);
  if (dim.is_map()) {
    if (const Value* v = dim.get("value")) {
      if (k == node_kind::kName) return bare_name(*v, "Name", nullptr);
      if (v->is_str()) return bare_name(*v, "Index", nullptr);
      return number_text(*v);
    }
    if (const Value* n = dim.get("name")) return bare_name(*n, "Index", nullptr);
  }
  throw SemanticError(written::not_taken(dim, "an index"));
}

namespace {

// An indexed name whose node lists no index: the tree is wrong, not the data.
[[noreturn]] void no_index(const Value& node, const Value& name) {
  const Value* l = node.get("lineno");
  std::optional<int64_t> line;
  if (l && l->is_int()) line = l->as_int();
  throw SemanticError("The indexed name '" + str_clipped(name, 60) + "' has no index" +
                          (line ? " (at line " + std::to_string(*line) + ")" : std::string()),
                      line);
}

}  // namespace

std::string expr_indexed_name(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  const Value& base_name = node.at("name");
  const std::string b = bare_name(base_name, "Name", nullptr);
  const Value* decl = find_declaration(inputs(g), base_name);

  // A name declared over a set of tuples.
  bool tuple_indexed = false;
  if (decl) {
    std::vector<Value> dd = list_field(*decl, "dimensions");
    if (dd.size() == 1 && dd[0].node_type() == node_kind::kNamedSetDimension) {
      const Value* sd = find_declaration(inputs(g), dd[0].at("name"));
      tuple_indexed =
          sd && (sd->node_type() == node_kind::kSetOfTuples || sd->node_type() == node_kind::kSetOfTuplesExternal);
    }
  }
  std::optional<std::string> element_key;
  if (tuple_indexed) {
    std::vector<Value> dims = iterate_items(node.at("dimensions"));
    if (dims.empty()) no_index(node, base_name);
    const Value& d = dims[0];
    std::string_view dk = d.node_type();
    if (dk == node_kind::kNameReferenceIndex || dk == node_kind::kName) {
      // The compiler writes a loop variable as a name reference; a plain name node holds it in `value`.
      const Value* n = d.get("name");
      return b + "[" + bare_name(n ? *n : d.at("value"), "Index", nullptr) + "]";
    }
    if (dk == node_kind::kTupleLiteral) {
      std::vector<Value> els = list_field(d, "elements");
      std::string t = tuple_text(g, els, iters, symbolic);
      std::string positions;
      for (const Value& e : els)
        positions += "[((" + (e.is_map() ? traverse_expression(g, e, iters, symbolic) : script_repr(e)) + ") - 1)]";
      return "(" + b + "[" + t + "] if isinstance(" + b + ", dict) else " + b + positions + ")";
    }
    // Any other index keys the name as the forms below print it; an element
    // of an array of tuples, which the script holds as a map of its fields,
    // keys it by the tuple of its fields, as the set's elements are.
    if (dk == node_kind::kIndexedName) {
      const Value* ad = find_declaration(inputs(g), d.at("name"));
      if (ad && (ad->node_type() == node_kind::kTupleArray || ad->node_type() == node_kind::kTupleArrayExternal)) {
        const std::string e = index_text(g, d, iters, symbolic);
        element_key = "(tuple(" + e + ".values()) if isinstance(" + e + ", dict) else " + e + ")";
      }
    }
  }
  // The text of the i-th index of the node.
  auto key_text = [&](size_t i, const Value& d) {
    return i == 0 && element_key ? *element_key : index_text(g, d, iters, symbolic);
  };

  // A variable's column (a name the tree leaves unresolved may be one), else data.
  const RefersTo ref = refers_to(node);
  if ((ref == RefersTo::Variable || ref == RefersTo::Unknown) && columns(g).gurobi_var_map.map().contains(base_name)) {
    std::vector<Value> dims = iterate_items(node.at("dimensions"));
    std::vector<std::string> ks;
    for (const Value& d : dims) {
      // (a literal of the wrong kind is no key of the variable: refused as the compiler words it)
      if (decl)
        if (std::optional<std::string> fault = index_types::literal_index_fault(
                *decl, ks.size(), d, [&](const Value& name) { return find_declaration(inputs(g), name); }))
          throw SemanticError(*fault, written::line_of(d) ? written::line_of(d) : written::line_of(node));
      ks.push_back(key_text(ks.size(), d));
    }
    if (ks.size() == 1) return b + "[" + ks[0] + "]";
    std::string out = b + "[(";
    for (size_t i = 0; i < ks.size(); ++i) out += (i ? ", " : "") + ks[i];
    return out + ")]";
  }

  if (decl && (decl->node_type() == node_kind::kTupleArray || decl->node_type() == node_kind::kTupleArrayExternal)) {
    std::string out = b;
    for (const Value& d : iterate_items(node.at("dimensions"))) out += "[" + index_text(g, d, iters, symbolic) + "]";
    return out;
  }

  // Data.
  std::vector<Value> dims_decl = decl ? list_field(*decl, "dimensions") : std::vector<Value>();
  std::vector<Value> dims = list_field(node, "dimensions");
  if (dims.size() == 1 && dims[0].is_map() && dims[0].node_type() == node_kind::kTupleLiteral)
    dims = list_field(dims[0], "elements");
  const Value* container = inputs(g).data_dict.map().find(base_name);
  bool dict_shaped = (columns(g).dict_params && columns(g).dict_params->contains(str(base_name))) ||
                     (container && container->is_map());
  bool tuple_keys = false;
  if (container && container->is_map())
    container->map().for_each([&](const Value& key, const Value&) { tuple_keys = tuple_keys || key.is_tuple(); });
  std::vector<std::string> ks, ls;
  for (size_t i = 0; i < dims.size(); ++i) {
    ks.push_back(key_text(i, dims[i]));
    if (i < dims_decl.size() && dims_decl[i].node_type() == node_kind::kNamedSetDimension)
      ls.push_back(bare_name(dims_decl[i].at("name"), "Set", nullptr) + "_index[" + ks[i] + "]");
    else
      ls.push_back("_tarvo_position(" + ks[i] + ", " +
                   list_start_text(g, i < dims_decl.size() ? &dims_decl[i] : nullptr) + ")");
  }
  std::string positions;
  for (const std::string& l : ls) positions += "[" + l + "]";
  if (dict_shaped && (tuple_keys || ks.size() >= 2)) {
    if (ks.empty()) no_index(node, base_name);
    const std::string& k1 = ks[0];
    if (ks.size() == 1) {
      // One index into a map with tuple keys: the one-element tuple, else
      // the element itself as the key, else the list position.
      const std::string t = "(" + k1 + ",)";
      return "(" + b + "[" + t + "] if isinstance(" + b + ", dict) and (" + t + ") in " + b + " else (" + b + "[" + k1 +
             "] if isinstance(" + b + ", dict) and " + k1 + " in " + b + " else " + b + positions + "))";
    }
    std::string t = "(";
    for (size_t i = 0; i < ks.size(); ++i) t += (i ? ", " : "") + ks[i];
    t += ")";
    const std::string& f = ls[1];
    // A map of maps (a tuple's array field over a set of tuples, p -> c ->
    // value) is read key by key.
    std::string nested = b;
    for (const std::string& k : ks) nested += "[" + k + "]";
    return "(" + b + "[" + t + "] if isinstance(" + b + ", dict) and (" + t + ") in " + b + " else (" + b + "[" + k1 +
           "][" + f + "] if isinstance(" + b + ", dict) and " + k1 + " in " + b + " and isinstance(" + b + "[" + k1 +
           "], (list,tuple)) else (" + nested + " if isinstance(" + b + ", dict) and " + k1 + " in " + b +
           " and isinstance(" + b + "[" + k1 + "], dict) else " + b + positions + ")))";
  }
  if (dict_shaped) {
    if (ks.empty()) no_index(node, base_name);
    return "(" + b + "[" + ks[0] + "] if isinstance(" + b + ", dict) else " + b + "[" + ls[0] + "])";
  }
  return b + positions;
}

}  // namespace tarvo::gurobi
