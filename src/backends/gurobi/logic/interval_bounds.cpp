// Interval bounds of the expressions a big-M is taken from: a decision
// variable by its declared type and bounds and by the bounds collected from
// simple constraints (only those that hold for every element), a loop
// variable by the ranges of its loops, data by its values, truth values by
// [0, 1], numbers, + -, products of bounded factors, division by a constant,
// and sums over numeric ranges; and the big-M and strict gap taken from them.
// Writes nothing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/big_m.hpp"
#include "model/logic_reading.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/range_lengths.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

using name_refs::refers_to;
using name_refs::RefersTo;

namespace {

using nodes::kind_of;

// A bound written in a declaration as a number, or as a minus before one.
std::optional<double> literal_number(const Value* node) {
  if (!node || !node->is_map()) return std::nullopt;
  std::string_view k = kind_of(*node);
  if (k == node_kind::kNumber) {
    const Value* v = node->get("value");
    if (!v || !v->is_number()) return std::nullopt;
    double d = v->to_double();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (k == node_kind::kUminus) {
    std::optional<double> inner = literal_number(node->get("value"));
    if (inner) return -*inner;
  }
  if (k == node_kind::kParens) return literal_number(node->get("expression"));
  return std::nullopt;
}

void tighten(Interval& iv, const Interval& by) {
  if (by.first) iv.first = iv.first ? std::max(*iv.first, *by.first) : *by.first;
  if (by.second) iv.second = iv.second ? std::min(*iv.second, *by.second) : *by.second;
}

// Ends of intervals: none stands for an infinite end; so does an end that
// is not finite.
std::optional<double> finite_end(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// (every end rounded outward, model/interval.hpp: the comparisons these
// intervals decide are decided for the exact ones)
std::optional<double> add_ends(const std::optional<double>& a, const std::optional<double>& b, bool upper) {
  return a && b ? finite_end(outward::sum(*a, *b, upper)) : std::nullopt;
}

std::optional<double> negated(const std::optional<double>& a) { return a ? std::optional<double>(-*a) : std::nullopt; }

// c times every point of `iv`.
Interval scaled(const Interval& iv, double c) {
  if (c == 0.0) return Interval{0.0, 0.0};
  auto times = [&](const std::optional<double>& e, bool upper) {
    return e ? finite_end(outward::product(c, *e, upper)) : std::nullopt;
  };
  return c > 0 ? Interval{times(iv.first, false), times(iv.second, true)}
               : Interval{times(iv.second, false), times(iv.first, true)};
}

// Every point of `iv` divided by c (not 0).
Interval divided(const Interval& iv, double c) {
  auto over = [&](const std::optional<double>& e, bool upper) {
    return e ? finite_end(outward::quotient(*e, c, upper)) : std::nullopt;
  };
  return c > 0 ? Interval{over(iv.first, false), over(iv.second, true)}
               : Interval{over(iv.second, false), over(iv.first, true)};
}

// The base name a name node refers to.
const Value* base_name(const Value& node) {
  std::string_view k = kind_of(node);
  if (k == node_kind::kName) return node.get("value");
  if (k == node_kind::kIndexedName) return node.get("name");
  return nullptr;
}

// Whether every plain name in a bound is data (a name of the declaration's
// own index would read as a loop of the row being switched).
bool data_only(const Inputs& in, const Value& node) {
  DepthGuard guard("reading a bound");
  if (node.is_map()) {
    if (kind_of(node) == node_kind::kName) {
      const Value* name = base_name(node);
      const Value& data = in.data_dict;
      return name && data.is_map() && data.map().contains(*name);
    }
    // (the indices of an indexed name do not matter: its interval is that of all its values)
    if (kind_of(node) == node_kind::kIndexedName) return true;
    for (const auto& [key, v] : node.map().items())
      if (!data_only(in, v)) return false;
    return true;
  }
  if (node.is_list() || node.is_tuple())
    for (const Value& v : iterate_items(node))
      if (!data_only(in, v)) return false;
  return true;
}

}  // namespace

namespace {

// A bound each element states through the declaration's own indices
// (`d[k in 1..2] in k-2..k+1`, `in lo[k]..hi[k]`): its interval with each
// index over its dimension, which holds for every element. None where an
// index's dimension has no interval.
std::optional<Interval> over_declared_indices(const BoundParts& g, const Value& decl, const Value& bound) {
  const Value* iterators = decl.get("iterators");
  const Value* dimensions = decl.get("dimensions");
  if (!iterators || !dimensions || !iterators->is_sequence() || !dimensions->is_sequence() ||
      iterators->items().size() != dimensions->items().size())
    return std::nullopt;
  // The indices' intervals stand in for the loop variables of those names
  // while the bound is read, and the loops' own come back after.
  struct Standing {
    std::unordered_map<std::string, std::optional<Interval>>& intervals;
    std::vector<std::pair<std::string, std::optional<std::optional<Interval>>>> saved;
    ~Standing() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (it->second) intervals[it->first] = *it->second;
        else intervals.erase(it->first);
    }
  } standing{row_facts(g).loop_intervals, {}};
  for (size_t i = 0; i < iterators->items().size(); ++i) {
    const Value& it = iterators->items()[i];
    const Value* name = it.is_map() ? it.get("iterator") : nullptr;
    if (!name || !name->is_str()) continue;  // (an index the bound cannot name)
    const std::optional<Interval> range = range_interval(g, dimensions->items()[i]);
    if (!range) return std::nullopt;
    auto at = standing.intervals.find(name->as_str());
    standing.saved.emplace_back(name->as_str(), at == standing.intervals.end()
                                                    ? std::nullopt
                                                    : std::optional<std::optional<Interval>>(at->second));
    standing.intervals[name->as_str()] = range;
  }
  return bounds_rec(g, bound);
}

}  // namespace

Interval var_bounds_safe(const BoundParts& g, const Value& var_node) {
  const Value* name = base_name(var_node);
  if (!name) return {};
  const Value* decl = find_declaration(inputs(g), *name);
  if (!decl || !decl->is_map() || decl->map().empty()) return {};
  Interval iv;
  const Value* type = decl->get("var_type");
  if (nodes::text_is(type, "boolean")) iv = {0.0, 1.0};
  else if (nodes::text_is(type, "int+") || nodes::text_is(type, "float+")) iv.first = 0.0;
  // Bounds the declaration states as numbers hold for every element, and so
  // do the ends of a bound read from the data, where the script writes them
  // on the columns (a scalar's keys are no bound of its column).
  if (writes_stated_bounds(*decl)) {
    auto end = [&](const char* key, bool upper) -> std::optional<double> {
      const Value* b = decl->get(key);
      if (std::optional<double> v = literal_number(b)) return v;
      if (!b || !b->is_map()) return std::nullopt;
      std::optional<Interval> range =
          data_only(inputs(g), *b) ? bounds_rec(g, *b) : over_declared_indices(g, *decl, *b);
      if (!range) return std::nullopt;
      return upper ? range->second : range->first;
    };
    tighten(iv, {end("lower_bound", false), end("upper_bound", true)});
  }
  return iv;
}

// Whether a forall's iterator range runs over the whole declared dimension.
namespace {

struct RangeEnds {
  std::optional<double> start, end;
  const Value* name = nullptr;
};

}  // namespace

bool collected_bound_covers(Columns& cols, const Inputs& in, const Value& base, bool upper) {
  if (!cols.covering_bounds) {
    cols.covering_bounds = Value::new_map();
    auto ends_of = [&](const Value& r) {
      RangeEnds e;
      std::string_view k = kind_of(r);
      if (k == node_kind::kNamedRange || k == node_kind::kNamedRangeDimension) e.name = r.get("name");
      const Value* src = &r;
      if (k == node_kind::kNamedRange && e.name)
        if (const Value* d = find_declaration(in, *e.name, {node_kind::kRangeInline})) src = d;
      e.start = literal_number(src->get("start"));
      e.end = literal_number(src->get("end"));
      return e;
    };
    auto same_domain = [&](const Value& range, const Value& dim) {
      RangeEnds a = ends_of(range), b = ends_of(dim);
      if (a.name && b.name && py_equal(*a.name, *b.name)) return true;
      return a.start && a.end && b.start && b.end && *a.start == *b.start && *a.end == *b.end;
    };
    // loops: the iterator records of the unfiltered foralls around.
    std::function<void(const Value&, const std::vector<Value>&)> walk = [&](const Value& c,
                                                                            const std::vector<Value>& loops) {
      if (!c.is_map()) return;
      std::string_view k = kind_of(c);
      if (k == node_kind::kForallConstraint) {
        const Value* filter = c.get("index_constraint");
        if (filter && !filter->is_none()) return;  // some elements only
        std::vector<Value> inner = loops;
        if (const Value* its = c.get("iterators"))
          if (its->is_sequence())
            for (const Value& it : its->items()) inner.push_back(it);
        if (const Value* one = c.get("constraint")) walk(*one, inner);
        if (const Value* many = c.get("constraints"))
          if (many->is_sequence())
            for (const Value& x : many->items()) walk(x, inner);
        return;
      }
      if (k != node_kind::kConstraint) return;
      const Value* op = c.get("op");
      const Value* l = c.get("left");
      const Value* r = c.get("right");
      if (!op || !op->is_str() || !l || !r) return;
      std::string o = op->as_str();
      const Value* var = l;
      if (kind_of(*l) == node_kind::kNumber) {
        var = r;
        o = o == "<=" ? ">=" : o == ">=" ? "<=" : o;
      } else if (kind_of(*r) != node_kind::kNumber) {
        return;
      }
      const Value* name = base_name(*var);
      if (!name || (o != "<=" && o != ">=" && o != "==")) return;
      bool covers = kind_of(*var) == node_kind::kName;
      if (!covers) {
        // Every index a distinct forall variable over the whole declared dimension.
        const Value* decl = find_declaration(in, *name, {node_kind::kDvarIndexed});
        const Value* dims = var->get("dimensions");
        const Value* decl_dims = decl ? decl->get("dimensions") : nullptr;
        if (dims && decl_dims && dims->is_sequence() && decl_dims->is_sequence() &&
            dims->items().size() == decl_dims->items().size() && !dims->items().empty()) {
          covers = true;
          std::vector<std::string> used;
          for (size_t i = 0; covers && i < dims->items().size(); ++i) {
            const Value& d = dims->items()[i];
            const Value* iname = kind_of(d) == node_kind::kNameReferenceIndex ? d.get("name")
                                 : kind_of(d) == node_kind::kName             ? d.get("value")
                                                                              : nullptr;
            covers = false;
            if (!iname || !iname->is_str()) break;
            for (const std::string& u : used)
              if (u == iname->as_str()) iname = nullptr;
            if (!iname) break;
            used.push_back(iname->as_str());
            // The innermost loop of that name binds it.
            for (size_t j = loops.size(); j-- > 0;) {
              const Value* it = loops[j].get("iterator");
              if (it && py_equal(*it, *iname)) {
                const Value* rng = loops[j].get("range");
                covers = rng && same_domain(*rng, decl_dims->items()[i]);
                break;
              }
            }
          }
        }
      }
      if (!covers) return;
      Value entry = cols.covering_bounds->map().find(*name)
                        ? *cols.covering_bounds->map().find(*name)
                        : Value::tuple({Value::boolean(false), Value::boolean(false)});
      bool lo = entry.items()[0].as_bool() || o == ">=" || o == "==";
      bool hi = entry.items()[1].as_bool() || o == "<=" || o == "==";
      cols.covering_bounds->map().set(*name, Value::tuple({Value::boolean(lo), Value::boolean(hi)}));
    };
    if (const Value* cs = in.ast.get("constraints"))
      if (cs->is_sequence())
        for (const Value& c : cs->items()) walk(c, {});
  }
  const Value* entry = cols.covering_bounds->map().find(base);
  return entry && entry->items()[upper ? 1 : 0].as_bool();
}

bool is_loop_variable(const LoopScope& loops, const Value& name) {
  const Value key = script_key(name);
  return (loops.active_iterator_ranges && loops.active_iterator_ranges->map().contains(key)) ||
         loops.written_loop_vars.map().contains(key);
}

namespace {

// Hands `take` every number among the leaves of a data value (map values,
// list items); false when a leaf is no number or `take` refuses one.
template <class Take>
bool each_number(const Value& v, Take& take) {
  DepthGuard guard("reading the numbers of a data value");
  if (v.is_number()) return take(v.to_double());
  if (v.is_sequence()) {
    for (const Value& x : v.items())
      if (!each_number(x, take)) return false;
    return true;
  }
  if (v.is_map()) {
    if (v.map().contains(Value::str("type"))) return false;  // an expression, not data
    bool ok = true;
    v.map().for_each([&](const Value&, const Value& x) { ok = ok && each_number(x, take); });
    return ok;
  }
  return false;
}

// The smallest and largest number among the leaves of a data value; none
// when a leaf is no number or there is none.
bool widen_over_numbers(const Value& v, Interval& iv) {
  auto take = [&](double d) {
    if (std::isnan(d)) return false;
    iv.first = iv.first ? std::min(*iv.first, d) : d;
    iv.second = iv.second ? std::max(*iv.second, d) : d;
    return true;
  };
  return each_number(v, take);
}

// The least magnitude other than 0 among the leaves of a data value; false
// when a leaf is no number (or not finite).
bool least_over_numbers(const Value& v, double& least) {
  auto take = [&](double d) {
    if (!std::isfinite(d)) return false;
    if (d != 0.0) least = std::min(least, std::fabs(d));
    return true;
  };
  return each_number(v, take);
}

}  // namespace

std::optional<double> least_data_magnitude(const BoundParts& g, const Value& name) {
  if (!name.is_str()) return std::nullopt;
  const Value* value = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(name) : nullptr;
  if (!value)
    if (const Value* decl = find_declaration(inputs(g), name)) {
      std::string_view k = kind_of(*decl);
      if (k == node_kind::kParameterInline || k == node_kind::kParameterInlineIndexed) value = decl->get("value");
    }
  double least = std::numeric_limits<double>::infinity();
  if (!value || !least_over_numbers(*value, least)) return std::nullopt;
  return least;
}

std::optional<Interval> data_interval(const BoundParts& g, const Value& name) {
  if (!name.is_str()) return std::nullopt;
  if (auto it = row_facts(g).data_intervals.find(name.as_str()); it != row_facts(g).data_intervals.end())
    return it->second;
  row_facts(g).data_intervals[name.as_str()] = std::nullopt;  // a value that refers to itself has none
  std::optional<Interval> out;
  const Value* value = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(name) : nullptr;
  const Value* decl = find_declaration(inputs(g), name);
  if (!value && decl) {
    std::string_view k = kind_of(*decl);
    if (k == node_kind::kParameterInline || k == node_kind::kParameterInlineIndexed || k == node_kind::kTypedSet)
      value = decl->get("value");
    if (k == node_kind::kRangeInline) {
      // A named range used as a value: its ends.
      std::optional<Interval> a = linear_bounds_safe(g, decl->at("start"));
      std::optional<Interval> b = linear_bounds_safe(g, decl->at("end"));
      if (a && b && a->first && b->second) out = Interval{*a->first, *b->second};
    }
  }
  if (value) {
    Interval iv;
    if (value->is_map() && value->map().contains(Value::str("type"))) {
      if (std::optional<Interval> e = bounds_rec(g, *value); e && e->first && e->second) out = e;
    } else if (widen_over_numbers(*value, iv) && iv.first && iv.second) {
      out = iv;
    }
  }
  row_facts(g).data_intervals[name.as_str()] = out;
  return out;
}

RangeNodes range_nodes(const Inputs& in, const Value& range) {
  RangeNodes out;
  std::string_view k = kind_of(range);
  if (k == node_kind::kRangeSpecifier || k == node_kind::kRangeIndex) {
    out.start = range.get("start");
    out.end = range.get("end");
  } else if (k == node_kind::kNamedRange || k == node_kind::kNamedRangeDimension || k == node_kind::kNamedSet ||
             k == node_kind::kNamedSetDimension) {
    const Value* n = range.get("name");
    if (const Value* d = n ? find_declaration(in, *n, {node_kind::kRangeInline}) : nullptr) {
      out.start = d->get("start");
      out.end = d->get("end");
    } else {
      out.name = n;
    }
  }
  return out;
}

std::optional<Interval> range_interval(const BoundParts& g, const Value& range) {
  if (!range.is_map()) return std::nullopt;
  const RangeNodes r = range_nodes(inputs(g), range);
  if (r.name) return data_interval(g, *r.name);  // a set of numbers, or a range from the data
  if (!r.start || !r.end) return std::nullopt;
  std::optional<Interval> a = bounds_rec(g, *r.start);
  std::optional<Interval> b = bounds_rec(g, *r.end);
  if (!a || !b || !a->first || !b->second) return std::nullopt;
  return Interval{*a->first, *b->second};
}

std::optional<Interval> loop_variable_interval(const BoundParts& g, const Value& name) {
  if (!name.is_str()) return std::nullopt;
  if (auto it = row_facts(g).loop_intervals.find(name.as_str()); it != row_facts(g).loop_intervals.end())
    return it->second;
  if (!loop_scope(g).loop_ranges) {
    // Every loop of the model (foralls, sums, aggregates) with its range.
    loop_scope(g).loop_ranges.emplace();
    std::function<void(const Value&)> walk = [&](const Value& n) {
      DepthGuard guard("reading the loops of the model");
      if (n.is_sequence()) {
        for (const Value& x : n.items()) walk(x);
        return;
      }
      if (!n.is_map()) return;
      const Value* it = n.get("iterator");
      const Value* rng = n.get("range");
      if (it && it->is_str() && rng && rng->is_map()) loop_scope(g).loop_ranges->emplace_back(it->as_str(), *rng);
      n.map().for_each([&](const Value&, const Value& child) {
        if (child.is_map() || child.is_sequence()) walk(child);
      });
    };
    if (const Value* cs = inputs(g).ast.get("constraints")) walk(*cs);
    if (const Value* obj = inputs(g).ast.get("objective")) walk(*obj);
  }
  row_facts(g).loop_intervals[name.as_str()] = std::nullopt;  // a range that needs its own variable has none
  // Whichever of its loops the variable is in, it lies in their union.
  std::optional<Interval> out;
  for (const auto& [var, rng] : *loop_scope(g).loop_ranges) {
    if (var != name.as_str()) continue;
    std::optional<Interval> r = range_interval(g, rng);
    if (!r) {
      out.reset();
      row_facts(g).loop_intervals[name.as_str()] = std::nullopt;
      return std::nullopt;
    }
    out = out ? Interval{std::min(*out->first, *r->first), std::max(*out->second, *r->second)} : *r;
  }
  row_facts(g).loop_intervals[name.as_str()] = out;
  return out;
}

Interval name_bounds(const BoundParts& g, const Value& node) {
  if (const Value* base = base_name(node)) {
    const bool plain = kind_of(node) == node_kind::kName;
    // What the node says the name is; one the tree leaves unresolved is
    // looked for as a loop variable, a declaration, the data in turn.
    const RefersTo ref = refers_to(node);
    if (plain && ref == RefersTo::Index) return loop_variable_interval(g, *base).value_or(Interval{});
    if (plain && ref == RefersTo::Unknown && is_loop_variable(loop_scope(g), *base))
      return loop_variable_interval(g, *base).value_or(Interval{});
    const Value* decl = find_declaration(inputs(g), *base);
    const bool dvar = decl && (kind_of(*decl) == node_kind::kDvar || kind_of(*decl) == node_kind::kDvarIndexed);
    if (!dvar) {
      if (std::optional<Interval> d = data_interval(g, *base)) return *d;
      // A name nothing declares and the data lacks can only be a loop variable.
      if (plain && !decl && !(inputs(g).data_dict.is_map() && inputs(g).data_dict.map().contains(*base)))
        return loop_variable_interval(g, *base).value_or(Interval{});
      return {};
    }
  }
  Interval type_bounds = var_bounds_safe(g, node);
  const Value* base = base_name(node);
  std::optional<std::string> key;
  if (base && base->is_str() && kind_of(node) == node_kind::kName) key = base->as_str();
  else key = constant_cell_key(node);
  if (key) {
    // Bounds the rows imply for a scalar variable or a cell; a disjunction's
    // hull, exactly as the script sets it on the variable; while a big-M is
    // read, those that follow from the truths the rows fix too.
    auto at = [&](const std::unordered_map<std::string, double>& m) {
      auto it = m.find(*key);
      return it == m.end() ? std::nullopt : std::optional<double>(it->second);
    };
    const RowFacts& facts = row_facts(g);
    tighten(type_bounds, {at(facts.implied_lbs), at(facts.implied_ubs)});
    if (auto hull = facts.hull_bounds.find(*key); hull != facts.hull_bounds.end())
      tighten(type_bounds, {std::isfinite(hull->second.lo) ? std::optional<double>(hull->second.lo) : std::nullopt,
                            std::isfinite(hull->second.hi) ? std::optional<double>(hull->second.hi) : std::nullopt});
    if (facts.reading_big_m) tighten(type_bounds, {at(facts.switch_lbs), at(facts.switch_ubs)});
    if (row_facts(g).narrowed && row_facts(g).narrowed->first == *key)
      tighten(type_bounds, row_facts(g).narrowed->second);
  } else if (kind_of(node) == node_kind::kIndexedName) {
    // A cell a loop indexes: whatever cell it is, the rows bound it.
    if (std::optional<Interval> hull = cell_hull(g, node)) tighten(type_bounds, *hull);
  }
  return with_collected(g, node, type_bounds);
}

Interval stated_bounds(const BoundParts& g, const Value& node) {
  return with_collected(g, node, var_bounds_safe(g, node));
}

Interval with_collected(const BoundParts& g, const Value& node, const Interval& type_bounds) {
  if (!columns(g).collected_lbs) return type_bounds;
  const Value* base = base_name(node);
  Interval iv;
  if (base) {
    // The loosest collected bound holds for every element as soon as one
    // constraint of that side covers them all: it is at least as loose.
    bool indexed = kind_of(node) == node_kind::kIndexedName;
    if (const Value* lb = columns(g).collected_lbs->map().find(*base);
        lb && (!indexed || collected_bound_covers(columns(g), inputs(g), *base, false)))
      iv.first = lb->to_double();
    if (columns(g).collected_ubs)
      if (const Value* ub = columns(g).collected_ubs->map().find(*base);
          ub && (!indexed || collected_bound_covers(columns(g), inputs(g), *base, true)))
        iv.second = ub->to_double();
  }
  tighten(iv, type_bounds);
  return iv;
}

namespace {

// The least and the most number of values a loop's range runs over: those
// the model or the data states (a range, a set, a set of tuples), the
// length of a range whose ends differ by a constant (`2*p..2*p+1`, read
// for every p at once), or what the intervals of its ends leave; none
// where nothing is known.
std::optional<std::pair<double, double>> loop_lengths(const BoundParts& g, const Value& rng) {
  if (std::optional<std::vector<Value>> values = loop_domain(g, rng)) {
    const double size = static_cast<double>(values->size());
    return std::pair{size, size};
  }
  if (std::optional<std::vector<Value>> tuples = tuple_domain(g, rng)) {
    const double size = static_cast<double>(tuples->size());
    return std::pair{size, size};
  }
  if (kind_of(rng) != node_kind::kRangeSpecifier) return std::nullopt;
  const Value* s = rng.get("start");
  const Value* e = rng.get("end");
  if (!s || !e) return std::nullopt;
  if (kind_of(*s) == node_kind::kNumber && kind_of(*e) == node_kind::kNumber) {
    std::optional<double> a = float_value(s->get_or("value", Value::integer(0)));
    std::optional<double> b = float_value(e->get_or("value", Value::integer(0)));
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return std::nullopt;
    const double ta = std::trunc(*a), tb = std::trunc(*b);
    if (tb < ta) return std::nullopt;
    return std::pair{tb - ta + 1, tb - ta + 1};
  }
  if (std::optional<int64_t> length = range_lengths::constant_length(*s, *e)) {
    const double size = static_cast<double>(*length);
    return std::pair{size, size};
  }
  // Ends that move apart with the loop values: at most as many values as
  // the widest the ends' intervals leave, at least none.
  std::optional<Interval> from = bounds_rec(g, *s), to = bounds_rec(g, *e);
  if (!from || !to || !from->first || !to->second) return std::nullopt;
  const double span = std::floor(*to->second) - std::ceil(*from->first);
  if (!std::isfinite(span)) return std::nullopt;
  return std::pair{0.0, std::max(0.0, span + 1)};
}

}  // namespace

std::optional<Interval> bounds_rec(const BoundParts& g, const Value& n) {
  DepthGuard guard("reading the bounds of an expression");
  if (!n.is_map()) return std::nullopt;
  std::string_view k = kind_of(n);
  // Brackets first, one level at a time: the truth test below looks through
  // all of them, and doing so at every level of a long run of brackets
  // would grow with the square of its length.
  if (k == node_kind::kParens) {
    const Value* inner = n.get("expression");
    return inner ? bounds_rec(g, *inner) : std::nullopt;
  }
  // A truth value (comparison, and / or / not, implication) is 0 or 1.
  if (is_boolean_expr_node(n)) return Interval{0.0, 1.0};
  if (k == node_kind::kName || k == node_kind::kIndexedName) return name_bounds(g, n);
  if (k == node_kind::kNumber) {
    const Value* v = n.get("value");
    double d = v ? py_float(*v) : 0.0;
    return Interval{d, d};
  }
  if (k == node_kind::kUminus) {
    std::optional<Interval> inner = bounds_rec(g, n.at("value"));
    if (!inner) return std::nullopt;
    Interval out;
    if (inner->second) out.first = -*inner->second;
    if (inner->first) out.second = -*inner->first;
    return out;
  }
  if (k == node_kind::kBinop) {
    std::optional<Interval> l = bounds_rec(g, n.at("left"));
    std::optional<Interval> r = bounds_rec(g, n.at("right"));
    if (!l || !r) return std::nullopt;
    const Value* op = n.get("op");
    std::string o = op && op->is_str() ? op->as_str() : std::string();
    bool all = l->first && l->second && r->first && r->second;
    // Each end of a sum or difference from the ends it needs: an interval
    // open on one side keeps its other end.
    if (o == "+") return Interval{add_ends(l->first, r->first, false), add_ends(l->second, r->second, true)};
    if (o == "-")
      return Interval{add_ends(l->first, negated(r->second), false), add_ends(l->second, negated(r->first), true)};
    if (o == "/") {
      // Division by a constant scales; anything else has no interval here.
      std::optional<double> c = literal_number(&n.at("right"));
      if (!c || *c == 0.0) return std::nullopt;
      return divided(*l, *c);
    }
    if (o == "*" && all && kind_of(n.at("left")) != node_kind::kNumber &&
        kind_of(n.at("right")) != node_kind::kNumber && !literal_number(&n.at("left")) &&
        !literal_number(&n.at("right"))) {
      // Two bounded factors (data or loop variables): the product lies
      // between the products of their ends.
      const double a[] = {*l->first, *l->first, *l->second, *l->second};
      const double b[] = {*r->first, *r->second, *r->first, *r->second};
      double lo = outward::product(a[0], b[0], false), hi = outward::product(a[0], b[0], true);
      for (int k = 1; k < 4; ++k) {
        lo = std::min(lo, outward::product(a[k], b[k], false));
        hi = std::max(hi, outward::product(a[k], b[k], true));
      }
      return Interval{lo, hi};
    }
    if (o == "*") {
      double c;
      Interval base;
      if (kind_of(n.at("left")) == node_kind::kNumber) {
        const Value* v = n.at("left").get("value");
        c = v ? py_float(*v) : 0.0;
        base = *r;
      } else if (kind_of(n.at("right")) == node_kind::kNumber) {
        const Value* v = n.at("right").get("value");
        c = v ? py_float(*v) : 0.0;
        base = *l;
      } else if (std::optional<double> lc = literal_number(&n.at("left"))) {
        c = *lc;  // a constant written with a minus or in parentheses
        base = *r;
      } else if (std::optional<double> rc = literal_number(&n.at("right"))) {
        c = *rc;
        base = *l;
      } else {
        return std::nullopt;
      }
      return scaled(base, c);
    }
    return std::nullopt;
  }
  if (k == node_kind::kSum) {
    std::optional<Interval> inner = bounds_rec(g, n.at("expression"));
    if (!inner) return std::nullopt;
    // The number of terms lies between `fewest` and `most`.
    double fewest = 1, most = 1;
    if (const Value* its = n.get("iterators"))
      for (const Value& it : iterate_items(*its)) {
        const std::optional<std::pair<double, double>> terms = loop_lengths(g, it.at("range"));
        if (!terms) return Interval{};
        fewest *= terms->first;
        most *= terms->second;
      }
    if (!std::isfinite(most)) return Interval{};
    const Value* filter = n.get("index_constraint");
    // A filter may drop any of the terms.
    if (filter && !filter->is_none()) fewest = 0;
    // Over fewest..most terms each within `inner`: between the least and
    // the most of the sums at either count.
    const Interval a = scaled(*inner, fewest), b = scaled(*inner, most);
    return Interval{a.first && b.first ? std::optional<double>(std::min(*a.first, *b.first)) : std::nullopt,
                    a.second && b.second ? std::optional<double>(std::max(*a.second, *b.second)) : std::nullopt};
  }
  if (k == node_kind::kConditional && logic_reading::data_choice(n)) {
    // A choice on the data takes one branch at each instance, which the
    // script settles where it writes the row: it lies within either.
    const Value* then = n.get("then");
    const Value* otherwise = n.get("else");
    if (!then || !otherwise) return std::nullopt;
    std::optional<Interval> a = bounds_rec(g, *then);
    std::optional<Interval> b = bounds_rec(g, *otherwise);
    if (!a || !b) return std::nullopt;
    return Interval{a->first && b->first ? std::optional<double>(std::min(*a->first, *b->first)) : std::nullopt,
                    a->second && b->second ? std::optional<double>(std::max(*a->second, *b->second)) : std::nullopt};
  }
  return std::nullopt;
}

std::optional<Interval> linear_bounds_safe(const BoundParts& g, const Value& node) {
  try {
    return bounds_rec(g, node);
  } catch (const std::exception& e) {
    // Too deep a tree stays an error; anything else unreadable has no bounds.
    const HostError h = host_error(e);
    if (h.recursion || h.memory) throw;
    return Interval{};
  }
}

}  // namespace tarvo::gurobi
