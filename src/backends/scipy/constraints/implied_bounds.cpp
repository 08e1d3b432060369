// Bounds of columns the model's linear rows imply, worked out before the
// first constraint is dispatched: every comparison that must hold at the top
// level (a part of a conjunction that must hold, a negated comparison, a
// boolean variable that must be true or false, the one truth of a row of
// numbers, a side of an implication the other side's decided value leaves
// required, a strict comparison read as its closure or over whole numbers
// from its next value, a "!=" with one side past its columns' bounds) goes
// to the shared interval propagation. A comparison whose
// sides these bounds decide is a constant, whichever constraint states
// them and in what order, as the gurobipy back end reads its rows.
// Rows inside foralls are read once per combination of their loop values,
// as the gurobipy back end reads them too (a comparison read so, for any
// combination, is never decided by these bounds). Anything not linear is
// left out: a missing bound only leaves a comparison open.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "common/interrupts.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/size_limits.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/big_m.hpp"
#include "model/bound_propagation.hpp"
#include "model/data_comparisons.hpp"
#include "model/implication_regions.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/truth_rows.hpp"
#include "backends/scipy/passes.hpp"
#include "model/written_rows.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A truth: logic, a comparison, or a boolean variable.
bool truth(const Value& node) {
  return nodes::truth_valued(node) || nodes::field_is(nodes::unwrap_parens(node), "sem_type", "boolean");
}

// A boolean variable standing alone.
bool boolean_name(const Value& node) {
  const Value n = nodes::unwrap_parens(node);
  return (kind_of(n) == node_kind::kName || kind_of(n) == node_kind::kIndexedName) && truth(n);
}

bool number_side(const Value& node) {
  return !truth(node) && kind_of(nodes::unwrap_parens(node)) != node_kind::kBooleanLiteral;
}

using Read = std::set<std::pair<const void*, const void*>>;

// The one column a boolean variable reads as, with its coefficient; none
// where it is no such column.
std::optional<std::pair<int64_t, double>> name_column(const FormParts& g, const Value& name, const Value& env) {
  std::optional<Affine> a;
  runs_cleanly(
      [&] {
        a = affine_difference(g, name, nodes::new_node({{"type", Value::str("number")}, {"value", Value::integer(0)}}),
                              env);
      },
      /*absorb_all=*/true);
  if (!a || a->entries.size() != 1 || a->constant != 0.0) return std::nullopt;
  return a->entries.front();
}

// The column bounds the disjunctions read imply, and which columns take
// whole numbers.
struct Hulls {
  const std::vector<char>& integral;
  std::vector<propagation::ColumnBound> found;
};

// The branches of a disjunction (of a conjunction that must fail), nested
// ones of the same kind flattened.
void branches_of(const Value& expr, std::string_view kind, std::vector<Value>& out) {
  DepthGuard guard(" while reading the branches of a disjunction");
  const Value n = nodes::unwrap_parens(expr);
  if (kind_of(n) != kind) {
    out.push_back(n);
    return;
  }
  for (const char* key : {"left", "right"})
    if (const Value* v = n.get(key)) branches_of(*v, kind, out);
}

// The rows `expr` must meet where it must be `want`; `read` gathers the
// comparisons they come from; `hulls`, where given, the bounds a
// disjunction among them implies.
// `env` holds the values of the loops around.
void must_hold(const FormParts& g, const Value& expr, bool want, propagation::LinearRows& rows, Read& read,
               const Value& env, Hulls* hulls = nullptr) {
  DepthGuard guard(" while reading the rows a constraint implies");
  if (!expr.is_map()) return;
  const std::string_view k = kind_of(expr);
  if (k == node_kind::kParens || k == node_kind::kNot) {
    if (const Value* v = expr.get(k == node_kind::kParens ? "expression" : "value"))
      must_hold(g, *v, k == node_kind::kParens ? want : !want, rows, read, env, hulls);
    return;
  }
  if ((k == node_kind::kAnd && want) || (k == node_kind::kOr && !want)) {
    for (const char* key : {"left", "right"})
      if (const Value* v = expr.get(key)) must_hold(g, *v, want, rows, read, env, hulls);
    return;
  }
  if (hulls && ((k == node_kind::kOr && want) || (k == node_kind::kAnd && !want))) {
    // One branch holds at every point: the hull of what each branch's rows
    // leave is a bound of the column itself. It becomes the column's bound
    // (collect_implied_bounds), so whatever later decides a branch, the
    // bound stays. (A disjunction inside a branch bounds nothing here.)
    std::vector<Value> branches;
    branches_of(expr, k, branches);
    std::vector<propagation::LinearRows> branch_rows(branches.size());
    for (size_t i = 0; i < branches.size(); ++i) {
      Read own;
      must_hold(g, branches[i], want, branch_rows[i], own, env);
      if (branch_rows[i].size() == 0) return;
    }
    auto known = [&](int64_t col, double& lo, double& hi) {
      const Interval iv = decision_interval(g, col, false);
      if (iv.first) lo = *iv.first;
      if (iv.second) hi = *iv.second;
    };
    auto whole = [&](int64_t col) {
      return static_cast<size_t>(col) < hulls->integral.size() && hulls->integral[static_cast<size_t>(col)];
    };
    for (const propagation::ColumnBound& b : propagation::disjunction_hull(branch_rows, known, whole))
      hulls->found.push_back(b);
    return;
  }
  const Value* l = expr.get("left");
  const Value* r = expr.get("right");
  const Value* op = expr.get("op");
  if ((k == node_kind::kBinop || k == node_kind::kConstraint) && l && r && nodes::is_comparison_op(op)) {
    const std::string o = op->as_str();
    // A truth compared with a literal must be that literal (or the other one).
    auto literal = [](const Value& v) -> std::optional<bool> {
      const Value u = nodes::unwrap_parens(v);
      if (kind_of(u) != node_kind::kBooleanLiteral) return std::nullopt;
      return u.get_or("value", Value()).truthy();
    };
    if ((o == "==" || o == "!=") && truth(*l) && literal(*r)) {
      must_hold(g, *l, (*literal(*r) == (o == "==")) == want, rows, read, env, hulls);
      return;
    }
    if ((o == "==" || o == "!=") && truth(*r) && literal(*l)) {
      must_hold(g, *r, (*literal(*l) == (o == "==")) == want, rows, read, env, hulls);
      return;
    }
    // A boolean variable beside a number (`1000000*a <= a`) stands as its 0/1 value.
    auto number = [&](const Value& side, const Value& other) {
      return number_side(side) || (!nodes::truth_valued(side) && number_side(other));
    };
    if (!number(*l, *r) || !number(*r, *l) || !plain_arithmetic(*l) || !plain_arithmetic(*r)) return;
    const std::string held = want ? o : implication_regions::negated_op(o);
    std::optional<Affine> a;
    runs_cleanly([&] { a = affine_difference(g, *l, *r, env); }, /*absorb_all=*/true);
    if (!a || !std::isfinite(a->constant) || a->entries.empty()) return;
    for (const auto& [col, coef] : a->entries)
      if (!std::isfinite(coef)) return;
    // d = s + k; a strict comparison over whole numbers holds exactly from
    // the next value of d on its grid, so it is read as that row. Else its
    // closure.
    double at_least = held == ">=" || held == "==" ? 0.0 : -kInf;
    double at_most = held == "<=" || held == "==" ? 0.0 : kInf;
    const double step = grid_step(g, a->entries);
    const switched::Thresholds t = switched::thresholds(a->constant, step, 0.0);
    if (held == ">") at_least = step > 0.0 ? t.above : 0.0;
    if (held == "<") at_most = step > 0.0 ? t.below : 0.0;
    if (held == "!=") {
      // d <= below or d >= above; where the columns' own bounds leave d no
      // value on one side, the other is a row. (Not the rows' bounds: they
      // may come from this very comparison.)
      if (!(step > 0.0)) return;
      Interval d{a->constant, a->constant};
      for (const auto& [col, coef] : a->entries) add_scaled(d, coef, decision_interval(g, col, false));
      const bool up = !d.second || *d.second >= t.above, down = !d.first || *d.first <= t.below;
      if (up == down) return;
      (up ? at_least : at_most) = up ? t.above : t.below;
    }
    if (l->is_map() && r->is_map()) {
      read.emplace(&l->map(), &r->map());
      read.emplace(&r->map(), &l->map());
    }
    double lo = at_least - a->constant, hi = at_most - a->constant;
    std::vector<double> coefficients;
    for (const auto& [col, coef] : a->entries) coefficients.push_back(coef);
    const double scale = std::max({std::fabs(a->constant), std::isfinite(at_least) ? std::fabs(at_least) : 0.0,
                                   std::isfinite(at_most) ? std::fabs(at_most) : 0.0});
    if (step > 0.0) propagation::in_whole_units(coefficients, lo, hi, scale);
    for (size_t i = 0; i < coefficients.size(); ++i) rows.add_entry(a->entries[i].first, coefficients[i]);
    rows.close_row(lo, hi);
    return;
  }
  // A boolean variable that must be true or false.
  if ((k == node_kind::kName || k == node_kind::kIndexedName) && truth(expr)) {
    const std::optional<std::pair<int64_t, double>> column = name_column(g, expr, env);
    if (!column) return;
    // (read: the bound it gives never decides the name itself)
    read.emplace(&expr.map(), &expr.map());
    rows.add_entry(column->first, column->second);
    rows.close_row(want ? 1.0 : 0.0, want ? 1.0 : 0.0);
  }
}

// At most this many combinations of a forall's loop values are read for
// the bounds in one round: past it, rows left unread only leave bounds wider.
constexpr size_t kForallBudget = 5000;

// The rows a forall states, read with each combination of its loop values
// (those of foralls inside it too; a combination its filter rejects, or
// may reject, states nothing).
void forall_rows(const FormParts& g, const Value& forall, const Value& outer, propagation::LinearRows& rows, Read& read,
                 size_t& budget, Hulls& hulls) {
  DepthGuard guard(" while reading the rows of a forall");
  const Value* its = forall.get("iterators");
  if (!its || !its->truthy() || budget == 0) return;
  const Value* filter = forall.get("index_constraint");
  std::vector<Value> inner;
  if (const Value* one = forall.get("constraint")) inner.push_back(*one);
  else if (const Value* many = forall.get("constraints"); many && many->is_sequence()) inner = many->items();
  Unrolling loop = forall_unrolling(forall);
  loop.filter = filter;
  runs_cleanly(
      [&] {
        walk_iterators_dynamic(
            g, *its, outer,
            [&](const Value& env, const std::vector<Value>&) {
              if (budget == 0) return;
              --budget;
              Value here = copy_map(env);
              if (filter && !filter->is_none()) {
                bool keep = false;
                runs_cleanly([&] { keep = filter_holds(g, *filter, here); }, /*absorb_all=*/true);
                if (!keep) return;
              }
              for (const Value& c : inner) {
                if (kind_of(c) == node_kind::kForallConstraint) forall_rows(g, c, here, rows, read, budget, hulls);
                else if (kind_of(c) == node_kind::kConstraint) must_hold(g, c, true, rows, read, here, &hulls);
              }
            },
            loop);
      },
      /*absorb_all=*/true);
}

// Whether a constraint holds a truth the implied bounds could settle: all
// but a plain row (and a forall of plain rows) may.
bool reads_truths(const Value& c) {
  if (!c.is_map() || written_rows::run_of(c)) return false;  // (rows written out are plain rows)
  const std::string_view k = kind_of(c);
  if (k == node_kind::kForallConstraint) {
    const Value* one = c.get("constraint");
    const Value* many = c.get("constraints");
    if (one) return reads_truths(*one);
    if (!many || !many->is_sequence()) return true;
    for (const Value& part : many->items())
      if (reads_truths(part)) return true;
    return false;
  }
  const Value* l = c.get("left");
  const Value* r = c.get("right");
  return k != node_kind::kConstraint || !l || !r || !number_side(*l) || !number_side(*r) || !plain_arithmetic(*l) ||
         !plain_arithmetic(*r);
}

// Narrows the columns' bounds to the intervals `found` gives (an integer
// column's to whole numbers); whether any narrowed.
bool tighten_columns(ColumnModel& cm, const std::vector<propagation::ColumnBound>& found) {
  bool narrowed = false;
  const size_t n = cm.bounds.size();
  for (const propagation::ColumnBound& b : found) {
    const size_t j = static_cast<size_t>(b.col);
    if (j >= n) continue;
    const bool whole = cm.integrality && j < cm.integrality->size() && (*cm.integrality)[j] != 0;
    auto as_value = [&](double v) {
      return whole && std::fabs(v) < 9.0e15 ? Value::integer(static_cast<int64_t>(v)) : Value::real(v);
    };
    const Value l = cm.bounds.lo(j), h = cm.bounds.hi(j);
    const bool l_known = l.is_number() && !std::isnan(l.to_double()),
               h_known = h.is_number() && !std::isnan(h.to_double());
    if (std::isfinite(b.lo) && (!l_known || b.lo > l.to_double())) {
      cm.bounds.set_lo(j, as_value(whole ? std::ceil(b.lo) : b.lo));
      narrowed = true;
    }
    if (std::isfinite(b.hi) && (!h_known || b.hi < h.to_double())) {
      cm.bounds.set_hi(j, as_value(whole ? std::floor(b.hi) : b.hi));
      narrowed = true;
    }
  }
  return narrowed;
}

}  // namespace

void collect_implied_bounds(const FormParts& g) {
  ColumnModel& cm = column_model(g);
  cm.implied_lo.clear();
  cm.implied_hi.clear();
  cm.implied_from.clear();
  const Value* constraints = model_ast(g).get("constraints");
  if (!constraints || !constraints->is_sequence()) return;
  // Only truths read these bounds: a model of plain rows and a plain
  // objective is spared the rounds over its rows.
  bool truths = false;
  if (const Value* objective = model_ast(g).get("objective"))
    if (const Value* expr = objective->get("expression")) truths = !plain_arithmetic(*expr);
  for (const Value& c : constraints->items()) {
    if (truths) break;
    poll_signals();
    truths = reads_truths(c);
  }
  if (!truths) return;
  // The rounds read every row: those written out as the nodes they stand for.
  Value expanded;
  if (const std::shared_ptr<const RowBlock>& block = model_input(g).rows) {
    expanded = written_rows::expanded_tree(model_ast(g), *block);
    constraints = expanded.get("constraints");
  }
  const size_t n = cm.var_names.size();
  std::vector<char> integral(n, 0);
  for (size_t j = 0; j < n && cm.integrality && j < cm.integrality->size(); ++j)
    integral[j] = (*cm.integrality)[j] != 0;
  // A constraint is read as the dispatcher will read it: with the
  // comparisons in its logic that the bounds decide as constants (a relation
  // between a decided truth and a conjunction is the conjunction required).
  // What one round implies may decide more in the next; a comparison read
  // in a round is never decided by a later one.
  Read read;
  for (int round = 0; round < 3; ++round) {
    propagation::LinearRows rows;
    Read now = read;
    size_t budget = kForallBudget;
    Hulls hulls{integral, {}};
    for (const Value& c : constraints->items()) {
      poll_signals();
      if (!c.is_map()) continue;
      if (kind_of(c) == node_kind::kForallConstraint) {
        forall_rows(g, c, Value::new_map(), rows, now, budget, hulls);
        continue;
      }
      const bool implication = kind_of(c) == node_kind::kImplicationConstraint;
      if (kind_of(c) != node_kind::kConstraint && !implication) continue;
      auto decide = [&](const Value& comparison) { return decided_by_bounds(g, comparison, Value::new_map()); };
      Value settled = data_comparisons::settle_comparisons(c, decide);
      if (!implication && settled.same(c)) {
        // So are those in a truth set equal (or unequal) to a boolean
        // variable (`b == (b == 2)` is `b == false`).
        const Value* l = c.get("left");
        const Value* r = c.get("right");
        if (l && r && (nodes::text_is(c.get("op"), "==") || nodes::text_is(c.get("op"), "!="))) {
          const bool name_left = boolean_name(*l) && nodes::truth_valued(*r);
          if (name_left || (boolean_name(*r) && nodes::truth_valued(*l))) {
            const char* key = name_left ? "right" : "left";
            Value f = data_comparisons::settle_comparisons_in(c.at(key), decide);
            if (!f.same(c.at(key))) settled = nodes::with_field(c, key, f);
          }
        }
      }
      if (implication) {
        // Decided false, the consequent leaves the antecedent false; an
        // antecedent decided true leaves the consequent required.
        const Value* ant = settled.get("antecedent");
        const Value* cons = settled.get("consequent");
        if (!ant || !cons) continue;
        const Value fa = fold_truth_constants(*ant), fc = fold_truth_constants(*cons);
        if (nodes::literal_truth(fc) == std::optional<bool>(false))
          must_hold(g, fa, false, rows, now, Value::new_map(), &hulls);
        else if (nodes::literal_truth(fa) == std::optional<bool>(true))
          must_hold(g, fc, true, rows, now, Value::new_map(), &hulls);
        continue;
      }
      if (!settled.same(c))
        for (const char* key : {"left", "right"})
          if (const Value* v = settled.get(key)) settled = nodes::with_field(settled, key, fold_truth_constants(*v));
      // A row of numbers and one truth requires that truth, as the
      // dispatcher reads it.
      const Value* l = settled.get("left");
      const Value* r = settled.get("right");
      if (l && r && !nodes::truth_valued(*l) && !nodes::truth_valued(*r)) {
        Value fl = truth_rows::settle_arithmetic(*l, decide), fr = truth_rows::settle_arithmetic(*r, decide);
        Value row = nodes::with_field(nodes::with_field(settled, "left", fl), "right", fr);
        if (std::optional<Value> one = truth_rows::single_truth_row(row)) settled = *one;
      }
      must_hold(g, settled, true, rows, now, Value::new_map(), &hulls);
    }
    // What the disjunctions imply becomes the columns' own bounds: they
    // hold at every point, so no point is lost, and a branch a bound
    // decides later (or a disjunction then dropped) leaves them standing.
    const bool hulled = tighten_columns(cm, hulls.found);
    if (rows.size() == 0 && !hulled) return;
    std::vector<double> lo(n, -kInf), hi(n, kInf);
    for (size_t j = 0; j < n && j < cm.bounds.size(); ++j) {
      const Value l = cm.bounds.lo(j);
      const Value h = cm.bounds.hi(j);
      if (l.is_number() && !std::isnan(l.to_double())) lo[j] = l.to_double();
      if (h.is_number() && !std::isnan(h.to_double())) hi[j] = h.to_double();
    }
    // Rows that leave no point bound nothing worth reading.
    if (!propagation::propagate(rows, lo, hi, integral)) return;
    const bool narrower = lo != cm.implied_lo || hi != cm.implied_hi || now.size() != read.size();
    cm.implied_lo = std::move(lo);
    cm.implied_hi = std::move(hi);
    cm.implied_from = now;
    read = std::move(now);
    if (!narrower) return;
  }
}

std::optional<bool> decided_name(const FormParts& g, const Value& name, const Value& env) {
  if (!name.is_map() || !truth(name)) return std::nullopt;
  const std::optional<std::pair<int64_t, double>> column = name_column(g, name, env);
  if (!column || column->second != 1.0) return std::nullopt;
  const bool implied = column_model(g).implied_from.count({&name.map(), &name.map()}) == 0;
  const auto [lo, hi] = decision_interval(g, column->first, implied);
  if (!lo || !hi || *lo != *hi || (*lo != 0.0 && *lo != 1.0)) return std::nullopt;
  return *lo == 1.0;
}

bool implies_bounds(const ColumnModel& columns, const Value& comparison) {
  const Value* l = comparison.get("left");
  const Value* r = comparison.get("right");
  return l && r && l->is_map() && r->is_map() && columns.implied_from.count({&l->map(), &r->map()}) > 0;
}

Interval decision_interval(const ColumnModel& columns, int64_t col, bool implied) {
  const ColumnModel& cm = columns;
  Interval iv = column_interval(columns, cm.var_names[static_cast<size_t>(col)]);
  if (!implied) return iv;
  const size_t j = static_cast<size_t>(col);
  if (j < cm.implied_lo.size() && std::isfinite(cm.implied_lo[j]) && (!iv.first || cm.implied_lo[j] > *iv.first))
    iv.first = cm.implied_lo[j];
  if (j < cm.implied_hi.size() && std::isfinite(cm.implied_hi[j]) && (!iv.second || cm.implied_hi[j] < *iv.second))
    iv.second = cm.implied_hi[j];
  return iv;
}

}  // namespace tarvo::scipy
