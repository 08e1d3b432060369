// Tuple set reader over native values; what only Python can answer (objects a
// caller passed, data that is not a map) is asked of python/tuple_sets_py.cpp.
#include "model/tuple_sets.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace tarvo {

namespace {

// Characters of a UTF-8 text, one text each, as Python iterates a str.
std::vector<Value> characters(const std::string& s) {
  std::vector<Value> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) n = s.size() - i;
    out.push_back(Value::str(s.substr(i, n)));
    i += n;
  }
  return out;
}

// Calls `f` on each item of `seq` in Python's iteration order (a map by its
// keys) until it returns true; TypeError for what Python cannot iterate.
bool each_item(const Value& seq, const std::function<bool(const Value&)>& f) {
  switch (seq.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      const std::vector<Value>& items = seq.items();
      for (size_t i = 0; i < items.size(); ++i)
        if (f(items[i])) return true;
      return false;
    }
    case Kind::Map: {
      std::vector<Value> keys;
      keys.reserve(seq.map().size());
      seq.map().for_each([&](const Value& k, const Value&) { keys.push_back(k); });
      for (const Value& k : keys)
        if (f(k)) return true;
      return false;
    }
    case Kind::Str: {
      for (const Value& ch : characters(seq.as_str()))
        if (f(ch)) return true;
      return false;
    }
    case Kind::Opaque: return host_each_item(seq.opaque_obj(), f);
    default: throw TypeError("'" + seq.type_name() + "' object is not iterable");
  }
}

std::vector<Value> converted_items(const Value& seq) {
  std::vector<Value> out;
  if (seq.is_sequence()) out.reserve(seq.items().size());
  each_item(seq, [&](const Value& item) {
    out.push_back(to_tuple_recursive(item));
    return false;
  });
  return out;
}

}  // namespace

Value to_tuple_recursive(const Value& val) {
  if (val.is_map()) {
    const Value* elements = val.get("elements");
    if (!elements) return val;
    DepthGuard guard(" while converting a set element");
    return Value::tuple(converted_items(*elements));
  }
  if (val.is_sequence()) {
    DepthGuard guard(" while converting a set element");
    return Value::tuple(converted_items(val));
  }
  return val;
}

Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict) {
  // Not a map (the conversion makes every dict one): Python decides what
  // membership and lookup mean for it.
  if (!data_dict.is_map()) return host_tuple_set(set_name, ast, data_dict);

  if (const Value* entry = data_dict.map().find(set_name)) {
    if (entry->is_map()) {
      if (const Value* elements = entry->get("elements")) return Value::list(converted_items(*elements));
      if (const Value* value = entry->get("value")) return Value::list(converted_items(*value));
      // neither key: the declarations decide
    } else if (entry->is_sequence()) {
      return Value::list(converted_items(*entry));
    } else {
      return *entry;
    }
  }

  Value declarations;
  if (ast.is_map()) {
    const Value* found = ast.get("declarations");
    declarations = found ? *found : Value::list();
  } else {
    declarations = host_declarations(ast);
  }

  const Value name = Value::str(set_name);
  std::optional<Value> result;
  each_item(declarations, [&](const Value& d) {
    if (!d.is_map()) {
      // Whatever `d.get(...)` means for it (an AttributeError for most).
      result = host_set_from_declaration(d, set_name);
      return result.has_value();
    }
    const Value* decl_name = d.get("name");
    if (!py_equal(decl_name ? *decl_name : Value::none(), name)) return false;
    const Value* kind = d.get("type");
    if (!kind) return false;
    bool is_set_kind = false;
    for (const char* k : kSetKinds) {
      if (py_equal(*kind, Value::str(k))) {
        is_set_kind = true;
        break;
      }
    }
    if (!is_set_kind) return false;
    if (const Value* elements = d.get("elements")) {
      result = Value::list(converted_items(*elements));
      return true;
    }
    if (const Value* value = d.get("value")) {
      result = Value::list(converted_items(*value));
      return true;
    }
    return false;
  });
  return result ? std::move(*result) : Value::list();
}

}  // namespace tarvo
