// Bounds of scalar decision variables implied by the model's linear rows:
// every top-level constraint that reads as a sum of scalar variables times
// numbers against a number bounds each of its variables by what the others
// can reach, over a few rounds. Rows inside foralls, over indexed variables
// or anything not linear are left out: a missing bound only makes an
// estimate wider. The big-M of a switched comparison reads these bounds.
#include <cmath>
#include <map>
#include <string>

#include "common/builtins.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/generator.hpp"

namespace tarvo::gurobi {

namespace {

struct LinearRow {
  std::map<std::string, double> coefs;
  double constant = 0.0;
};

std::optional<LinearRow> linear_row(const Generator& g, const Value& node) {
  DepthGuard guard("reading a linear row for its bounds");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  LinearRow out;
  if (k == node_kind::kNumber) {
    const Value* v = n.get("value");
    if (!v || !v->is_number() || !std::isfinite(v->to_double())) return std::nullopt;
    out.constant = v->to_double();
    return out;
  }
  if (k == node_kind::kName) {
    const Value* v = n.get("value");
    if (!v || !v->is_str()) return std::nullopt;
    if (const Value* d = g.find_declaration(*v)) {
      if (d->node_type() == node_kind::kDvar) {
        out.coefs[v->as_str()] = 1.0;
        return out;
      }
      if (d->node_type() == node_kind::kDvarIndexed) return std::nullopt;
    }
    const Value* datum = g.data_dict.is_map() ? g.data_dict.map().find(*v) : nullptr;
    if (!datum || !datum->is_number() || !std::isfinite(datum->to_double())) return std::nullopt;
    out.constant = datum->to_double();
    return out;
  }
  if (k == node_kind::kUminus) {
    std::optional<LinearRow> inner = linear_row(g, n.at("value"));
    if (!inner) return std::nullopt;
    for (auto& [name, a] : inner->coefs) a = -a;
    inner->constant = -inner->constant;
    return inner;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  if (!op || !op->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  std::optional<LinearRow> l = linear_row(g, n.at("left"));
  if (!l) return std::nullopt;
  std::optional<LinearRow> r = linear_row(g, n.at("right"));
  if (!r) return std::nullopt;
  if (o == "+" || o == "-") {
    const double s = o == "+" ? 1.0 : -1.0;
    for (const auto& [name, a] : r->coefs) l->coefs[name] += s * a;
    l->constant += s * r->constant;
    return l;
  }
  auto scaled = [](LinearRow row, double c) -> std::optional<LinearRow> {
    if (!std::isfinite(c)) return std::nullopt;
    for (auto& [name, a] : row.coefs) a *= c;
    row.constant *= c;
    return row;
  };
  if (o == "*") {
    if (r->coefs.empty()) return scaled(*l, r->constant);
    if (l->coefs.empty()) return scaled(*r, l->constant);
    return std::nullopt;
  }
  if (o == "/" && r->coefs.empty() && r->constant != 0.0) return scaled(*l, 1.0 / r->constant);
  return std::nullopt;
}

// A row sum(a x) <= rhs (and, for an equality, >= rhs as well).
struct Row {
  std::map<std::string, double> coefs;
  double rhs;
  bool equality;
};

}  // namespace

void Generator::propagate_row_bounds(const Value& constraints) {
  std::vector<Row> rows;
  for (const Value& c : iterate_items(constraints)) {
    if (!c.is_map() || c.node_type() != node_kind::kConstraint) continue;
    const Value* op = c.get("op");
    if (!op || !op->is_str()) continue;
    const std::string& o = op->as_str();
    if (o != "<=" && o != ">=" && o != "==") continue;
    std::optional<LinearRow> l, r;
    try {
      l = linear_row(*this, c.at("left"));
      if (l) r = linear_row(*this, c.at("right"));
    } catch (const std::exception&) {
      continue;  // what cannot be read bounds nothing
    }
    if (!l || !r) continue;
    Row row{{}, r->constant - l->constant, o == "=="};
    const double s = o == ">=" ? -1.0 : 1.0;  // as a row bounded above
    for (const auto& [name, a] : l->coefs) row.coefs[name] += s * a;
    for (const auto& [name, a] : r->coefs) row.coefs[name] -= s * a;
    row.rhs *= s;
    if (!std::isfinite(row.rhs) || row.coefs.empty()) continue;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return;
  auto bounds_of = [&](const std::string& name) {
    Value node = Value::new_map();
    node.map().set("type", Value::str("name"));
    node.map().set("value", Value::str(name));
    return name_bounds(node);
  };
  auto tighten = [&](const std::string& name, bool upper, double v) {
    if (!std::isfinite(v)) return false;
    // Outward by more than the rounding of the sums it came from.
    v += (upper ? 1.0 : -1.0) * (std::fabs(v) + 1.0) * 1e-12;
    auto& side = upper ? implied_ubs : implied_lbs;
    auto it = side.find(name);
    if (it != side.end() && (upper ? it->second <= v : it->second >= v)) return false;
    Interval now = bounds_of(name);
    if (upper ? (now.second && *now.second <= v) : (now.first && *now.first >= v)) return false;
    side[name] = v;
    return true;
  };
  // sum(a x) <= rhs bounds each x by what the other terms reach at least.
  auto pass = [&](const std::map<std::string, double>& coefs, double rhs) {
    bool changed = false;
    double least = 0.0;
    int unbounded = 0;
    std::string unbounded_name;
    std::map<std::string, double> term_least;
    for (const auto& [name, a] : coefs) {
      if (a == 0.0) continue;
      Interval iv = bounds_of(name);
      const std::optional<double>& end = a > 0 ? iv.first : iv.second;
      if (!end) {
        ++unbounded;
        unbounded_name = name;
        continue;
      }
      term_least[name] = a * *end;
      least += a * *end;
    }
    if (unbounded > 1 || !std::isfinite(least)) return false;
    for (const auto& [name, a] : coefs) {
      if (a == 0.0) continue;
      if (unbounded == 1 && name != unbounded_name) continue;
      const double others = unbounded == 1 ? least : least - term_least[name];
      const double v = (rhs - others) / a;
      changed = tighten(name, a > 0, v) || changed;
    }
    return changed;
  };
  for (int round = 0; round < 5; ++round) {
    bool changed = false;
    for (const Row& row : rows) {
      changed = pass(row.coefs, row.rhs) || changed;
      if (row.equality) {
        std::map<std::string, double> neg;
        for (const auto& [name, a] : row.coefs) neg[name] = -a;
        changed = pass(neg, -row.rhs) || changed;
      }
    }
    if (!changed) break;
  }
}

}  // namespace tarvo::gurobi
