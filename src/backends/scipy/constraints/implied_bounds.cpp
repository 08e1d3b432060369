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
// combination, is never decided by these bounds): a row of numbers from its
// compiled sides, the rows of a forall once for every round that finds the
// columns' own bounds as the last did, and not at all a forall whose rows
// share no variable with a truth (nothing reads the bounds they give).
// Anything not linear is left out: a missing bound only leaves a comparison
// open.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/interrupts.hpp"
#include "common/short_sort.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/compiled/path_choice.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/size_limits.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/big_m.hpp"
#include "model/bound_propagation.hpp"
#include "model/data_comparisons.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/required_comparisons.hpp"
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

// Whether a comparison's sides are read as numbers, linear in the columns: a
// boolean variable beside a number (`1000000*a <= a`) stands as its 0/1 value.
bool linear_comparison(const Value& l, const Value& r) {
  auto number = [&](const Value& side, const Value& other) {
    return number_side(side) || (!nodes::truth_valued(side) && number_side(other));
  };
  return number(l, r) && number(r, l) && plain_arithmetic(l) && plain_arithmetic(r);
}

// The row of a comparison between `l` and `r` that must hold as `held`,
// its sides differing by `a`.
void comparison_row(const FormParts& g, const Value& l, const Value& r, const std::string& held, const Affine& a,
                    propagation::LinearRows& rows, Read& read) {
  if (!std::isfinite(a.constant) || a.entries.empty()) return;
  for (const auto& [col, coef] : a.entries)
    if (!std::isfinite(coef)) return;
  // d = s + k; a strict comparison over whole numbers holds exactly from
  // the next value of d on its grid, so it is read as that row. Else the
  // least gap a strict row is written with past its closure (t < -1.5
  // rules out t == -1.5), in the units of its least continuous
  // coefficient, as the gurobipy back end reads it.
  double at_least = held == ">=" || held == "==" ? 0.0 : -kInf;
  double at_most = held == "<=" || held == "==" ? 0.0 : kInf;
  const double step = grid_step(g, a.entries);
  const switched::Thresholds t = switched::thresholds(a.constant, step, 0.0);
  const bool on_grid = switched::steps_per_unit(step, a.constant).has_value();
  if (held == ">" || held == "<") {
    std::vector<switched::GapTerm> terms;
    for (const auto& [col, coef] : a.entries) terms.push_back({coef, whole_column(g, col)});
    const double gap = switched::kLeastGap * switched::gap_unit(terms);
    if (held == ">") at_least = on_grid ? t.above : gap;
    if (held == "<") at_most = on_grid ? t.below : -gap;
  }
  if (held == "!=") {
    // d <= below or d >= above; where the columns' own bounds leave d no
    // value on one side, the other is a row. (Not the rows' bounds: they
    // may come from this very comparison.)
    if (!on_grid) return;
    Interval d{a.constant, a.constant};
    for (const auto& [col, coef] : a.entries) add_scaled(d, coef, decision_interval(g, col, false));
    const bool up = !d.second || *d.second >= t.above, down = !d.first || *d.first <= t.below;
    if (up == down) return;
    (up ? at_least : at_most) = up ? t.above : t.below;
  }
  if (l.is_map() && r.is_map()) {
    read.emplace(&l.map(), &r.map());
    read.emplace(&r.map(), &l.map());
  }
  double lo = at_least - a.constant, hi = at_most - a.constant;
  std::vector<double> coefficients;
  for (const auto& [col, coef] : a.entries) coefficients.push_back(coef);
  const double scale = std::max({std::fabs(a.constant), std::isfinite(at_least) ? std::fabs(at_least) : 0.0,
                                 std::isfinite(at_most) ? std::fabs(at_most) : 0.0});
  if (step > 0.0) propagation::in_whole_units(coefficients, lo, hi, scale);
  for (size_t i = 0; i < coefficients.size(); ++i) rows.add_entry(a.entries[i].first, coefficients[i]);
  rows.close_row(lo, hi);
}

// The rows `expr` must meet where it must be `want`
// (model/required_comparisons.hpp); `read` gathers the comparisons they
// come from; `hulls`, where given, the bounds a disjunction among them
// implies. `env` holds the values of the loops around.
void must_hold(const FormParts& g, const Value& expr, bool want, propagation::LinearRows& rows, Read& read,
               const Value& env, Hulls* hulls = nullptr) {
  required::Reading reading;
  reading.truth = truth;
  reading.boolean_variable = boolean_name;
  // (a comparison whose columns cancel reads as no row: the dispatcher
  // writes it as the constant it is)
  reading.sides_equal = [](const Value&, const Value&) { return std::optional<bool>(); };
  required::Found found;
  found.never = [](const Value&) {};
  found.truth = [&](const Value& name, bool value) {
    const std::optional<std::pair<int64_t, double>> column = name_column(g, name, env);
    if (!column) return;
    // (read: the bound it gives never decides the name itself)
    read.emplace(&name.map(), &name.map());
    rows.add_entry(column->first, column->second);
    rows.close_row(value ? 1.0 : 0.0, value ? 1.0 : 0.0);
  };
  found.either = [&](const std::vector<Value>& branches, bool branch_want) {
    // One branch holds at every point: the hull of what each branch's rows
    // leave is a bound of the column itself. It becomes the column's bound
    // (collect_implied_bounds), so whatever later decides a branch, the
    // bound stays. (A disjunction inside a branch bounds nothing here.)
    if (!hulls) return;
    std::vector<propagation::LinearRows> branch_rows(branches.size());
    for (size_t i = 0; i < branches.size(); ++i) {
      Read own;
      must_hold(g, branches[i], branch_want, branch_rows[i], own, env);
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
  };
  found.comparison = [&](const Value&, const Value& l, const Value& r, const std::string& held) {
    if (!linear_comparison(l, r)) return;
    std::optional<Affine> a;
    runs_cleanly([&] { a = affine_difference(g, l, r, env); }, /*absorb_all=*/true);
    if (a) comparison_row(g, l, r, held, *a, rows, read);
  };
  required::requirements(expr, want, reading, found);
}

// A comparison of numbers in a loop body with both sides compiled: a sum
// as a side reads it (its terms by name, in the order the evaluator adds
// them), anything else as the evaluator reads it.
struct CompiledSides {
  CompiledTerms left, right;
  bool left_sum = false, right_sum = false;
};

// Whether a text of `node` is one of `names`.
bool mentions(const Value& node, const std::vector<std::string>& names) {
  DepthGuard guard(" while reading the ranges of a sum");
  if (node.is_str()) return std::find(names.begin(), names.end(), node.as_str()) != names.end();
  bool found = false;
  if (node.is_map()) node.map().for_each([&](const Value&, const Value& v) { found = found || mentions(v, names); });
  else if (node.is_sequence())
    for (const Value& v : node.items()) found = found || mentions(v, names);
  return found;
}

// Whether no range of a sum reads another of its loop variables: the
// evaluator works every range out before the loops (`m in 0..l` it refuses),
// where a side's reading walks them one inside the other.
bool independent_ranges(const Value& sum) {
  const Value* its = sum.get("iterators");
  if (!its || !its->is_sequence()) return false;
  std::vector<std::string> names;
  for (const Value& it : its->items()) {
    const Value* n = it.get("iterator");
    if (!n || !n->is_str()) return false;  // (a tuple pattern: left to the tree)
    names.push_back(n->as_str());
  }
  for (const Value& it : its->items())
    if (!it.is_map() || mentions(it.get_or("range", Value()), names)) return false;
  return true;
}

std::optional<CompiledSides> compile_sides(const FormParts& g, const Value& c, const std::vector<std::string>& names,
                                           const Value& outer) {
  const Value* l = c.get("left");
  const Value* r = c.get("right");
  if (kind_of(c) != node_kind::kConstraint || !l || !r || !l->is_map() || !r->is_map() ||
      !nodes::is_comparison_op(c.get("op")) || !linear_comparison(*l, *r))
    return std::nullopt;
  auto compile = [&](const Value& side) -> std::optional<CompiledTerms> {
    if (kind_of(side) != node_kind::kSum) return CompiledTerms::compile_form(g, side, names, outer);
    if (!independent_ranges(side)) return std::nullopt;
    return CompiledTerms::compile_side(g, side, names, outer);
  };
  std::optional<CompiledTerms> left = compile(*l);
  if (!left) return std::nullopt;
  std::optional<CompiledTerms> right = compile(*r);
  if (!right) return std::nullopt;
  return CompiledSides{std::move(*left), std::move(*right), kind_of(*l) == node_kind::kSum,
                       kind_of(*r) == node_kind::kSum};
}

// The difference of the sides at one combination, exactly as
// affine_difference makes it from their trees (entries by column, a column
// of both sides summed left first); none where a side declines or anything
// is out of the ordinary (a column repeated within a side, one outside the
// problem, a value not finite), for the tree to read.
std::optional<Affine> compiled_difference(const FormParts& g, const CompiledSides& c, SlotValues& slots, TermList& left,
                                          TermList& right) {
  double lc = 0.0, rc = 0.0;
  auto run = [&](const CompiledTerms& side, bool sum, TermList& terms, double& constant) {
    return sum ? side.side(g, slots, terms, constant) : side.form(g, slots, terms, constant);
  };
  if (!run(c.left, c.left_sum, left, lc) || !run(c.right, c.right_sum, right, rc)) return std::nullopt;
  const int64_t width = static_cast<int64_t>(column_model(g).var_names.size());
  // (column, side, coefficient as the side's first entry stores it)
  std::vector<std::tuple<int64_t, int, double>> terms;
  terms.reserve(left.entries.size() + right.entries.size());
  for (const auto& [key, coef] : left.entries) terms.emplace_back(key_column(key), 0, 0.0 + coef);
  for (const auto& [key, coef] : right.entries) terms.emplace_back(key_column(key), 1, 0.0 + -coef);
  stable_sort_short(terms.begin(), terms.end(),
                    [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  Affine a;
  a.constant = lc + -rc;
  if (std::isnan(a.constant)) return std::nullopt;
  a.entries.reserve(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    const auto& [col, side, coef] = terms[i];
    if (col < 0 || col >= width) return std::nullopt;
    if (i > 0 && std::get<0>(terms[i - 1]) == col) {
      if (side == std::get<1>(terms[i - 1]) || (i > 1 && std::get<0>(terms[i - 2]) == col)) return std::nullopt;
      a.entries.back().second += coef;
    } else {
      a.entries.emplace_back(col, coef);
    }
  }
  for (const auto& [col, coef] : a.entries)
    if (!std::isfinite(coef)) return std::nullopt;
  return a;
}

// At most this many combinations of a forall's loop values are read for
// the bounds in one round: past it, rows left unread only leave bounds wider.
constexpr size_t kForallBudget = 5000;

// The rows a forall states, read with each combination of its loop values
// (those of foralls inside it too; a combination its filter rejects, or
// may reject, states nothing).
// With `rows_wanted` false, it only spends the budget the reading would.
void forall_rows(const FormParts& g, const Value& forall, const Value& outer, propagation::LinearRows& rows, Read& read,
                 size_t& budget, Hulls& hulls, bool rows_wanted = true) {
  DepthGuard guard(" while reading the rows of a forall");
  const Value* its = forall.get("iterators");
  if (!its || !its->truthy() || budget == 0) return;
  const Value* filter = forall.get("index_constraint");
  std::vector<Value> inner;
  if (const Value* one = forall.get("constraint")) inner.push_back(*one);
  else if (const Value* many = forall.get("constraints"); many && many->is_sequence()) inner = many->items();
  Unrolling loop = forall_unrolling(forall);
  loop.filter = filter;
  // (a combination spends the budget whatever it states; only foralls inside
  // spend more, and only where the filter keeps it)
  const bool nested = std::any_of(inner.begin(), inner.end(),
                                  [](const Value& c) { return kind_of(c) == node_kind::kForallConstraint; });
  // The rows of numbers among them are compiled once and read at each
  // combination without walking their trees (one a compiled side declines
  // is read from its tree), as the constraint pass writes them.
  const bool filtered = filter && !filter->is_none();
  std::vector<std::optional<CompiledSides>> compiled(inner.size());
  std::optional<CompiledTerms> compiled_filter;
  if (rows_wanted && may_compile_loops(g))
    if (std::optional<std::vector<std::string>> names = plain_iterator_names(*its))
      runs_cleanly(
          [&] {
            for (size_t k = 0; k < inner.size(); ++k) compiled[k] = compile_sides(g, inner[k], *names, outer);
            if (filtered) compiled_filter = CompiledTerms::compile_filter(g, *filter, *names, outer);
          },
          /*absorb_all=*/true);
  SlotValues slots;
  TermList left, right;
  // (thrown to end the walk once the budget is spent: the combinations left
  // would read nothing)
  struct Spent {};
  runs_cleanly(
      [&] {
        try {
          walk_iterators_dynamic(
              g, *its, outer,
              [&](const Value& env, const std::vector<Value>& values) {
                if (budget == 0) throw Spent{};
                --budget;
                if (!rows_wanted && !nested) return;
                Value here;
                auto env_now = [&]() -> const Value& {
                  if (here.is_none()) here = copy_map(env);
                  return here;
                };
                bool slots_read = false;
                if (filtered) {
                  bool keep = false;
                  if (compiled_filter) {
                    slots.read(values);
                    slots_read = true;
                  }
                  if (!compiled_filter || !compiled_filter->holds(g, slots, keep)) {
                    keep = false;
                    runs_cleanly([&] { keep = filter_holds(g, *filter, env_now()); }, /*absorb_all=*/true);
                  }
                  if (!keep) return;
                }
                for (size_t k = 0; k < inner.size(); ++k) {
                  const Value& c = inner[k];
                  if (kind_of(c) == node_kind::kForallConstraint) {
                    forall_rows(g, c, env_now(), rows, read, budget, hulls, rows_wanted);
                    continue;
                  }
                  if (!rows_wanted || kind_of(c) != node_kind::kConstraint) continue;
                  if (compiled[k]) {
                    if (!slots_read) slots.read(values);
                    slots_read = true;
                    if (std::optional<Affine> a = compiled_difference(g, *compiled[k], slots, left, right)) {
                      comparison_row(g, c.at("left"), c.at("right"), c.at("op").as_str(), *a, rows, read);
                      continue;
                    }
                  }
                  must_hold(g, c, true, rows, read, env_now(), &hulls);
                }
              },
              loop);
        } catch (const Spent&) {
        }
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

// What reading a forall gave: its rows, the comparisons they come from, the
// hulls of its disjunctions and the combinations it spent of the budget.
struct ForallReading {
  propagation::LinearRows rows;
  Read read;
  std::vector<propagation::ColumnBound> hulls;
  size_t spent = 0;
};

// ---- the rows a truth may depend on ----
// Only truths read the implied bounds: a comparison or a boolean variable in
// logic or an implication, a truth in a row's arithmetic, the objective's
// truths. A row of numbers narrows the columns of those through the columns
// it shares with them, directly or through other rows; a forall of rows that
// share none narrows only columns nothing reads, and is not read at all (a
// decision made once for the whole forall, from its written shape).

// Whether a side of a comparison holds a truth the dispatcher may settle by
// the bounds: a truth, or one in its arithmetic.
bool truth_within(const Value& node) {
  DepthGuard guard(" while reading the sides of a row");
  if (!node.is_map()) return false;
  if (nodes::truth_valued(node)) return true;
  const std::string_view k = kind_of(node);
  if (k == node_kind::kBooleanLiteral) return true;
  if (k == node_kind::kParens || k == node_kind::kUminus) {
    const Value* v = node.get(k == node_kind::kParens ? "expression" : "value");
    return v && truth_within(*v);
  }
  if (k != node_kind::kBinop) return false;
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  return (l && truth_within(*l)) || (r && truth_within(*r));
}

// A comparison of numbers whose dispatch reads no implied bound.
bool row_of_numbers(const Value& c) {
  const Value* l = c.get("left");
  const Value* r = c.get("right");
  return kind_of(c) == node_kind::kConstraint && l && r && nodes::is_comparison_op(c.get("op")) && !truth_within(*l) &&
         !truth_within(*r);
}

using Names = std::unordered_set<std::string>;

// The decision variables and expressions a node names (those of an
// expression it names too). A text equal to such a name counts wherever it
// stands: a name too many only leaves a forall read.
void names_in(const Value& node, const Names& decided, const std::unordered_map<std::string, Value>& expressions,
              Names& out) {
  DepthGuard guard(" while reading the names of a constraint");
  if (node.is_str()) {
    if (!decided.count(node.as_str()) || !out.insert(node.as_str()).second) return;
    if (auto e = expressions.find(node.as_str()); e != expressions.end())
      names_in(e->second, decided, expressions, out);
  } else if (node.is_map()) {
    node.map().for_each([&](const Value&, const Value& v) { names_in(v, decided, expressions, out); });
  } else if (node.is_sequence()) {
    for (const Value& v : node.items()) names_in(v, decided, expressions, out);
  }
}

// For each of the model's constraints, whether it is a forall of rows of
// numbers that no truth's bounds depend on.
std::vector<char> unread_foralls(const Value& ast, const std::vector<Value>& constraints) {
  std::vector<char> unread(constraints.size(), 0);
  const Value* declarations = ast.get("declarations");
  if (!declarations || !declarations->is_sequence()) return unread;
  Names decided;
  std::unordered_map<std::string, Value> expressions;
  for (const Value& d : declarations->items()) {
    const std::string_view k = kind_of(d);
    const Value* name = d.get("name");
    if (!name || !name->is_str()) continue;
    if (k == node_kind::kDvar || k == node_kind::kDvarIndexed) decided.insert(name->as_str());
    if (k == node_kind::kDexpr || k == node_kind::kDexprIndexed) {
      decided.insert(name->as_str());
      expressions.emplace(name->as_str(), d);
    }
  }
  // The names truths read, and each row's names with the constraint it is in.
  Names needed;
  struct Row {
    Names names;
    size_t constraint;
  };
  std::vector<Row> rows;
  std::vector<char> plain(constraints.size(), 1);
  std::function<void(const Value&, size_t)> visit = [&](const Value& c, size_t at) {
    DepthGuard guard(" while reading which rows truths depend on");
    if (kind_of(c) == node_kind::kForallConstraint) {
      const Value* one = c.get("constraint");
      const Value* many = c.get("constraints");
      if (one) return visit(*one, at);
      if (many && many->is_sequence()) {
        for (const Value& part : many->items()) visit(part, at);
        return;
      }
    } else if (row_of_numbers(c)) {
      rows.push_back({{}, at});
      names_in(c, decided, expressions, rows.back().names);
      return;
    }
    plain[at] = 0;
    names_in(c, decided, expressions, needed);
  };
  for (size_t i = 0; i < constraints.size(); ++i) {
    poll_signals();
    visit(constraints[i], i);
  }
  if (const Value* objective = ast.get("objective"))
    if (const Value* expr = objective->get("expression"); !expr || !plain_arithmetic(*expr))
      names_in(*objective, decided, expressions, needed);
  // A row narrows the columns of the names it shares with another row, and
  // through it those of a third: the names fall into groups, and a row whose
  // group holds a name truths read is read.
  std::unordered_map<std::string, size_t> group_of;
  std::vector<size_t> parent;
  auto root = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto group = [&](const std::string& name) {
    auto [it, fresh] = group_of.try_emplace(name, parent.size());
    if (fresh) parent.push_back(parent.size());
    return root(it->second);
  };
  for (const Row& row : rows) {
    std::optional<size_t> first;
    for (const std::string& name : row.names) {
      const size_t g = group(name);
      if (!first) first = g;
      else if (g != *first) parent[g] = *first;
    }
  }
  std::unordered_set<size_t> needed_groups;
  for (const std::string& name : needed) needed_groups.insert(group(name));
  std::vector<char> read(rows.size(), 0);
  for (size_t r = 0; r < rows.size(); ++r)
    read[r] = !rows[r].names.empty() && needed_groups.count(group(*rows[r].names.begin())) > 0;
  for (size_t i = 0; i < constraints.size(); ++i)
    unread[i] = plain[i] && kind_of(constraints[i]) == node_kind::kForallConstraint;
  for (size_t r = 0; r < rows.size(); ++r)
    if (read[r]) unread[rows[r].constraint] = 0;
  return unread;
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
  const std::vector<char> unread = unread_foralls(model_ast(g), constraints->items());
  // Past the last forall read, one left unread spends no budget a later one
  // would have had.
  size_t read_before = 0;
  for (size_t i = 0; i < unread.size(); ++i)
    if (!unread[i] && kind_of(constraints->items()[i]) == node_kind::kForallConstraint) read_before = i;
  // A forall's rows are read as written, with no bound deciding anything in
  // them: a round reads them as the last did unless a disjunction's hull
  // narrowed a column's own bounds since (what a "!=" row or a hull reads).
  std::vector<std::optional<ForallReading>> readings(constraints->items().size());
  Read read;
  for (int round = 0; round < 3; ++round) {
    propagation::LinearRows rows;
    Read now = read;
    size_t budget = kForallBudget;
    Hulls hulls{integral, {}};
    for (size_t at = 0; at < constraints->items().size(); ++at) {
      const Value& c = constraints->items()[at];
      poll_signals();
      if (!c.is_map()) continue;
      if (kind_of(c) == node_kind::kForallConstraint) {
        if (unread[at] && at >= read_before) continue;
        std::optional<ForallReading>& reading = readings[at];
        if (!reading) {
          reading.emplace();
          Hulls found{integral, {}};
          const size_t before = budget;
          forall_rows(g, c, Value::new_map(), reading->rows, reading->read, budget, found, !unread[at]);
          reading->hulls = std::move(found.found);
          reading->spent = before - budget;
        } else {
          budget -= std::min(budget, reading->spent);
        }
        rows.append(reading->rows);
        now.insert(reading->read.begin(), reading->read.end());
        hulls.found.insert(hulls.found.end(), reading->hulls.begin(), reading->hulls.end());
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
    if (hulled)
      for (std::optional<ForallReading>& reading : readings) reading.reset();
    if (rows.size() == 0 && !hulled) return;
    std::vector<double> lo(n, -kInf), hi(n, kInf);
    for (size_t j = 0; j < n && j < cm.bounds.size(); ++j) {
      const Value l = cm.bounds.lo(j);
      const Value h = cm.bounds.hi(j);
      if (l.is_number() && !std::isnan(l.to_double())) lo[j] = l.to_double();
      if (h.is_number() && !std::isnan(h.to_double())) hi[j] = h.to_double();
    }
    // Rows that leave no point bound nothing worth reading. (A huge
    // coefficient on an integer column is cut down first, as the gurobipy
    // back end reads it: 999999999*b > y holds b at 1.)
    if (!propagation::propagate(propagation::cut_dominant_rows(rows, lo, hi, integral), lo, hi, integral)) return;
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
