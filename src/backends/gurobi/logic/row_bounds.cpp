// Bounds of decision variables implied by the model's linear rows: every
// comparison that must hold (a top-level constraint, a part of a conjunction
// that must hold, a negated comparison that must hold, a strict one read as
// its closure) that reads as a sum of scalar variables and cells of constant
// index times numbers against a number goes to the shared interval
// propagation (the sides read as linear rows by logic/linear_form.cpp). The
// rows inside foralls are read once per combination of their loop values,
// and sums term by term, with the values written in (model/loop_values.hpp)
// where the model holds a truth to switch; anything not linear is left out:
// a missing bound only makes an estimate wider. The big-M of a switched
// comparison reads these bounds; one of those comparisons that they rule
// out leaves the model no point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/interrupts.hpp"
#include "common/unlocked.hpp"
#include "common/builtins.hpp"
#include "model/big_m.hpp"
#include "model/bound_propagation.hpp"
#include "model/loop_values.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/interval.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/required_comparisons.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/linear_form.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/plain_rows.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

namespace {

// The comparisons that must hold where `expr` must be `want`, with the
// relation each must satisfy (model/required_comparisons.hpp): a comparison
// as `left`, `right` and its relation, a disjunction as its `branches`
// (each as it must hold) under "||".
void must_hold(const BoundParts& g, const Value& expr, bool want, std::vector<std::pair<Value, std::string>>& out) {
  auto boolean_variable = [&g](const Value& v) {
    const std::string_view vk = nodes::kind_of(v);
    const Value* base = vk == node_kind::kName          ? v.get("value")
                        : vk == node_kind::kIndexedName ? v.get("name")
                                                        : nullptr;
    const Value* d = base && base->is_str() ? find_declaration(inputs(g), *base) : nullptr;
    return d && (d->node_type() == node_kind::kDvar || d->node_type() == node_kind::kDvarIndexed) &&
           nodes::text_is(d->get("var_type"), "boolean");
  };
  auto comparison = [&out](const Value& left, const Value& right, const std::string& o) {
    Value c = Value::new_map();
    c.map().set("left", left);
    c.map().set("right", right);
    out.emplace_back(c, o);
  };
  required::Reading reading;
  reading.boolean_variable = boolean_variable;
  reading.truth = [&](const Value& v) {
    return boolean_variable(v) || nodes::kind_of(v) == node_kind::kBooleanLiteral || is_boolean_expr_node(v);
  };
  reading.sides_equal = [&g](const Value& l, const Value& r) -> std::optional<bool> {
    const std::optional<LinearRow> diff = difference_row(g, nodes::unwrap_parens(l), nodes::unwrap_parens(r), false);
    if (!diff || !std::isfinite(diff->constant) ||
        !std::all_of(diff->coefs.begin(), diff->coefs.end(), [](const auto& c) { return c.second == 0.0; }))
      return std::nullopt;
    return diff->constant == 0.0;
  };
  // (the rows a constraint is written as are the rows read here: a truth
  // in a comparison that must fail is read from its own column, never fixed
  // by the constraint it stands in)
  reading.literal_in_failing = false;
  required::Found found;
  found.never = [&](const Value&) {
    // 0 == 1 stands for it.
    comparison(nodes::new_node({{"type", Value::str("number")}, {"value", Value::integer(0)}}),
               nodes::new_node({{"type", Value::str("number")}, {"value", Value::integer(1)}}), "==");
  };
  found.truth = [&](const Value& name, bool value) {
    // A boolean variable that must be true (false) is 1 (0).
    comparison(name, nodes::new_node({{"type", Value::str("number")}, {"value", Value::integer(value ? 1 : 0)}}), "==");
  };
  found.either = [&](const std::vector<Value>& branches, bool branch_want) {
    // Read later, branch by branch, for the hull of the bounds they leave.
    std::vector<Value> held;
    for (const Value& b : branches)
      held.push_back(branch_want ? b
                                 : nodes::new_node({{"type", Value::str(std::string(node_kind::kNot))}, {"value", b}}));
    Value d = Value::new_map();
    d.map().set("branches", Value::list(std::move(held)));
    out.emplace_back(d, "||");
  };
  found.comparison = [&](const Value&, const Value& left, const Value& right, const std::string& held) {
    if (held != "!=") return comparison(left, right, held);
    // Sides whose bounds keep one apart side out of reach (z != 0 over
    // z >= 0) leave the other: the row written for it, which stays written
    // however its bounds then decide it (logic/switched_rows.cpp), at least
    // the least gap apart. Only over variables and numbers: a truth in a
    // side would be fixed by the row it is written in, and settle it away.
    const std::optional<LinearRow> row = difference_row(g, left, right, false);
    if (!row) return;
    Value diff = nodes::new_node({{"type", Value::str(std::string(node_kind::kBinop))},
                                  {"op", Value::str("-")},
                                  {"left", left},
                                  {"right", right}});
    std::optional<Interval> d = linear_bounds_safe(g, diff);
    // Like terms merged first (1000000*a - a is 999999*a, never below 0).
    Interval merged{row->constant, row->constant};
    for (const auto& [name, a] : row->coefs)
      if (a != 0.0) add_scaled(merged, a, name_bounds(g, row->nodes.at(name)));
    if (!d) d = merged;
    if (merged.first && (!d->first || *merged.first > *d->first)) d->first = merged.first;
    if (merged.second && (!d->second || *merged.second < *d->second)) d->second = merged.second;
    // (both ways open: kept as it is, for the intervals the rows leave to
    // rule out)
    if (!(d->first && *d->first >= 0.0) == !(d->second && *d->second <= 0.0)) return comparison(left, right, "!=");
    // A strict relation stays strict: the rows keep it apart by a gap.
    comparison(left, right, d->first && *d->first >= 0.0 ? ">" : "<");
  };
  required::requirements(expr, want, reading, found);
}

// l - r as a row of the bounds pass: the columns in the order of their
// names, each l's coefficient less r's (the node it was first read from
// kept), the constants apart.
ReadRow difference_of(const LinearRow& l, const LinearRow& r) {
  ReadRow out;
  out.left = l.constant;
  out.right = r.constant;
  auto i = l.coefs.begin();
  auto j = r.coefs.begin();
  while (i != l.coefs.end() || j != r.coefs.end()) {
    if (j == r.coefs.end() || (i != l.coefs.end() && i->first < j->first)) {
      out.terms.push_back({i->first, i->second, &l.nodes.at(i->first)});
      ++i;
    } else if (i == l.coefs.end() || j->first < i->first) {
      double a = 0.0;
      a -= j->second;
      out.terms.push_back({j->first, a, &r.nodes.at(j->first)});
      ++j;
    } else {
      out.terms.push_back({i->first, i->second - j->second, &l.nodes.at(i->first)});
      ++i;
      ++j;
    }
  }
  return out;
}

// Texts looked up by a view of them.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// At most this many loop values are written out while the rows are read for
// their bounds (a forall's instances and a sum's terms): past it, the rows
// left unread only leave bounds wider.
constexpr size_t kUnrollBudget = 20000;

}  // namespace

// (Only truths are switched and read the bounds the rows imply, so a model
// of plain rows is spared writing out its loops.)
bool holds_truths(const Value& node) {
  DepthGuard guard("looking for truths in the model");
  poll_signals();
  if (node.is_sequence()) {
    for (const Value& x : node.items())
      if (holds_truths(x)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  const std::string_view k = nodes::kind_of(node);
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies ||
      k == node_kind::kImplicationConstraint || k == node_kind::kBooleanLiteral ||
      (k == node_kind::kBinop && nodes::is_comparison_op(node.get("op"))) ||
      (k == node_kind::kConstraint && nodes::text_is(node.get("op"), "!=")))  // (switched: either side of a gap)
    return true;
  bool found = false;
  node.map().for_each([&](const Value&, const Value& child) {
    found = found || ((child.is_map() || child.is_sequence()) && holds_truths(child));
  });
  return found;
}

namespace {

// Whether a constraint holds a truth, those `plain` marks (by position) not
// walked again.
bool model_truths(const Value& constraints, const std::vector<char>& plain) {
  if (!constraints.is_sequence()) return holds_truths(constraints);
  const std::vector<Value>& items = constraints.items();
  for (size_t i = 0; i < items.size(); ++i)
    if (!(i < plain.size() && plain[i]) && holds_truths(items[i])) return true;
  return false;
}

}  // namespace

namespace {

// The bounds a scalar variable (a cell: its family) is declared with, or
// collected for it.
Interval declared_interval(const BoundParts& g, const std::string& name) {
  Value node = Value::new_map();
  const size_t bracket = name.find('[');
  const std::string base = name.substr(0, bracket);
  if (bracket == std::string::npos) {
    node.map().set("type", Value::str("name"));
    node.map().set("value", Value::str(base));
    return name_bounds(g, node);
  }
  // A cell: the bounds its declaration gives every element.
  node.map().set("type", Value::str("indexed_name"));
  node.map().set("name", Value::str(base));
  return var_bounds_safe(g, node);
}

// A column's interval before a disjunction is read: its declared bounds,
// those the rows implied in an earlier pass, and a hull found before.
Interval known_interval(const BoundParts& g, const std::string& name) {
  Interval iv = declared_interval(g, name);
  auto narrow = [&](const std::unordered_map<std::string, double>& m, bool upper) {
    auto at = m.find(name);
    if (at == m.end()) return;
    std::optional<double>& side = upper ? iv.second : iv.first;
    if (!side || (upper ? at->second < *side : at->second > *side)) side = at->second;
  };
  narrow(row_facts(g).implied_lbs, false);
  narrow(row_facts(g).implied_ubs, true);
  if (auto at = row_facts(g).hull_bounds.find(name); at != row_facts(g).hull_bounds.end()) {
    if (std::isfinite(at->second.lo) && (!iv.first || at->second.lo > *iv.first)) iv.first = at->second.lo;
    if (std::isfinite(at->second.hi) && (!iv.second || at->second.hi < *iv.second)) iv.second = at->second.hi;
  }
  return iv;
}

// Sums and foralls are written out only while this pass reads the rows.
struct Unrolling {
  RowFacts& facts;
  Unrolling(RowFacts& f, size_t budget) : facts(f) { facts.unroll_budget = budget; }
  ~Unrolling() {
    facts.unroll_budget = 0;
    facts.cell_hulls.clear();
  }
};

// The comparisons a constraint must hold, with the relation of each.
using Comparisons = std::vector<std::pair<Value, std::string>>;

// The model's rows as the bounds pass reads them: the columns by name
// (scalar variables, cells, truths and counts read as columns of their
// own) and the rows over them, with what the reading finds on the way (a
// comparison ruled out, the hull of a disjunction).
struct RowReading {
  const BoundParts& g;
  // The bounds of a variable or cell of constant index are the same
  // wherever it stands: read once.
  std::unordered_map<std::string, Interval, TextHash, std::equal_to<>> bounds_of;
  // Columns by name: scalar variables and cells.
  std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> column;
  std::vector<std::string> names;
  std::vector<char> whole;  // by column: whether it takes whole numbers only
  propagation::LinearRows rows;
  TruthColumns truths;
  std::vector<int64_t> row_cols;  // (kept for their room)
  std::vector<double> row_coefs;
  std::vector<Value> column_nodes;  // by column, where a row of a disjunction read it
  // Rows that must differ from a number (sum of coefficient * column != rhs).
  struct Unequal {
    std::vector<std::pair<int64_t, double>> terms;
    double rhs = 0.0;
  };
  std::vector<Unequal> unequal;
  // The node of each truth and count column the model's own rows read.
  std::map<std::string, Value> truth_nodes;

  explicit RowReading(const BoundParts& parts) : g(parts) {}
  // The names of a large model's columns, a node each: freed with the lock
  // let go (a tenth of a second for 250,000 columns).
  ~RowReading() {
    if (!may_let_lock_go()) return;
    free_unlocked(bounds_of);
    free_unlocked(column);
    free_unlocked(names);
  }

  // A comparison that must hold where the bounds known so far rule it out
  // (`1e9 < r` over r in -1e9..1e9) leaves the model no point: decided
  // exactly, not to the margin the rows below are read with. (Only ruled
  // out: a bound it gave itself holds it as well as any other.)
  void rule_out(const ReadRow& diff, std::string_view o) {
    const double constant = diff.left - diff.right;
    if (!std::isfinite(constant)) return;
    Interval iv{outward::sum(diff.left, -diff.right, false), outward::sum(diff.left, -diff.right, true)};
    bool readable = true;
    for (const ReadRow::Term& t : diff.terms) {
      const double a = t.coef;
      if (a == 0.0) continue;
      const bool own = t.name.starts_with('?');
      auto known = own ? bounds_of.end() : bounds_of.find(t.name);
      const Interval b = known != bounds_of.end() ? known->second : name_bounds(g, *t.node);
      if (known == bounds_of.end() && !own) bounds_of.emplace(std::string(t.name), b);
      readable = readable && std::isfinite(a) && !(b.first && b.second && *b.first > *b.second);
      add_scaled(iv, a, b);
    }
    if (readable && switched::decided_by_interval(iv, std::string(o)) == std::optional<bool>(false))
      row_facts(g).rows_leave_no_point = true;
  }

  // Whether a column takes whole numbers only.
  bool takes_whole(const std::string& name) const {
    const bool count = truths.count(name) || name.rfind("?count@", 0) == 0;
    const Value* d = count ? nullptr : find_declaration(inputs(g), Value::str(name.substr(0, name.find('['))));
    return count || whole_number_type(d ? d->get("var_type") : nullptr);
  }

  int64_t column_of(std::string_view name) {
    if (auto at = column.find(name); at != column.end()) return at->second;
    const auto id = static_cast<int64_t>(names.size());
    names.emplace_back(name);
    column.emplace(names.back(), id);
    whole.push_back(takes_whole(names.back()));
    return id;
  }

  // The row `left op right`, its sides read as left - right, added to `to`.
  // (`fails`, where given, is told of a row of constants that fails, instead
  // of the model: a branch's row leaves only its branch no point)
  void add_row_to(propagation::LinearRows& to, const ReadRow& row, std::string_view o, bool* fails = nullptr) {
    // left - right against 0: sum(a x) op rhs.
    double rhs = row.right - row.left;
    if (!std::isfinite(rhs)) return;
    if (o == "!=") {
      // No interval: kept for the intervals the rows leave to rule out
      // (not a branch's: only its branch would have no point).
      if (fails) return;
      Unequal u{{}, rhs};
      for (const ReadRow::Term& t : row.terms) {
        if (t.coef == 0.0) continue;
        if (!std::isfinite(t.coef)) return;
        u.terms.emplace_back(column_of(t.name), t.coef);
      }
      unequal.push_back(std::move(u));
      return;
    }
    // (a truth column is read before its row: known by then)
    auto whole_column = [&](std::string_view name) {
      auto at = column.find(name);
      return at != column.end() ? whole[at->second] != 0 : takes_whole(std::string(name));
    };
    // A strict row over whole numbers holds from the next value its
    // coefficients' grid takes (999999999.5*a > 0 is a >= 1); otherwise the
    // sides are the least gap a strict row is ever written with apart.
    const bool strict = o == "<" || o == ">";
    bool strict_whole = false;
    if (strict) {
      strict_whole = std::any_of(row.terms.begin(), row.terms.end(), [](const auto& t) { return t.coef != 0.0; });
      for (const ReadRow::Term& t : row.terms)
        if (strict_whole && t.coef != 0.0) strict_whole = whole_column(t.name);
      o = o == "<" ? "<=" : ">=";
    }
    std::vector<switched::GapTerm> terms;
    for (const ReadRow::Term& t : row.terms)
      if (t.coef != 0.0) terms.push_back({t.coef, whole_column(t.name)});
    const double least = switched::kLeastGap * switched::gap_unit(terms);
    const double gap = o == "<=" ? -least : least;
    if (strict && !strict_whole) rhs += gap;
    row_cols.clear();
    row_coefs.clear();
    bool whole_columns = true;
    for (const ReadRow::Term& t : row.terms) {
      if (t.coef == 0.0 || !std::isfinite(t.coef)) continue;
      row_cols.push_back(column_of(t.name));
      row_coefs.push_back(t.coef);
      whole_columns = whole_columns && whole[row_cols.back()];
    }
    double lower = o == "<=" ? -propagation::kInfinity : rhs, upper = o == ">=" ? propagation::kInfinity : rhs;
    // Over whole numbers, the row in units of its coefficients' divisor.
    const double scale = std::max({std::fabs(row.left), std::fabs(row.right), std::fabs(rhs)});
    if (whole_columns && !row_cols.empty() &&
        !propagation::in_whole_units(row_coefs, lower, upper, scale, strict_whole) && strict_whole) {
      // (no grid: the least gap, as above)
      (o == "<=" ? upper : lower) += gap;
    }
    if (row_cols.empty()) {
      // A row of constants only: one that fails leaves the model no point.
      // (Up to the rounding of the constants: only a clear failure counts.)
      const double slack = 1e-9 * std::max({1.0, std::fabs(row.left), std::fabs(row.right)});
      const bool holds = o == "<=" ? rhs >= -slack : o == ">=" ? rhs <= slack : std::fabs(rhs) <= slack;
      if (!holds && fails) *fails = true;
      else if (!holds) row_facts(g).rows_leave_no_point = true;
      return;
    }
    for (size_t i = 0; i < row_cols.size(); ++i) to.add_entry(row_cols[i], row_coefs[i]);
    to.close_row(lower, upper);
  }

  void add_row(const ReadRow& row, std::string_view o) { add_row_to(rows, row, o); }

  void take(const ReadRow& diff, std::string_view o) {
    rule_out(diff, o);
    add_row(diff, o);
  }

  // The sides of a comparison as left - right; none where one cannot be
  // read (what cannot be read bounds nothing).
  template <class Then>
  void sides(const Value& c, TruthColumns* own, Then&& then) {
    try {
      std::optional<LinearRow> l = linear_row(g, c.at("left"), own);
      if (!l) return;
      std::optional<LinearRow> r = linear_row(g, c.at("right"), own);
      if (!r) return;
      then(difference_of(*l, *r));
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.recursion || h.memory) throw;
    }
  }

  void read(const Value& c, Comparisons& out) {
    try {
      must_hold(g, c, true, out);
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.recursion || h.memory) throw;
    }
  }

  // A disjunction that must hold: the hull of the intervals its branches'
  // rows leave (model/bound_propagation.hpp), over the bounds known before
  // it. It is a bound of the variable itself: the script sets it on the
  // variable (RowFacts::hull_bounds), so whatever it later decides, no
  // point is lost and the bound stays.
  void hull(const Value& d) {
    std::vector<propagation::LinearRows> branch_rows;
    Comparisons found;
    for (const Value& b : d.at("branches").items()) {
      found.clear();
      read(b, found);
      propagation::LinearRows& mine = branch_rows.emplace_back();
      bool fails = false;
      for (const auto& [cmp, o] : found) {
        if (o == "||") continue;  // (a disjunction in a branch bounds nothing here)
        sides(cmp, nullptr, [&](const ReadRow& diff) {
          add_row_to(mine, diff, o, &fails);
          for (const ReadRow::Term& t : diff.terms) {
            auto at = column.find(t.name);
            if (at == column.end()) continue;
            if (column_nodes.size() <= static_cast<size_t>(at->second)) column_nodes.resize(at->second + 1);
            if (column_nodes[at->second].is_none()) column_nodes[at->second] = *t.node;
          }
        });
      }
      if (fails) {
        branch_rows.pop_back();  // (a branch with no point widens nothing)
        continue;
      }
      if (mine.size() == 0) return;
    }
    auto known = [&](int64_t j, double& lo, double& hi) {
      const Interval iv = known_interval(g, names[j]);
      if (iv.first) lo = *iv.first;
      if (iv.second) hi = *iv.second;
    };
    auto integral = [&](int64_t j) { return whole[j] != 0; };
    for (const propagation::ColumnBound& b : propagation::disjunction_hull(branch_rows, known, integral)) {
      if (names[b.col].starts_with('?') || static_cast<size_t>(b.col) >= column_nodes.size() ||
          column_nodes[b.col].is_none())
        continue;
      rows.add_entry(b.col, 1.0);
      rows.close_row(b.lo, b.hi);
      RowFacts::HullBound& kept = row_facts(g).hull_bounds[names[b.col]];
      kept.node = column_nodes[b.col];
      kept.lo = std::max(kept.lo, b.lo);
      kept.hi = std::min(kept.hi, b.hi);
    }
  }

  // The model's rows: a written-out one read at once (an equality whose
  // columns all cancel holds or fails as a whole: the general reading
  // tells which); any other constraint as the comparisons it must hold.
  // Where no truth is switched, each comparison is taken as it is read;
  // otherwise they are gathered, the written-out rows by their place among
  // them, and taken once the foralls are read too (take_gathered).
  void read_model(const Value& constraints, const PlainRows* written) {
    const bool at_once = row_facts(g).unroll_budget == 0;
    ReadRow row;
    std::string_view row_op;
    Comparisons comparisons, found;
    std::vector<std::pair<size_t, ReadRow>> written_rows;  // by place among the comparisons
    size_t place = 0;
    for (const Value& c : iterate_items(constraints)) {
      poll_signals();
      const size_t at = place++;
      if (!c.is_map() || c.node_type() != node_kind::kConstraint) continue;
      if (written && written->read(c, at, row, row_op) &&
          !(row_op == "==" &&
            std::all_of(row.terms.begin(), row.terms.end(), [](const ReadRow::Term& t) { return t.coef == 0.0; }))) {
        if (at_once) {
          take(row, row_op);
        } else {
          written_rows.emplace_back(comparisons.size(), row);
          comparisons.emplace_back(Value(), std::string(row_op));
        }
        continue;
      }
      if (!at_once) {
        read(c, comparisons);
        continue;
      }
      found.clear();
      read(c, found);
      for (const auto& [cmp, o] : found) {
        poll_signals();
        if (o == "||") hull(cmp);
        else sides(cmp, nullptr, [&](const ReadRow& diff) { take(diff, o); });
      }
    }
    if (at_once) return;
    const size_t model_rows = comparisons.size();
    read_foralls(constraints, comparisons);
    take_gathered(comparisons, written_rows, model_rows);
  }

  // The rows of foralls, one instance per combination of their loop
  // values: their comparisons are copies, which fix no truth of the
  // model's own.
  void read_foralls(const Value& constraints, Comparisons& comparisons) {
    for (const Value& c : iterate_items(constraints)) {
      poll_signals();
      if (row_facts(g).unroll_budget == 0) break;
      if (!c.is_map() || c.node_type() != node_kind::kForallConstraint) continue;
      try {
        loop_values::each_instance(
            c, domain_of(g),
            [&](const Value& instance) {
              if (instance.is_map() && instance.node_type() == node_kind::kConstraint) read(instance, comparisons);
            },
            row_facts(g).unroll_budget);
      } catch (const std::exception& e) {
        const HostError h = host_error(e);
        if (h.recursion || h.memory) throw;
      }
    }
  }

  // The gathered comparisons (the first `model_rows` the model's own).
  void take_gathered(Comparisons& comparisons, const std::vector<std::pair<size_t, ReadRow>>& written_rows,
                     size_t model_rows) {
    auto written_at = written_rows.begin();
    if (row_facts(g).unroll_budget == 0) {
      // (the loops took all the values there were to write out)
      for (size_t at = 0; at < comparisons.size(); ++at) {
        poll_signals();
        const auto& [c, o] = comparisons[at];
        if (written_at != written_rows.end() && written_at->first == at) take((written_at++)->second, o);
        else if (o == "||") hull(c);
        else sides(c, nullptr, [&](const ReadRow& diff) { take(diff, o); });
      }
      comparisons.clear();
    }
    // Every comparison ruled out first, then the rows, a truth of the
    // model's own rows read as its 0/1 column.
    for (size_t at = 0; at < comparisons.size(); ++at) {
      poll_signals();
      const auto& [c, o] = comparisons[at];
      if (written_at != written_rows.end() && written_at->first == at) rule_out((written_at++)->second, o);
      else if (o == "||") continue;
      else if (std::optional<LinearRow> diff = difference_row(g, c.at("left"), c.at("right"), false))
        rule_out(difference_of(*diff, LinearRow()), o);
    }
    written_at = written_rows.begin();
    for (size_t at = 0; at < comparisons.size(); ++at) {
      poll_signals();
      const auto& [c, o] = comparisons[at];
      if (written_at != written_rows.end() && written_at->first == at) add_row((written_at++)->second, o);
      else if (o == "||") hull(c);
      else
        sides(c, at < model_rows ? &truths : nullptr, [&](const ReadRow& diff) {
          add_row(diff, o);
          for (const ReadRow::Term& t : diff.terms)
            if (t.name.starts_with('?') && !truth_nodes.count(std::string(t.name)))
              truth_nodes.emplace(std::string(t.name), *t.node);
        });
    }
  }

  // Whether a row that must differ from its number is held at exactly that
  // number by the intervals `lo`..`hi` (over whole numbers, each column at
  // one value): then the model has no point.
  bool unequal_ruled_out(const std::vector<double>& lo, const std::vector<double>& hi) const {
    for (const Unequal& u : unequal) {
      double value = 0.0;
      bool fixed = true;
      for (const auto& [j, a] : u.terms) {
        const size_t at = static_cast<size_t>(j);
        fixed = fixed && at < lo.size() && whole[at] && std::isfinite(lo[at]) && lo[at] == hi[at];
        if (!fixed) break;
        value += a * lo[at];
      }
      if (fixed && value == u.rhs) return true;
    }
    return false;
  }

  // The comparisons `node` must hold where it must be `want`.
  void read_as(const Value& node, bool want, Comparisons& out) {
    try {
      must_hold(g, node, want, out);
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.recursion || h.memory) throw;
    }
  }

  // The rows the truths that `lo`..`hi` fix hold, added to `to`: a truth
  // at 1 (0) its comparison (its negation), a count at 0 every term's
  // failure, a count at its number of terms every term.
  // (`done`: the truths whose rows an earlier round added, skipped and
  // added to)
  void rows_of_fixed_truths(const std::vector<double>& lo, const std::vector<double>& hi, propagation::LinearRows& to,
                            std::unordered_set<std::string>& done) {
    Comparisons found;
    for (const auto& [name, node] : truth_nodes) {
      poll_signals();
      auto at = column.find(name);
      if (at == column.end() || static_cast<size_t>(at->second) >= lo.size()) continue;
      const size_t j = static_cast<size_t>(at->second);
      if (done.count(name)) continue;
      if (lo[j] > 0.5 || hi[j] < 0.5) done.insert(name);
      if (!name.starts_with("?count@")) {
        if (lo[j] > 0.5 || hi[j] < 0.5) read_as(node, lo[j] > 0.5, found);
        continue;
      }
      const size_t colon = name.find(':');
      const double most = std::stod(name.substr(colon + 1));
      const bool none = hi[j] < 0.5, all = most > 0.0 && lo[j] > most - 0.5;
      const Value* its = node.get("iterators");
      const Value* body = node.get("expression");
      if ((!none && !all) || !its || !body || row_facts(g).unroll_budget == 0) continue;
      size_t budget = row_facts(g).unroll_budget;
      try {
        loop_values::each_binding(
            *its, node.get("index_constraint"), domain_of(g), {},
            [&](const loop_values::Bindings& bound) { read_as(loop_values::bind(*body, bound), all, found); }, budget);
      } catch (const std::exception& e) {
        const HostError h = host_error(e);
        if (h.recursion || h.memory) throw;
      }
    }
    for (const auto& [c, o] : found) {
      poll_signals();
      if (o != "||") sides(c, nullptr, [&](const ReadRow& diff) { add_row_to(to, diff, o); });
    }
  }

  // Fixes the 0/1 column of each truth whose comparison the intervals
  // `lo`..`hi` decide (1000000*z + 0.5*w > z over z >= 1 is true); true
  // where one was.
  bool decide_truths(std::vector<double>& lo, std::vector<double>& hi) {
    bool any = false;
    for (const auto& [name, node] : truth_nodes) {
      poll_signals();
      auto at = column.find(name);
      if (name.starts_with("?count@") || at == column.end() || static_cast<size_t>(at->second) >= lo.size()) continue;
      const size_t j = static_cast<size_t>(at->second);
      const Value* op = node.is_map() && node.node_type() == node_kind::kBinop ? node.get("op") : nullptr;
      if (lo[j] > 0.5 || hi[j] < 0.5 || !op || !op->is_str() || !nodes::comparison_op(op->as_str())) continue;
      sides(node, nullptr, [&](const ReadRow& diff) {
        Interval d{outward::sum(diff.left, -diff.right, false), outward::sum(diff.left, -diff.right, true)};
        for (const ReadRow::Term& t : diff.terms) {
          if (t.coef == 0.0) continue;
          auto c = column.find(t.name);
          if (!std::isfinite(t.coef) || c == column.end() || static_cast<size_t>(c->second) >= lo.size()) return;
          const size_t k = static_cast<size_t>(c->second);
          auto end = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
          add_scaled(d, t.coef, Interval{end(lo[k]), end(hi[k])});
        }
        const std::optional<bool> truth = switched::decided_by_interval(d, op->as_str());
        if (!truth) return;
        (*truth ? lo[j] : hi[j]) = *truth ? 1.0 : 0.0;
        any = true;
      });
    }
    return any;
  }
};

// The intervals of the columns before the rows narrow them: a truth's 0..1,
// a count's own, a variable's (a cell's family's) declared bounds.
struct ColumnIntervals {
  std::vector<double> lo, hi;
  std::vector<char> integral;
};

ColumnIntervals column_intervals(const BoundParts& g, const RowReading& read) {
  const std::vector<std::string>& names = read.names;
  ColumnIntervals out{std::vector<double>(names.size(), -propagation::kInfinity),
                      std::vector<double>(names.size(), propagation::kInfinity), std::vector<char>(names.size(), 0)};
  for (size_t j = 0; j < names.size(); ++j) {
    poll_signals();
    const std::string& name = names[j];
    if (read.truths.count(name)) {
      out.lo[j] = 0.0;
      out.hi[j] = 1.0;
      out.integral[j] = 1;
      continue;
    }
    if (name.rfind("?count@", 0) == 0) {
      const size_t at = name.find('#'), colon = name.find(':', at);
      out.lo[j] = std::stod(name.substr(at + 1, colon - at - 1));
      out.hi[j] = std::stod(name.substr(colon + 1));
      out.integral[j] = 1;
      continue;
    }
    const std::string base = name.substr(0, name.find('['));
    const Interval iv = declared_interval(g, name);
    if (iv.first) out.lo[j] = *iv.first;
    if (iv.second) out.hi[j] = *iv.second;
    if (const Value* d = find_declaration(inputs(g), Value::str(base))) {
      out.integral[j] = whole_number_type(d->get("var_type"));
    }
  }
  return out;
}

// What the narrowed intervals tell the rest of the back end: the truths
// they decide and the bounds they imply for variables and cells.
void keep_implied(const BoundParts& g, const RowReading& read, const ColumnIntervals& iv) {
  const std::vector<std::string>& names = read.names;
  for (size_t j = 0; j < names.size(); ++j) {
    poll_signals();
    if (auto t = read.truths.find(names[j]); t != read.truths.end()) {
      // A truth the rows decide: its comparison needs no switching.
      auto& fixed = row_facts(g).fixed_truths;
      if (!t->second.right) {
        // A truth of logic the rows decide: only a row of such truths reads it.
        if (iv.lo[j] > 0.5) row_facts(g).fixed_logic[t->second.left] = true;
        else if (iv.hi[j] < 0.5) row_facts(g).fixed_logic[t->second.left] = false;
        continue;
      }
      if (iv.lo[j] > 0.5) fixed[t->second] = true;
      else if (iv.hi[j] < 0.5) fixed[t->second] = false;
      continue;
    }
    if (names[j].rfind("?count@", 0) == 0) continue;
    if (std::isfinite(iv.lo[j])) row_facts(g).implied_lbs[names[j]] = iv.lo[j];
    if (std::isfinite(iv.hi[j])) row_facts(g).implied_ubs[names[j]] = iv.hi[j];
  }
}

// The bounds the rows imply once the truths they fix hold their
// comparisons too (RowFacts::switch_lbs): only a big-M reads them. Where
// those rows leave no point, neither does the model.
void keep_switch_bounds(const BoundParts& g, RowReading& read, const ColumnIntervals& narrowed) {
  ColumnIntervals iv = narrowed, before = narrowed;
  std::unordered_set<std::string> done;
  auto no_point = [&] {
    return propagation::rows_leave_no_point(read.rows, iv.lo, iv.hi, iv.integral) ||
           read.unequal_ruled_out(iv.lo, iv.hi);
  };
  // A few rounds: the truths fixed hold their rows, whose bounds decide
  // more truths (a count held at 0 holds z >= 1, which makes a comparison
  // over z true, and an equivalence with it bounds p).
  for (int round = 0; round < 4; ++round) {
    propagation::LinearRows extra;
    read.rows_of_fixed_truths(iv.lo, iv.hi, extra, done);
    if (read.names.size() > iv.lo.size()) {
      // (columns the new rows name first: their own intervals)
      const ColumnIntervals grown = column_intervals(g, read);
      for (ColumnIntervals* c : {&iv, &before}) {
        c->lo.insert(c->lo.end(), grown.lo.begin() + static_cast<std::ptrdiff_t>(c->lo.size()), grown.lo.end());
        c->hi.insert(c->hi.end(), grown.hi.begin() + static_cast<std::ptrdiff_t>(c->hi.size()), grown.hi.end());
        c->integral.insert(c->integral.end(), grown.integral.begin() + static_cast<std::ptrdiff_t>(c->integral.size()),
                           grown.integral.end());
      }
    }
    extra = propagation::cut_dominant_rows(extra, iv.lo, iv.hi, iv.integral);
    read.rows.append(extra);
    if (extra.size() > 0 && no_point()) {
      row_facts(g).rows_leave_no_point = true;
      return;
    }
    if (!read.decide_truths(iv.lo, iv.hi)) break;
    if (no_point()) {
      row_facts(g).rows_leave_no_point = true;
      return;
    }
  }
  for (size_t j = 0; j < read.names.size() && j < iv.lo.size(); ++j) {
    if (read.names[j].starts_with('?')) continue;
    if (std::isfinite(iv.lo[j]) && iv.lo[j] > before.lo[j]) row_facts(g).switch_lbs[read.names[j]] = iv.lo[j];
    if (std::isfinite(iv.hi[j]) && iv.hi[j] < before.hi[j]) row_facts(g).switch_ubs[read.names[j]] = iv.hi[j];
  }
}

}  // namespace

void propagate_row_bounds(const BoundParts& g, const Value& constraints, const std::vector<char>& plain,
                          const PlainRows* written) {
  row_facts(g).fixed_truths.clear();
  row_facts(g).fixed_logic.clear();
  row_facts(g).cell_hulls.clear();
  row_facts(g).switch_lbs.clear();
  row_facts(g).switch_ubs.clear();
  Unrolling unrolling(
      row_facts(g),
      model_truths(constraints, plain) || holds_truths(inputs(g).ast.get_or("objective", Value())) ? kUnrollBudget : 0);
  RowReading read(g);
  read.read_model(constraints, written);
  if (read.rows.size() == 0) return;
  ColumnIntervals iv = column_intervals(g, read);
  read.rows = propagation::cut_dominant_rows(read.rows, iv.lo, iv.hi, iv.integral);
  if (propagation::rows_leave_no_point(read.rows, iv.lo, iv.hi, iv.integral) || read.unequal_ruled_out(iv.lo, iv.hi)) {
    // The rows leave no point: the model is infeasible whatever is switched.
    row_facts(g).rows_leave_no_point = true;
    return;
  }
  keep_implied(g, read, iv);
  keep_switch_bounds(g, read, iv);
}

}  // namespace tarvo::gurobi
