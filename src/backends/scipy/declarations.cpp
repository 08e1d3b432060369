// Declaration lookup by name and kind, and the best known bounds of a column.
#include "common/pyrepr.hpp"
#include "backends/scipy/generator.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Matches ^([A-Za-z][A-Za-z0-9]*)(?:_.*)?$ and gives the first group.
bool base_name_of(const std::string& s, std::string& base) {
  auto alpha = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // The first character must be an ASCII letter, so "x1_max" gives "x1", while "2x" and "_x" give
  // nothing and leave `base` untouched.
  if (s.empty() || !alpha(s[0])) return false;
  size_t i = 1;
  while (i < s.size() && (alpha(s[i]) || digit(s[i]))) ++i;
  // As with Python's "$", one newline may end the text.
  if (i < s.size() && !(s[i] == '\n' && i == s.size() - 1)) {
    if (s[i] != '_') return false;
    // Python's "." does not match a newline, so after the underscore a newline is accepted only as
    // the very last character.
    size_t nl = s.find('\n', i);
    if (nl != std::string::npos && nl != s.size() - 1) return false;
  }
  base = s.substr(0, i);
  return true;
}

}  // namespace

void Generator::index_declarations() const {
  // The index is created before the early returns, so that callers find it present and do not
  // build it again on each lookup. It stores positions in the declaration list and goes stale if
  // that list changes.
  decl_index_.emplace();
  const Value& decls = ast.at("declarations");
  if (!decls.is_sequence()) {
    decl_index_->linear_only = true;
    return;
  }
  const auto& items = decls.items();
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& d = items[i];
    const Value* name = d.is_map() ? d.get("name") : nullptr;
    if (!d.is_map() || (name && !name->is_str())) {
      decl_index_->linear_only = true;  // keep the walk's own errors and comparisons
      return;
    }
    // Positions are appended in list order, so an indexed walk meets the matches in the same order
    // as a linear one. A declaration without a name is left out, since it cannot equal the text
    // names the index serves.
    if (name) decl_index_->by_name[name->as_str()].push_back(i);
  }
}

template <class F>
void Generator::walk_matching_decls(const Value& name, const Value* decl_type, const Value& decls, F&& on_match) const {
  // A missing name or type is compared as None, so looking up None finds unnamed declarations. A
  // null or None `decl_type` accepts every type.
  auto matches = [&](const Value& d) {
    if (!d.is_map()) not_a_node("A declaration", d);
    static const Value none;
    const Value* n = d.get("name");
    if (!py_equal(n ? *n : none, name)) return false;
    if (!decl_type || decl_type->is_none()) return true;
    const Value* t = d.get("type");
    return py_equal(t ? *t : none, *decl_type);
  };
  if (!decls.is_sequence()) throw py::type_error("'" + decls.type_name() + "' object is not iterable");
  const auto& items = decls.items();
  // Only text names can use the index. Other names, and lists marked linear_only, take the full
  // walk, where a malformed declaration raises its error when the walk reaches it.
  if (decl_index_ && !decl_index_->linear_only && name.is_str()) {
    auto it = decl_index_->by_name.find(name.as_str());
    if (it == decl_index_->by_name.end()) return;
    // The index settles the name alone, so `matches` is still needed for the type. The walk ends
    // as soon as on_match returns false.
    for (size_t i : it->second)
      if (matches(items[i]) && !on_match(items[i])) return;
    return;
  }
  for (const Value& d : items)
    if (matches(d) && !on_match(d)) return;
}

const Value* Generator::find_decl(const Value& name, const Value* decl_type) const {
  const Value& decls = ast.at("declarations");
  if (!decl_index_) index_declarations();
  const Value* found = nullptr;
  // Returning false stops at the first match. The pointer refers into the tree and holds only
  // while the declaration list is left alone.
  walk_matching_decls(name, decl_type, decls, [&](const Value& d) {
    found = &d;
    return false;
  });
  return found;
}

std::vector<Value> Generator::find_decls(const Value& name, const Value* decl_type) const {
  std::vector<Value> out;
  const Value* decls = ast.get("declarations");
  if (!decls) return out;
  if (!decl_index_) index_declarations();
  walk_matching_decls(name, decl_type, *decls, [&](const Value& d) {
    out.push_back(d);
    return true;
  });
  return out;
}

std::pair<Value, Value> Generator::infer_var_bounds(const Value& vname) const {
  if (vname.is_str()) {
    if (const int64_t* col = var_indices.find(vname.as_str())) {
      int64_t n = static_cast<int64_t>(bounds.size());
      int64_t k = *col < 0 ? *col + n : *col;  // list indexing: negative counts from the end
      // An index still out of range after the shift is not an error here; the lookup goes on to
      // the collected bounds.
      if (k >= 0 && k < n) return {bounds[k].lo, bounds[k].hi};
    }
  }
  auto collected = [&](const std::optional<Value>& m, const Value& key) {
    if (!m) return Value();
    const Value* v = m->map().find(key);
    return v ? *v : Value();
  };
  Value lo = collected(collected_lbs, vname), hi = collected(collected_ubs, vname);
  // One known side is enough to stop: the other stays None and is not filled in from the base
  // name.
  if (!lo.is_none() || !hi.is_none()) return {lo, hi};
  if (!vname.is_str()) throw py::type_error("expected string or bytes-like object, got '" + vname.type_name() + "'");
  std::string base;
  if (!base_name_of(vname.as_str(), base)) return {Value(), Value()};
  Value b = Value::str(base);
  // The last resort is the family name: "x_3" without bounds of its own takes those collected for
  // "x".
  return {collected(collected_lbs, b), collected(collected_ubs, b)};
}

}  // namespace tarvo
