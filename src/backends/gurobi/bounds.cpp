// Simple variable bounds found in the constraints (a variable compared with
// a number), kept per variable name for the interval estimates: the
// loosest lower and upper bound. A bound counts for a variable family only
// where the constraint binds every element of it; a bound on some elements
// is left out, since a missing bound only makes an estimate wider.
#include <cmath>

#include "common/interrupts.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/declarations.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/columns.hpp"

namespace tarvo::gurobi {

namespace {

// The loops around a constraint: each loop variable with its range node,
// and whether every loop runs unfiltered.
struct Loops {
  std::vector<std::pair<Value, Value>> vars;  // loop variable name, range node
  bool filtered = false;
};

// Whether a forall range runs over exactly the declared dimension.
bool covers(const Value& range, const Value& dim) {
  std::string_view rk = range.node_type(), dk = dim.node_type();
  const Value* rn = range.get("name");
  const Value* dn = dim.get("name");
  if (dk == node_kind::kNamedSetDimension)
    return (rk == node_kind::kNamedSet || rk == node_kind::kNamedSetDimension || rk == node_kind::kNamedRange) && rn &&
           dn && py_equal(*rn, *dn);
  if (dk == node_kind::kNamedRangeDimension) return rk == node_kind::kNamedRange && rn && dn && py_equal(*rn, *dn);
  if (dk == node_kind::kRangeIndex && rk == node_kind::kRangeSpecifier) {
    const Value *rs = range.get("start"), *re = range.get("end"), *ds = dim.get("start"), *de = dim.get("end");
    return rs && re && ds && de && py_equal(*rs, *ds) && py_equal(*re, *de);
  }
  return false;
}

class BoundCollector {
 public:
  BoundCollector(Columns& cols, const Inputs& in) : cols_(cols), in_(in) {}

  void walk(const Value& node, Loops& loops) {
    DepthGuard guard(" while collecting variable bounds");
    if (!node.is_map()) return;
    std::string_view k = node.node_type();
    if (k == node_kind::kConstraint) {
      const Value* op = node.get("op");
      if (!op || !op->is_str()) return;
      std::string o = op->as_str();
      if (o != ">=" && o != "<=" && o != "==") return;
      const Value* left = node.get("left");
      const Value* right = node.get("right");
      if (!left || !right || !left->is_map() || !right->is_map()) return;
      auto var_kind = [](const Value& n) {
        return n.node_type() == node_kind::kName || n.node_type() == node_kind::kIndexedName;
      };
      if (right->node_type() == node_kind::kNumber && var_kind(*left)) {
        record(*left, o, right->get("value"), loops);
      } else if (left->node_type() == node_kind::kNumber && var_kind(*right)) {
        record(*right, o == ">=" ? "<=" : o == "<=" ? ">=" : o, left->get("value"), loops);
      }
      return;
    }
    if (k == node_kind::kForallConstraint) {
      size_t mark = loops.vars.size();
      bool was_filtered = loops.filtered;
      const Value* filter = node.get("index_constraint");
      if (filter && !filter->is_none()) loops.filtered = true;
      const Value* its = node.get("iterators");
      if (its && its->is_sequence()) {
        for (const Value& it : its->items())
          if (it.is_map() && it.get("iterator") && it.get("range"))
            loops.vars.emplace_back(*it.get("iterator"), *it.get("range"));
      } else {
        loops.filtered = true;  // loops we cannot read bind nothing for sure
      }
      if (const Value* c = node.get("constraint")) walk(*c, loops);
      if (const Value* cs = node.get("constraints"))
        for (const Value& c : iterate_items(*cs)) walk(c, loops);
      loops.vars.resize(mark);
      loops.filtered = was_filtered;
    }
  }

 private:
  void record(const Value& var, const std::string& op, const Value* number, const Loops& loops) {
    if (!number) return;
    std::optional<double> val = float_value(*number);
    if (!val || std::isnan(*val) || loops.filtered) return;
    Value base;
    if (var.node_type() == node_kind::kName) {
      base = var.get_or("value", Value());
    } else {
      base = var.get_or("name", Value());
      if (!binds_every_element(var, base, loops)) return;
    }
    if (!base.is_str() && !base.is_number()) return;
    Value v = Value::real(*val);
    if (op == ">=" || op == "==") {
      const Value* lb = cols_.collected_lbs->map().find(base);
      if (!lb || lb->to_double() > *val) cols_.collected_lbs->map().set(base, v);
    }
    if (op == "<=" || op == "==") {
      const Value* ub = cols_.collected_ubs->map().find(base);
      if (!ub || ub->to_double() < *val) cols_.collected_ubs->map().set(base, v);
    }
  }

  // The indices are distinct loop variables of unfiltered foralls, each
  // running over the declared dimension at its place.
  bool binds_every_element(const Value& var, const Value& base, const Loops& loops) const {
    const Value* decl = find_declaration(in_, base, {node_kind::kDvarIndexed});
    const Value* dims = var.get("dimensions");
    const Value* decl_dims = decl ? decl->get("dimensions") : nullptr;
    if (!dims || !decl_dims || !dims->is_sequence() || !decl_dims->is_sequence()) return false;
    const auto& ds = dims->items();
    const auto& dd = decl_dims->items();
    if (ds.size() != dd.size() || ds.empty()) return false;
    std::vector<const Value*> used;
    for (size_t i = 0; i < ds.size(); ++i) {
      std::string_view k = ds[i].node_type();
      const Value* name = k == node_kind::kNameReferenceIndex ? ds[i].get("name")
                          : k == node_kind::kName             ? ds[i].get("value")
                                                              : nullptr;
      if (!name) return false;
      for (const Value* u : used)
        if (py_equal(*u, *name)) return false;
      used.push_back(name);
      // The innermost loop of that name is the one the index refers to.
      const Value* range = nullptr;
      for (auto it = loops.vars.rbegin(); it != loops.vars.rend(); ++it)
        if (py_equal(it->first, *name)) {
          range = &it->second;
          break;
        }
      if (!range || !covers(*range, dd[i])) return false;
    }
    return true;
  }

  Columns& cols_;
  const Inputs& in_;
};

}  // namespace

void collect_variable_bounds(Columns& cols, const Inputs& in, const Value& constraints) {
  if (!cols.collected_lbs) {
    cols.collected_lbs = Value::new_map();
    cols.collected_ubs = Value::new_map();
  }
  if (!cols.collected_ubs) cols.collected_ubs = Value::new_map();
  BoundCollector collector(cols, in);
  for (const Value& node : iterate_items(constraints)) {
    poll_signals();
    Loops loops;
    collector.walk(node, loops);
  }
}

}  // namespace tarvo::gurobi
