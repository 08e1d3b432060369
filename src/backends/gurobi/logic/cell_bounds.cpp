// Bounds of cells read one by one: the values a loop's range runs over,
// the number a cell of data holds once its indices are literals, and the
// widest interval the rows imply over the cells a cell with loop indices
// may be (row_bounds.cpp reads the rows; interval_bounds.cpp the hulls).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/bound_propagation.hpp"
#include "model/data_shapes.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

namespace {

// The most values one range or set is read with, and cells one hull spans.
constexpr size_t kMostValues = 100000;

// A whole number an end of a range settles to.
std::optional<int64_t> whole_end(const BoundParts& g, const Value* end) {
  if (!end) return std::nullopt;
  std::optional<Interval> iv = linear_bounds_safe(g, *end);
  if (!iv || !iv->first || !iv->second || *iv->first != *iv->second) return std::nullopt;
  const double v = *iv->first;
  if (std::floor(v) != v || std::fabs(v) > 1e15) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The tuple a tuple literal of numbers and texts written as an index holds
// (a loop's tuple written in); none for any other index.
std::optional<Value> tuple_index_value(const Value& dim) {
  if (nodes::kind_of(dim) != node_kind::kTupleLiteral) return std::nullopt;
  const Value* elements = dim.get("elements");
  if (!elements || !elements->is_sequence() || elements->items().empty()) return std::nullopt;
  std::vector<Value> fields;
  for (const Value& e : elements->items()) {
    std::optional<Value> v = index_value(e);
    if (!v) return std::nullopt;
    fields.push_back(*v);
  }
  return Value::tuple(std::move(fields));
}

}  // namespace

std::optional<Value> index_value(const Value& dim) {
  const std::string_view k = nodes::kind_of(dim);
  if (k != node_kind::kNumberLiteralIndex && k != node_kind::kNumber && k != node_kind::kStringLiteral &&
      k != "string_literal_index")
    return std::nullopt;
  const Value* v = dim.get("value");
  if (!v || !(v->is_number() || v->is_str())) return std::nullopt;
  return *v;
}

std::optional<double> data_cell(const BoundParts& g, const Value& node) {
  const Value* base = node.get("name");
  const Value* dims = node.get("dimensions");
  const Value* decl = base ? find_declaration(inputs(g), *base) : nullptr;
  const Value* decl_dims = decl ? decl->get("dimensions") : nullptr;
  if (!dims || !decl_dims || !dims->is_sequence() || !decl_dims->is_sequence() ||
      dims->items().size() != decl_dims->items().size() || dims->items().empty())
    return std::nullopt;
  const Value* value = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(*base) : nullptr;
  if (!value) value = decl->get("value");
  if (!value) return std::nullopt;
  std::vector<Value> keys;
  for (const Value& d : dims->items()) {
    std::optional<Value> v = index_value(d);
    if (!v) v = tuple_index_value(d);
    if (!v) return std::nullopt;
    keys.push_back(*v);
  }
  Value at = *value;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (at.is_map()) {
      if (at.map().contains(Value::str("type"))) return std::nullopt;  // an expression, not data
      const Value* next = at.map().find(keys[i]);
      if (!next && i + 1 < keys.size()) {
        // A map by whole label tuples.
        next =
            at.map().find(Value::tuple(std::vector<Value>(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end())));
        if (next) i = keys.size() - 1;
      }
      if (!next) return std::nullopt;
      at = *next;
    } else if (at.is_sequence()) {
      // A list in the order of the dimension's values.
      // (a tuple index: the position of its tuple in the set)
      std::optional<std::vector<Value>> values =
          keys[i].is_tuple() ? tuple_domain(g, decl_dims->items()[i]) : loop_domain(g, decl_dims->items()[i]);
      if (!values) return std::nullopt;
      size_t pos = 0;
      while (pos < values->size() && !py_equal((*values)[pos], keys[i])) ++pos;
      if (pos >= values->size() || pos >= at.items().size()) return std::nullopt;
      at = at.items()[pos];
    } else {
      return std::nullopt;
    }
  }
  if (!at.is_number() || at.is_bool() || !std::isfinite(at.to_double())) return std::nullopt;
  return at.to_double();
}

std::optional<std::vector<Value>> loop_domain(const BoundParts& g, const Value& range) {
  const RangeNodes r = range_nodes(inputs(g), range);
  if (r.name) {
    // A set (or a range) the data or its declaration gives.
    const Value* value = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(*r.name) : nullptr;
    if (!value)
      if (const Value* d = find_declaration(inputs(g), *r.name, {node_kind::kTypedSet})) value = d->get("value");
    if (!value) return std::nullopt;
    const Value& elements = set_elements(*value);
    if (!elements.is_sequence() || elements.items().size() > kMostValues) return std::nullopt;
    std::vector<Value> out;
    for (const Value& e : elements.items()) {
      if (!(e.is_str() || (e.is_number() && !e.is_bool()))) return std::nullopt;
      out.push_back(e);
    }
    return out;
  }
  const std::optional<int64_t> a = whole_end(g, r.start), b = whole_end(g, r.end);
  if (!a || !b) return std::nullopt;
  if (*b >= *a && static_cast<uint64_t>(*b - *a) >= kMostValues) return std::nullopt;
  std::vector<Value> out;
  for (int64_t v = *a; v <= *b; ++v) out.push_back(Value::integer(v));
  return out;
}

std::optional<std::vector<Value>> tuple_domain(const BoundParts& g, const Value& range) {
  const RangeNodes r = range_nodes(inputs(g), range);
  if (!r.name) return std::nullopt;
  const Value* value = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(*r.name) : nullptr;
  if (!value)
    if (const Value* d = find_declaration(inputs(g), *r.name, {node_kind::kSetOfTuples})) value = d->get("value");
  if (!value) return std::nullopt;
  const Value& elements = set_elements(*value);
  if (!elements.is_sequence() || elements.items().size() > kMostValues) return std::nullopt;
  // Each tuple once, as the set holds it.
  std::vector<Value> out;
  std::set<std::string> seen;
  for (const Value& e : elements.items()) {
    const Value& fields = set_elements(e);
    if (!fields.is_sequence() || fields.items().empty() || fields.is_str()) return std::nullopt;
    for (const Value& f : fields.items())
      if (!(f.is_str() || (f.is_number() && !f.is_bool()))) return std::nullopt;
    // (1 and 1.0 are one element, as Python's set holds them)
    std::string key;
    for (const Value& f : fields.items()) {
      const bool whole = f.is_float() && std::isfinite(f.as_float()) && std::floor(f.as_float()) == f.as_float() &&
                         std::fabs(f.as_float()) < 9.0e15;
      key += (whole ? script_repr(Value::integer(static_cast<int64_t>(f.as_float()))) : script_repr(f)) + ",";
    }
    if (seen.insert(key).second) out.push_back(Value::tuple(fields.items()));
  }
  return out;
}

std::optional<Interval> cell_hull(const BoundParts& g, const Value& node) {
  RowFacts& facts = row_facts(g);
  if (facts.implied_lbs.empty() && facts.implied_ubs.empty()) return std::nullopt;
  const Value* base = node.get("name");
  const Value* dims = node.get("dimensions");
  const Value* decl = base ? find_declaration(inputs(g), *base, {node_kind::kDvarIndexed}) : nullptr;
  const Value* decl_dims = decl ? decl->get("dimensions") : nullptr;
  if (!base || !base->is_str() || !dims || !decl_dims || !dims->is_sequence() || !decl_dims->is_sequence() ||
      dims->items().size() != decl_dims->items().size() || dims->items().empty())
    return std::nullopt;
  // The pattern: a literal index stays, any other may be any value.
  std::vector<std::optional<Value>> fixed;
  std::string pattern = base->as_str() + "[";
  for (const Value& d : dims->items()) {
    fixed.push_back(index_value(d));
    pattern += (fixed.size() > 1 ? "," : "") + (fixed.back() ? script_repr(*fixed.back()) : std::string("?"));
  }
  pattern += "]";
  if (auto it = facts.cell_hulls.find(pattern); it != facts.cell_hulls.end()) return it->second;
  facts.cell_hulls[pattern] = std::nullopt;
  std::vector<std::vector<Value>> values;
  size_t cells = 1;
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (fixed[i]) {
      values.push_back({*fixed[i]});
      continue;
    }
    std::optional<std::vector<Value>> all = loop_domain(g, decl_dims->items()[i]);
    if (!all || all->empty()) return std::nullopt;
    cells *= all->size();
    if (cells > kMostValues) return std::nullopt;
    values.push_back(std::move(*all));
  }
  // A cell no row reads keeps the bounds its declaration gives every cell.
  const Interval declared = var_bounds_safe(g, node);
  const double declared_lo = declared.first.value_or(-propagation::kInfinity);
  const double declared_hi = declared.second.value_or(propagation::kInfinity);
  double lo = propagation::kInfinity, hi = -propagation::kInfinity;
  std::vector<size_t> at(values.size(), 0);
  for (;;) {
    std::string key = base->as_str() + "[";
    for (size_t i = 0; i < values.size(); ++i) key += (i ? "," : "") + script_repr(values[i][at[i]]);
    key += "]";
    auto l = facts.implied_lbs.find(key);
    auto h = facts.implied_ubs.find(key);
    lo = std::min(lo, l == facts.implied_lbs.end() ? declared_lo : l->second);
    hi = std::max(hi, h == facts.implied_ubs.end() ? declared_hi : h->second);
    size_t i = values.size();
    while (i > 0 && ++at[i - 1] == values[i - 1].size()) at[--i] = 0;
    if (i == 0) break;
  }
  Interval out{std::isfinite(lo) ? std::optional<double>(lo) : std::nullopt,
               std::isfinite(hi) ? std::optional<double>(hi) : std::nullopt};
  facts.cell_hulls[pattern] = out;
  return out;
}

}  // namespace tarvo::gurobi
