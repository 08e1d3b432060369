// Interval bounds of variables and linear expressions, big-M values of
// switched comparisons, and strict comparisons made non-strict.
#include <algorithm>
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "model/nodes.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::float_of;
using nodes::kind_of;

namespace {

// A missing value and an explicit none both mean that this side has no bound.
std::optional<double> bound_of(const Value* v) {
  if (!v || v->is_none()) return std::nullopt;
  return v->to_double();
}

// Gives null when the table is absent, is not a map or lacks the key. The pointer leads into the
// table itself, so it is good only as long as the table is left unchanged.
const Value* collected(const std::optional<Value>& m, const Value& key) {
  if (!m || !m->is_map()) return nullptr;
  return m->map().find(key);
}

}  // namespace

// Reads bounds from the declared type alone: `boolean` gives [0, 1], `int+` and `float+` start at
// 0 with no upper end, `int` and `float` are open on both sides. A number is its own interval, [v,
// v]. An unknown name or another kind of node gives an interval without ends.
Interval var_bounds_safe(const ModelInput& input, const Value& node) {
  std::string_view t = kind_of(node);
  if (t == node_kind::kName || t == node_kind::kIndexedName) {
    // A plain name keeps its text under "value", an indexed one under "name". An entry of a block
    // therefore gets the bounds of the block's declared type, whatever its indices are.
    Value vname = node.get_or(t == node_kind::kName ? "value" : "name", Value());
    const Value* listed = model_ast(input).get("declarations");
    if (!listed) return {};
    if (!listed->is_sequence()) throw TypeError("'" + listed->type_name() + "' object is not iterable");
    for (const Value& d : listed->items()) {
      if (!d.is_map()) not_a_node("A declaration", d);
      const Value* n = d.get("name");
      if (!py_equal(n ? *n : Value(), vname)) continue;
      std::string_view dt = kind_of(d);
      if (dt != node_kind::kDvar && dt != node_kind::kDvarIndexed) continue;
      const Value* vt = d.get("var_type");
      // A declaration whose type is absent or not recognised does not end the search; a later one
      // of the same name may still decide.
      if (!vt || !vt->is_str()) continue;
      const std::string& s = vt->as_str();
      if (s == "boolean") return {0.0, 1.0};
      if (s == "int+" || s == "float+") return {0.0, std::nullopt};
      if (s == "int" || s == "float") return {};
    }
    return {};
  }
  if (t == node_kind::kNumber) {
    double v = float_of(node.get_or("value", Value::integer(0)));
    return {v, v};
  }
  return {};
}

// Interval arithmetic over the tree. Sums, differences, negations and products need both ends of
// each operand and otherwise give no ends at all; only a single variable may come back with just
// one.
Interval linear_bounds_safe(const EvalParts& g, const Value& node) {
  DepthGuard guard(" while bounding a linear expression");
  std::string_view t = kind_of(node);
  if (t == node_kind::kNumber) return var_bounds_safe(g, node);
  if (t == node_kind::kName || t == node_kind::kIndexedName) {
    Value column = node.get_or("value", Value());
    if (t == node_kind::kIndexedName) {
      column = node.get_or("name", Value());
      // If the full column name cannot be built, for instance because an index depends on a loop
      // variable missing from the empty environment, `column` still holds the block's name and the
      // lookup goes on with that.
      runs_cleanly([&] { column = Value::str(multi_indexed_var_name(g, node, Value::new_map(), nullptr)); },
                   /*absorb_all=*/true);
    }
    if (!column_model(g).collected_lbs) return var_bounds_safe(g, node);
    std::optional<double> lb = bound_of(collected(column_model(g).collected_lbs, column));
    std::optional<double> ub = bound_of(collected(column_model(g).collected_ubs, column));
    // The block's own bounds are consulted only when the entry has neither end; one bound found
    // for the entry is enough to skip them.
    if (!lb && !ub && t == node_kind::kIndexedName) {
      Value base = node.get_or("name", Value());
      lb = bound_of(collected(column_model(g).collected_lbs, base));
      ub = bound_of(collected(column_model(g).collected_ubs, base));
    }
    if (!lb && !ub) return var_bounds_safe(g, node);
    // Intersects the collected bounds with those of the type, keeping the tighter end on each
    // side: collected [-3, 10] on an `int+` variable becomes [0, 10].
    auto [tlb, tub] = var_bounds_safe(g, node);
    if (tlb) lb = lb ? std::max(*lb, *tlb) : *tlb;
    if (tub) ub = ub ? std::min(*ub, *tub) : *tub;
    return {lb, ub};
  }
  if (t == node_kind::kUnaryop) {
    Value op = node.get_or("op", Value());
    if (!(op.is_str() && op.as_str() == "-")) return {};
    const Value* value = node.get("value");
    if (!value || !value->is_map()) return {};
    auto [lb, ub] = linear_bounds_safe(g, *value);
    if (!lb || !ub) return {};
    // Negation swaps the ends: [2, 5] becomes [-5, -2].
    return {-*ub, -*lb};
  }
  if (t == node_kind::kBinop) {
    Value op = node.get_or("op", Value());
    const Value* left = node.get("left");
    const Value* right = node.get("right");
    if (!left || !left->is_map() || !right || !right->is_map()) return {};
    std::string o = op.is_str() ? op.as_str() : std::string();
    if (o == "+" || o == "-") {
      auto [lL, lU] = linear_bounds_safe(g, *left);
      auto [rL, rU] = linear_bounds_safe(g, *right);
      if (!lL || !lU || !rL || !rU) return {};
      if (o == "+") return {*lL + *rL, *lU + *rU};
      // The smallest difference takes the largest right value: [1, 4] - [2, 3] gives [-2, 2].
      return {*lL - *rU, *lU - *rL};
    }
    // Covers only a number times a variable, in either order. The variable's interval comes from
    // its declared type and not from the collected bounds, so only a `boolean` one has the two
    // ends needed here.
    if (o == "*") {
      auto is_ref = [](const Value& n) {
        return kind_of(n) == node_kind::kName || kind_of(n) == node_kind::kIndexedName;
      };
      const Value* num = nullptr;
      const Value* var = nullptr;
      if (kind_of(*left) == node_kind::kNumber && is_ref(*right)) num = left, var = right;
      else if (kind_of(*right) == node_kind::kNumber && is_ref(*left)) num = right, var = left;
      else return {};
      double c = float_of(num->get_or("value", Value::integer(0)));
      auto [vL, vU] = var_bounds_safe(g, *var);
      if (!vL || !vU) return {};
      if (c >= 0.0) return {c * *vL, c * *vU};
      // A negative factor turns the interval round: -3 times [0, 1] gives [-3, 0].
      return {c * *vU, c * *vL};
    }
    return {};
  }
  return {};
}

// Combines the bounds stored with the column and those collected under its name, taking the larger
// lower and the smaller upper end. Infinite or non-numeric values count as no bound, so an end
// that is present is finite and can go straight into sums.
Interval column_interval(const ColumnModel& columns, const std::string& name) {
  std::optional<double> lo, hi;
  auto finite = [](const Value& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    double d = v.to_double();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  };
  if (const int64_t* col = columns.var_indices->find(name);
      col && *col >= 0 && static_cast<size_t>(*col) < columns.bounds.size()) {
    lo = finite(columns.bounds.lo(*col));
    hi = finite(columns.bounds.hi(*col));
  }
  Value key = Value::str(name);
  if (const Value* v = collected(columns.collected_lbs, key))
    if (std::optional<double> d = finite(*v)) lo = lo ? std::max(*lo, *d) : *d;
  if (const Value* v = collected(columns.collected_ubs, key))
    if (std::optional<double> d = finite(*v)) hi = hi ? std::min(*hi, *d) : *d;
  return {lo, hi};
}

// Gives an M that is at least |left - right| wherever the columns keep to their intervals. `m` is
// set only at the very end, so any early return or absorbed error on the way leads to the
// configured default.
double big_m_for_comparison(const EvalParts& g, const Value& comp, const Value& env) {
  const double fallback = host().module_float("BIG_M_DEFAULT");
  std::optional<double> m;
  runs_cleanly(
      [&] {
        Value env_eval = env.is_map() && !env.map().empty() ? env : Value::new_map();
        Value lhs = comp.get_or("left", Value());
        Value rhs = comp.get_or("right", Value());
        LinearForm lf = eval_expr(g, lhs, env_eval);
        LinearForm rf;
        if (rhs.is_map()) {
          rf = eval_expr(g, rhs, env_eval);
        } else {
          rf.constant = rhs.is_number() ? rhs : Value::real(0.0);
        }
        if (!lf.constant.is_number() || !rf.constant.is_number()) return;
        // f = left - right, over the intervals of its columns.
        CoefMap f;
        // Both sides are added up per name before any bound is read. A column that cancels out
        // ends at zero and is skipped below, so its missing bounds do not force the default.
        for_each_coef(lf, [&](const std::string& n, double a) { f.add(n, a); });
        for_each_coef(rf, [&](const std::string& n, double a) { f.add(n, -a); });
        double f_min = lf.constant.to_double() - rf.constant.to_double(), f_max = f_min;
        for (const auto& [name, a] : f.items()) {
          if (a == 0.0) continue;
          auto [lb, ub] = column_interval(g, name);
          // A side without a bound gives no safe value.
          if (!lb || !ub) return;
          // The sign of the coefficient decides which end feeds which extreme. For 2x - y - 3 with
          // x in [0, 4] and y in [0, 5], f_min is -3 + 0 - 5 = -8 and f_max is -3 + 8 - 0 = 5.
          if (a >= 0) {
            f_min += a * *lb;
            f_max += a * *ub;
          } else {
            f_min += a * *ub;
            f_max += a * *lb;
          }
        }
        // The spread alone would be too small when f stays away from zero: for [10, 12] it is 2,
        // yet M has to reach 12. For [-8, 5] the spread of 13 is the largest, and the margin makes
        // it 14.
        double width = std::max({std::fabs(f_min), std::fabs(f_max), std::fabs(f_max - f_min)});
        if (!std::isfinite(width)) return;
        // The margin of 1 also covers the gap of a strict comparison, up to a gap of 1.
        m = cover_gap(g, std::max(width + 1.0, 1.0));
      },
      /*absorb_all=*/true);
  return m ? *m : fallback;
}

// Over integers the bound moves to the next whole number beyond `rhs`, which also works for
// fractions: > 5 becomes >= 6, > 2.5 becomes >= 3 and < 2.5 becomes <= 2. Otherwise it moves by
// BOOL_EPS. Other operators come back unchanged.
std::pair<std::string, double> strict_adjusted_rhs(const std::string& op, double rhs, bool integral) {
  if (op == ">") return {">=", integral ? std::floor(rhs) + 1.0 : rhs + host().module_float("BOOL_EPS")};
  if (op == "<") return {"<=", integral ? std::ceil(rhs) - 1.0 : rhs - host().module_float("BOOL_EPS")};
  return {op, rhs};
}

namespace {

// Matches ^([A-Za-z][A-Za-z0-9]*)(?:_.*)?$ and gives the first group.
bool base_name_of(const std::string& s, std::string& base) {
  // Compares character ranges by hand because the pattern means ASCII letters and digits only,
  // whereas std::isalpha depends on the locale.
  auto alpha = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (s.empty() || !alpha(s[0])) return false;
  size_t i = 1;
  while (i < s.size() && (alpha(s[i]) || digit(s[i]))) ++i;
  // As with Python's "$", one newline may end the text.
  if (i < s.size() && !(s[i] == '\n' && i == s.size() - 1)) {
    if (s[i] != '_') return false;
    // The pattern's dot does not match a newline, so after the underscore one is accepted only as
    // the last character. `flow_a_1` gives `flow`, while `_x` and `a-b` do not match.
    size_t nl = s.find('\n', i);
    if (nl != std::string::npos && nl != s.size() - 1) return false;
  }
  base = s.substr(0, i);
  return true;
}

}  // namespace

// Looks in three places and stops at the first that answers: the column's stored bounds, the
// collected bounds under the full name, then those under the base name. A column that exists
// settles it even if its bounds are none.
std::pair<Value, Value> infer_var_bounds(const ColumnModel& columns, const Value& vname) {
  if (vname.is_str()) {
    if (const int64_t* col = columns.var_indices->find(vname.as_str())) {
      int64_t n = static_cast<int64_t>(columns.bounds.size());
      int64_t k = *col < 0 ? *col + n : *col;  // list indexing: negative counts from the end
      if (k >= 0 && k < n) return {columns.bounds.lo(k), columns.bounds.hi(k)};
    }
  }
  // Unlike the helper of the same name above, this returns a copy, and a none value where nothing
  // is found.
  auto collected = [&](const std::optional<Value>& m, const Value& key) {
    if (!m) return Value();
    const Value* v = m->map().find(key);
    return v ? *v : Value();
  };
  Value lo = collected(columns.collected_lbs, vname), hi = collected(columns.collected_ubs, vname);
  // One bound under the full name is enough. The other is then returned as none and is not filled
  // in from the base name.
  if (!lo.is_none() || !hi.is_none()) return {lo, hi};
  if (!vname.is_str()) throw TypeError("expected string or bytes-like object, got '" + vname.type_name() + "'");
  std::string base;
  if (!base_name_of(vname.as_str(), base)) return {Value(), Value()};
  Value b = Value::str(base);
  // For `flow_a_1` this reads the bounds collected for `flow`, so entries without bounds of their
  // own take those of the block.
  return {collected(columns.collected_lbs, b), collected(columns.collected_ubs, b)};
}

}  // namespace tarvo::scipy
