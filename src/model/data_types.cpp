// Texts where the model declares numbers, in a caller's data dictionary.
#include "model/data_types.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <Python.h>

#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/declarations.hpp"

namespace tarvo {

namespace {

bool numeric_type(const Value* t) {
  if (!t || !t->is_str()) return false;
  const std::string& s = t->as_str();
  return s == "int" || s == "int+" || s == "float" || s == "float+" || s == "boolean";
}

std::string quoted(const Value& name) {
  return name.is_str() ? "'" + clipped(name.as_str(), 60) + "'" : repr_clipped(name, 60);
}

std::optional<int64_t> line_of(const Value& decl) {
  const Value* l = decl.get("lineno");
  if (l && l->is_int()) return l->as_int();
  return std::nullopt;
}

[[noreturn]] void refuse(const Value& decl, const std::string& what, const Value& got) {
  std::optional<int64_t> line = line_of(decl);
  std::string where = " (in the declaration of " + quoted(decl.at("name")) +
                      (line ? " at line " + std::to_string(*line) : std::string()) + ")";
  throw SemanticError(what + " must be a number, not " + got.type_name() + " " + repr_clipped(got, 60) + where, line);
}

// The first text among the values of a parameter's data: lists, tuples and
// maps are walked (a map's keys are indices, not values), and flat key/value
// lists, pair lists and labelled rows are read as the maps they stand for.
// Walked without recursion, each container once, so that deep or
// self-containing data ends.
std::optional<Value> first_text(const Value& data) {
  std::vector<Value> todo{data};
  std::unordered_set<const void*> seen;
  while (!todo.empty()) {
    Value v = std::move(todo.back());
    todo.pop_back();
    if (v.is_str()) return v;
    if (const void* id = v.identity(); id && !seen.insert(id).second) continue;
    if (v.is_list()) {
      Value as_map = convert_flat_kv_to_dict(v);
      if (as_map.is_none()) as_map = pair_list_to_dict(v);
      if (as_map.is_none()) as_map = pair_rows_to_dict(v);
      if (!as_map.is_none()) v = std::move(as_map);
    }
    if (v.is_map()) {
      v.map().for_each([&](const Value&, const Value& x) { todo.push_back(x); });
    } else if (v.is_sequence()) {
      for (const Value& x : v.items()) todo.push_back(x);
    }
  }
  return std::nullopt;
}

// An object of the caller's that is no value a model reads: neither a
// number (NumPy's included), a text, nor something to iterate (a set, an
// array). Written into a script it would be its repr, which does not run.
bool unreadable(const Value& v) {
  if (!v.is_opaque()) return false;
  PyObject* o = v.opaque_obj().ptr();
  if (PyNumber_Check(o) || PyIndex_Check(o)) return false;
  if (PyObject* it = PyObject_GetIter(o)) {
    Py_DECREF(it);
    return false;
  }
  PyErr_Clear();
  return true;
}

// The first such object among the values of a declaration's data (the keys
// of a map as well), walked as first_text walks.
std::optional<Value> first_unreadable(const Value& data) {
  std::vector<Value> todo{data};
  std::unordered_set<const void*> seen;
  while (!todo.empty()) {
    Value v = std::move(todo.back());
    todo.pop_back();
    if (unreadable(v)) return v;
    if (const void* id = v.identity(); id && !seen.insert(id).second) continue;
    if (v.is_map()) {
      v.map().for_each([&](const Value& k, const Value& x) {
        todo.push_back(k);
        todo.push_back(x);
      });
    } else if (v.is_sequence()) {
      for (const Value& x : v.items()) todo.push_back(x);
    }
  }
  return std::nullopt;
}

// The numeric fields of a tuple type, by position; empty when the type is
// not declared (or has none).
std::vector<std::pair<size_t, Value>> numeric_fields(const Value& decls, const Value& type_name) {
  std::vector<std::pair<size_t, Value>> out;
  for (const Value& d : decls.items()) {
    if (!d.is_map() || d.node_type() != "tuple_type") continue;
    const Value* name = d.get("name");
    if (!name || !name->is_str() || !type_name.is_str() || name->as_str() != type_name.as_str()) continue;
    const Value* fields = d.get("fields");
    if (!fields || !fields->is_sequence()) return out;
    for (size_t i = 0; i < fields->items().size(); ++i) {
      const Value& f = fields->items()[i];
      if (f.is_map() && numeric_type(f.get("field_type")))
        if (const Value* fname = f.get("name")) out.emplace_back(i, *fname);
    }
    return out;
  }
  return out;
}

void check_tuple_set(const Value& decls, const Value& decl, const Value& entry) {
  const Value* type_name = decl.get("tuple_type");
  if (!type_name) return;
  std::vector<std::pair<size_t, Value>> fields = numeric_fields(decls, *type_name);
  if (fields.empty()) return;
  const Value& elements = set_elements(entry);
  if (!elements.is_sequence()) return;
  for (const Value& e : elements.items()) {
    const Value& items = set_elements(e);
    if (!items.is_sequence()) continue;
    for (const auto& [pos, fname] : fields)
      if (pos < items.items().size() && items.items()[pos].is_str())
        refuse(decl, "The field " + quoted(fname) + " of an element of " + quoted(decl.at("name")), items.items()[pos]);
  }
}

}  // namespace

void check_numeric_data(const Value& ast, const Value& data) {
  if (!ast.is_map() || !data.is_map()) return;
  const Value* decls = ast.get("declarations");
  if (!decls || !decls->is_sequence()) return;
  for (const Value& decl : decls->items()) {
    if (!decl.is_map()) continue;
    const Value* name = decl.get("name");
    const Value* entry = name && name->is_str() ? data.map().find(*name) : nullptr;
    if (!entry) continue;
    if (std::optional<Value> odd = first_unreadable(*entry)) {
      std::optional<int64_t> line = line_of(decl);
      throw SemanticError("Data for " + quoted(*name) + " holds " + repr_clipped(*odd, 60) + " (" + odd->type_name() +
                              "), which is no value of a model: give numbers, texts, tuples, lists, sets or maps of "
                              "them (in the declaration of " + quoted(*name) +
                              (line ? " at line " + std::to_string(*line) : std::string()) + ")",
                          line);
    }
    const Value* kind = decl.get("type");
    if (is_param_kind(kind)) {
      if (!numeric_type(decl.get("value_type"))) continue;
      if (std::optional<Value> text = first_text(*entry)) refuse(decl, "Data for " + quoted(*name), *text);
    } else if (kind && kind->is_str() && kind->as_str() == "set_of_tuples_external") {
      check_tuple_set(*decls, decl, *entry);
    }
  }
}

}  // namespace tarvo
