// Texts where the model declares numbers, in a caller's data dictionary.
#include "model/data_types.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data_words.hpp"
#include "common/host_builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/declarations.hpp"
#include "model/node_kinds.hpp"

namespace tarvo {

namespace {

bool numeric_type(const Value* t) {
  if (!t || !t->is_str()) return false;
  const std::string& s = t->as_str();
  return s == "int" || s == "int+" || s == "float" || s == "float+" || s == "boolean";
}

// A value as the data file would spell it: a text in double quotes.
std::string data_text(const Value& v) {
  if (v.is_str()) return "\"" + clipped(v.as_str(), 60) + "\"";
  if (v.is_float() && std::isnan(v.as_float())) return "NaN";
  return repr_clipped(v, 60);
}

// The refusal the data file's reader gives for the same entry; `part` names the field.
[[noreturn]] void refuse(const Value& decl, const std::string& type, const Value& text, const std::string& part = "") {
  refuse_data(
      decl,
      "Data for " + quoted_name(decl.at("name")) + " must be " + declared_type_words(type) + ", not " + data_text(text),
      part);
}

// Whether a value of a caller's data is no value of the declared type
// `type`: a text where a number is declared, a fraction where an integer
// is, a negative number where a non-negative one is, NaN, or a number
// other than 0 and 1 where a boolean is. The data file's reader refuses
// each of these; read from a dictionary they would change the model
// (1.5 for an int bound). Texts and other scalars where texts are declared
// are left alone, as are numbers the caller holds in objects of its own.
bool wrong_for(const Value& v, const std::string& type) {
  if (v.is_str()) return true;
  if (!v.is_number()) return false;
  const double f = v.to_double();
  if (std::isnan(f)) return true;
  if (type == "boolean") return f != 0 && f != 1;
  if ((type == "int" || type == "int+") && v.is_float() && std::isfinite(f) && f != std::floor(f)) return true;
  return (type == "int+" || type == "float+") && f < 0;
}

// The first value of some data, in the order written, that is wrong for
// `type`: lists, tuples and maps are walked (a map's keys are indices, not
// values), and with `arrays` lists that stand for maps are read as those
// maps (the elements of a set are values all). Walked without recursion,
// each container once, so that deep or self-containing data ends.
std::optional<Value> first_wrong(const Value& data, bool arrays, const std::string& type) {
  std::vector<Value> todo{data};
  std::unordered_set<const void*> seen;
  while (!todo.empty()) {
    Value v = std::move(todo.back());
    todo.pop_back();
    if (wrong_for(v, type)) return v;
    if (const void* id = v.identity(); id && !seen.insert(id).second) continue;
    if (arrays) v = read_as_map(v);
    const size_t first = todo.size();
    if (v.is_map()) {
      v.map().for_each([&](const Value&, const Value& x) { todo.push_back(x); });
    } else if (v.is_sequence()) {
      for (const Value& x : v.items()) todo.push_back(x);
    }
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
  }
  return std::nullopt;
}

// Whether a value stands for several values, or for none, where the model
// declares one number or text: a list, tuple, map or set, or None (a
// caller's data never says "no value" by None: an entry it lacks is absent).
bool not_one_value(const Value& v) {
  if (v.is_none() || v.is_sequence() || v.is_map()) return true;
  return v.is_opaque() && host_is_collection(v.opaque_obj());
}

// The first value of a parameter's data, in the order written, that stands
// where the declared dimensions are all indexed and is no one value
// (not_one_value): the data itself for a parameter without dimensions, an
// item of a list of the last dimension, a map's value whose key reaches the
// last one. Lists that stand for maps are read as those maps; a tuple key
// stands for as many indices as it has items, or for one over a set of
// tuples. What stands above the last dimension (too few levels) is the
// shape checks' to refuse, and where the indices a key stands for are not
// clear the values below it are left alone. Walked without recursion, each
// container once per level.
std::optional<Value> first_not_one_value(const DeclarationIndex& decls, const Value& data, const Value* dims_node) {
  std::vector<Value> dims;
  if (dims_node && dims_node->is_sequence()) dims = dims_node->items();
  std::vector<bool> tuples;
  for (const Value& dim : dims) tuples.push_back(over_tuples(decls, dim));
  const size_t last = dims.size();
  struct At {
    Value v;
    size_t level;
  };
  std::vector<At> todo{{data, 0}};
  std::set<std::pair<const void*, size_t>> seen;
  while (!todo.empty()) {
    At at = std::move(todo.back());
    todo.pop_back();
    if (at.level == last) {
      if (not_one_value(at.v)) return at.v;
      continue;
    }
    if (const void* id = at.v.identity(); id && !seen.emplace(id, at.level).second) continue;
    const Value v = read_as_map(at.v);
    const size_t first = todo.size();
    if (v.is_map()) {
      v.map().for_each([&](const Value& k, const Value& x) {
        size_t step = 1;
        if (k.is_tuple() && !tuples[at.level]) {
          step = k.items().size();
          if (step == 0 || at.level + step > last) return;
          for (size_t i = at.level + 1; i < at.level + step; ++i)
            if (tuples[i]) return;
        }
        todo.push_back({x, at.level + step});
      });
    } else if (v.is_sequence()) {
      for (const Value& x : v.items()) todo.push_back({x, at.level + 1});
    }
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
  }
  return std::nullopt;
}

// Each set of an array of sets, given as a map or a list of them.
template <class F>
void for_each_set(const Value& entries, F&& visit) {
  if (entries.is_map()) entries.map().for_each([&](const Value&, const Value& set) { visit(set); });
  else if (entries.is_sequence())
    for (const Value& set : entries.items()) visit(set);
}

// The same over an array of sets: its entries as an array's, their elements as a set's.
std::optional<Value> first_wrong_in_sets(const Value& data, const std::string& type) {
  std::optional<Value> out;
  for_each_set(read_as_map(data), [&](const Value& set) {
    if (!out) out = first_wrong(set, false, type);
  });
  return out;
}

// An object of the caller's that is no value a model reads: neither a
// number (NumPy's included), a text, nor something to iterate (a set, an
// array). Written into a script it would be its repr, which does not run.
// An iterator is refused too: the first reader would use it up, and every
// later one (the check, the script's data line, the build) would see another
// value.
// A Fraction or Decimal that is not a whole number is refused too: a model's
// numbers are integers and floats, and rounding it is the caller's choice.
// So is binary data (bytes, bytearray, memoryview): iterable, it would be
// read as its byte values where numbers are declared and be no text where a
// text is, and a memoryview written into a script is a repr that does not run.
bool unreadable(const Value& v) {
  return v.is_opaque() && (host_is_iterator(v.opaque_obj()) || host_neither_number_nor_iterable(v.opaque_obj()) ||
                           host_exact_fraction(v.opaque_obj()) || host_is_binary(v.opaque_obj()));
}

// The first such object among the values of a declaration's data (the keys
// of a map and the elements of a set as well), walked as first_wrong walks.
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
    } else if (v.is_opaque() && host_is_set(v.opaque_obj())) {
      for (Value& x : host_items(v)) todo.push_back(std::move(x));
    }
  }
  return std::nullopt;
}

// The numeric fields of a tuple type: position, name and type; empty when
// the type is not declared (or has none).
struct NumericField {
  size_t pos;
  Value name;
  std::string type;
};
std::vector<NumericField> numeric_fields(const Value& decls, const Value& type_name) {
  std::vector<NumericField> out;
  for (const Value& d : decls.items()) {
    if (!d.is_map() || d.node_type() != "tuple_type") continue;
    const Value* name = d.get("name");
    if (!name || !name->is_str() || !type_name.is_str() || name->as_str() != type_name.as_str()) continue;
    const Value* fields = d.get("fields");
    if (!fields || !fields->is_sequence()) return out;
    for (size_t i = 0; i < fields->items().size(); ++i) {
      const Value& f = fields->items()[i];
      const Value* type = f.is_map() ? f.get("field_type") : nullptr;
      if (numeric_type(type))
        if (const Value* fname = f.get("name")) out.push_back({i, *fname, type->as_str()});
    }
    return out;
  }
  return out;
}

// The elements of one set of tuples: a value wrong for a numeric field is refused.
void check_tuples(const Value& decl, const std::vector<NumericField>& fields, const Value& set) {
  const Value& elements = set_elements(set);
  if (!elements.is_sequence()) return;
  for (const Value& e : elements.items()) {
    const Value& items = set_elements(e);
    if (!items.is_sequence()) continue;
    for (const NumericField& f : fields)
      if (f.pos < items.items().size() && wrong_for(items.items()[f.pos], f.type))
        refuse(decl, f.type, items.items()[f.pos], "the field " + quoted_name(f.name) + " of an element, ");
  }
}

// A set of tuples, or an array of them (`one_set` false): each set's elements.
void check_tuple_sets(const Value& decls, const Value& decl, const Value& type_name, const Value& entry, bool one_set) {
  std::vector<NumericField> fields = numeric_fields(decls, type_name);
  if (fields.empty()) return;
  if (one_set) return check_tuples(decl, fields, entry);
  for_each_set(entry, [&](const Value& set) { check_tuples(decl, fields, set); });
}

}  // namespace

std::string quoted_name(const Value& name) {
  return name.is_str() ? "'" + clipped(name.as_str(), 60) + "'" : repr_clipped(name, 60);
}

void refuse_data(const Value& decl, const std::string& what, const std::string& part) {
  const Value* l = decl.get("lineno");
  std::optional<int64_t> line;
  if (l && l->is_int()) line = l->as_int();
  throw SemanticError(what + " (" + part + "in the declaration of " + quoted_name(decl.at("name")) +
                          (line ? " at line " + std::to_string(*line) : std::string()) + ")",
                      line);
}

void check_numeric_data(const Value& ast, const Value& data) {
  if (!ast.is_map() || !data.is_map()) return;
  const Value* decls = ast.get("declarations");
  if (!decls || !decls->is_sequence()) return;
  const DeclarationIndex index(ast);
  for (const Value& decl : decls->items()) {
    if (!decl.is_map()) continue;
    const Value* name = decl.get("name");
    const Value* entry = name && name->is_str() ? data.map().find(*name) : nullptr;
    if (!entry) continue;
    if (std::optional<Value> odd = first_unreadable(*entry)) {
      if (host_is_iterator(odd->opaque_obj()))
        refuse_data(decl, "Data for " + quoted_name(*name) + " holds an iterator (" + odd->type_name() +
                              "), which can be read only once: give a list, a tuple or a set of its items");
      if (host_is_binary(odd->opaque_obj()))
        refuse_data(decl, "Data for " + quoted_name(*name) + " holds binary data (" + odd->type_name() +
                              "), which is no value of a model: a model takes numbers, texts (str: decode the "
                              "bytes), tuples, lists, sets and maps of them");
      if (host_exact_fraction(odd->opaque_obj()))
        refuse_data(decl, "Data for " + quoted_name(*name) + " holds " + repr_clipped(*odd, 60) +
                              ", which a model cannot hold exactly: its numbers are integers and floats, so "
                              "give a float where the rounded value is meant");
      refuse_data(decl,
                  "Data for " + quoted_name(*name) + " holds " + repr_clipped(*odd, 60) + " (" + odd->type_name() +
                      "), which is no value of a model: give numbers, texts, tuples, lists, sets or maps of them");
    }
    const Value* kind = decl.get("type");
    const std::string k = kind && kind->is_str() ? kind->as_str() : std::string();
    // Parameters and sets of numbers hold numbers; sets of tuples (or arrays
    // of them) hold numbers in their numeric fields.
    const Value* value_type = nullptr;
    if (is_param_kind(kind) || k == "typed_set_external") value_type = decl.get("value_type");
    else if (k == "set_of_tuples_array_external") value_type = decl.get("tuple_type");
    // One number or text in each place the dimensions index, however the
    // data is written.
    if (value_type && is_param_kind(kind) &&
        (numeric_type(value_type) || (value_type->is_str() && value_type->as_str() == "string")))
      if (std::optional<Value> many = first_not_one_value(index, *entry, decl.get("dimensions")))
        refuse(decl, value_type->as_str(), *many);
    if (numeric_type(value_type)) {
      const std::string& type = value_type->as_str();
      std::optional<Value> wrong = k == "typed_set_external"             ? first_wrong(*entry, false, type)
                                   : k == "set_of_tuples_array_external" ? first_wrong_in_sets(*entry, type)
                                                                         : first_wrong(*entry, true, type);
      if (wrong) refuse(decl, type, *wrong);
    } else if (k == "set_of_tuples_external" || k == "set_of_tuples_array_external") {
      if (const Value* type_name = decl.get("tuple_type"))
        check_tuple_sets(*decls, decl, *type_name, *entry, k == "set_of_tuples_external");
    }
  }
}

}  // namespace tarvo
