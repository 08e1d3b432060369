// Switched rows: comparisons tied to 0/1 columns by big-M. A row is reserved
// while the pass runs and written when it ends, once the bounds the whole
// model implies are known (model/bound_propagation.hpp): M comes only from
// finite bounds, the gap of a strict comparison in its own units or grid,
// and the integrality tolerance of every solve path from the rows' M and
// gap (model/big_m.hpp). A direction of a truth column that no use of the
// column needs is left out first (half-reification), so that only the
// bounds that matter must be finite.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "common/pyrepr.hpp"
#include "common/solver_numbers.hpp"
#include "backends/scipy/column_names.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "model/big_m.hpp"
#include "model/bound_propagation.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/errors.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using switched::dominant_integer_bound;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;
constexpr double kInf = std::numeric_limits<double>::infinity();

double side_value(const Value& v, double none) {
  if (!v.is_number()) return none;
  const double d = v.to_double();
  return std::isnan(d) ? none : d;
}

// The power of ten that makes a row over whole-number columns whole, where
// its coefficients and threshold lie on a decimal grid finer than 1; else 1.
// A MIP presolve reads a whole row exactly: HiGHS at a tight tolerance took
// a + 1.001*b >= 0 over whole a, b past its bound and dropped the optimum.
double whole_factor(const Entries& s, double thr, const std::vector<char>& integral) {
  std::vector<double> values{thr};
  for (const auto& [col, a] : s) {
    if (!integral[col]) return 1.0;
    values.push_back(a);
  }
  const double step = switched::grid_step(values);
  const double q = step > 0.0 && step < 1.0 ? std::round(1.0 / step) : 1.0;
  // (not past the largest entry the solvers take: a value a hair off its
  // grid reads as on a much finer one)
  for (double v : values)
    if (!(std::fabs(v) * q < kSolverLargestEntry)) return 1.0;
  return q;
}

}  // namespace

void switch_row(const EvalParts& g, BuildState& st, Entries s, double r, bool strict, double step,
                std::vector<std::pair<int64_t, bool>> literals, int64_t defines, bool forward) {
  push_sparse_row(st, {}, Value::real(0.0), false);
  SwitchedRow row;
  row.s = std::move(s);
  row.r = r;
  row.strict = strict;
  row.step = step;
  row.literals = std::move(literals);
  row.row = st.ub_row_idx - 1;
  row.defines = defines;
  row.forward = forward;
  row.comparison = g.modes.switched_comparison;
  if (const auto* place = dynamic_cast<const BuildPlace*>(current_fault_place())) {
    // Rows of one place share its record.
    const std::optional<int64_t> line = place->line();
    const std::shared_ptr<const BuildPlace>& last = st.switched.empty() ? nullptr : st.switched.back().place;
    if (last && last->kind == place->kind && last->index == place->index && last->inner_line == line) {
      row.place = last;
    } else {
      auto copy = std::make_shared<BuildPlace>(*place);
      copy->inner_line = line;
      row.place = std::move(copy);
    }
  }
  st.switched.push_back(std::move(row));
}

namespace {

// One switched row over the intervals: its open literals, and the row
// s <= thr it enforces with the reach of s.
struct Settled {
  std::vector<std::pair<int64_t, bool>> open;
  bool never = false;  // a literal never holds: the row is void
  Entries s_row;
  double thr = 0.0, gap = 0.0, s_lo = 0.0, s_hi = 0.0;
  bool strict = false;
  bool gap_threshold = false;  // thr is r less a continuous gap
  int64_t unbounded_col = -1;
};

// The reach of s over the intervals, and the column that leaves it unbounded.
void reach_of(Settled& p, const std::vector<double>& lo, const std::vector<double>& hi) {
  p.s_lo = 0.0, p.s_hi = 0.0;
  p.unbounded_col = -1;
  for (const auto& [col, a] : p.s_row) {
    if (a == 0.0) continue;
    const double up = a > 0 ? hi[col] : lo[col], down = a > 0 ? lo[col] : hi[col];
    // (rounded outward: a row dropped for holding all over the
    // intervals holds at their exact ends too)
    if (std::isfinite(up)) p.s_hi = outward::sum(p.s_hi, outward::product(a, up, true), true);
    else {
      p.s_hi = kInf;
      if (p.unbounded_col < 0) p.unbounded_col = col;
    }
    p.s_lo = std::isfinite(down) && std::isfinite(p.s_lo)
                 ? outward::sum(p.s_lo, outward::product(a, down, false), false)
                 : -kInf;
  }
}

// (beyond the rounding of the sums, and never by as much as half the gap:
// the reach is rounded outward, and at 5e6 a margin of 1e-12 relative
// would outgrow the gap of 1e-6 that keeps 2*p < 1e7 apart from p >= 5e6)
bool cannot_hold(const Settled& p) {
  double margin = 1e-12 * std::max(1.0, std::fabs(p.thr));
  if (p.gap > 0.0) margin = std::min(margin, 0.5 * p.gap);
  return p.s_lo > p.thr + margin;
}

// What the steps of settling share: the intervals the rows imply, and for
// each less-or-equal row whether it is left out, fixes a literal or reads as
// a plain row. Each step below reads what the ones before it decided.
struct Settlement {
  const ModelInput& in;
  ColumnModel& cols;
  RowModel& model_rows;
  BuildState& st;
  const size_t n_cols, n_ub;
  std::vector<char> dropped;
  // Rows of a truth column nothing uses: kept where they can be written,
  // left out where no finite M exists (they decide nothing).
  std::vector<char> optional;
  std::vector<double> lo, hi;
  std::vector<char> integral;
  bool feasible = true;
  propagation::LinearRows rows;
  // The rows that define truth columns, by row: they join the bounds once
  // the directions no use needs are gone (see write_rows).
  std::vector<std::pair<int64_t, Entries>> defining_entries;
  std::vector<double> defining_rhs;
  // A switched row that holds all over the intervals whatever its literals
  // are is no row at all, and no use of its literals.
  std::vector<std::optional<std::pair<int64_t, bool>>> fixes;
  // (a plain row is written as it reads here: the bounds it implies must
  // not simplify it afterwards)
  std::vector<std::optional<Settled>> plain;
  double tolerance = switched::kDefaultIntegralityTolerance;
  // Called where a truth column is fixed after the directions no use needs
  // are gone (`one`: at 1): the rows of that value come back.
  std::function<void(int64_t col, bool one)> keep_value;

  Settlement(const ModelInput& input, ColumnModel& columns, RowModel& rows_out, BuildState& state)
      : in(input),
        cols(columns),
        model_rows(rows_out),
        st(state),
        n_cols(columns.var_names.size()),
        n_ub(state.b_ub.size()),
        dropped(n_ub, 0),
        optional(n_ub, 0),
        lo(n_cols, -kInf),
        hi(n_cols, kInf),
        integral(n_cols, 0),
        fixes(n_ub),
        plain(n_ub) {
    for (size_t j = 0; j < n_cols && j < cols.bounds.size(); ++j) {
      lo[j] = side_value(cols.bounds.lo(j), -kInf);
      hi[j] = side_value(cols.bounds.hi(j), kInf);
      if (cols.integrality && j < cols.integrality->size()) integral[j] = (*cols.integrality)[j] != 0;
    }
  }

  void propagate_model_rows();
  Settled settle(const SwitchedRow& sw) const;
  void fix_never_holding_literals();
  void settle_plain_and_fixed_rows();
  void write_rows();
  void close_ranks();

 private:
  void add_block(const std::vector<char>& reserved, const std::vector<int64_t>& rr, const std::vector<int64_t>& cc,
                 const std::vector<double>& dd, const std::vector<Value>& b, bool eq);
  void write_row(const SwitchedRow& sw);
  void write_fix(const SwitchedRow& sw);
  void write_clause(const SwitchedRow& sw, const std::vector<std::pair<int64_t, bool>>& open);
  bool choose_big_m(const SwitchedRow& sw, const Settled& p, Entries& s_row, double& thr, double& gap, double& M);
  void write_big_m_row(const SwitchedRow& sw, const std::vector<std::pair<int64_t, bool>>& open, const Entries& s_row,
                       double thr, double M);
  std::string comparison_text(const SwitchedRow& sw) const;
  [[noreturn]] void refuse(const SwitchedRow& sw, const std::string& what) const;
};

// ---- the intervals the rows imply ---------------------------------------------------
// Over every row but the switched ones and those defining truth columns:
// the bounds hold wherever the whole model holds, which is all the big-M
// values below must cover.
void Settlement::propagate_model_rows() {
  // Rows that tie a truth column to its parts are left out too: a column
  // fixed by them would read its own rows as void.
  std::vector<char> reserved(n_ub, 0);
  for (const SwitchedRow& sw : st.switched)
    if (sw.row >= 0 && static_cast<size_t>(sw.row) < n_ub) reserved[sw.row] = 1;
  for (const DefiningRow& d : st.defining)
    if (d.row >= 0 && static_cast<size_t>(d.row) < n_ub) reserved[d.row] = 2;
  add_block(reserved, st.A_eq_rows, st.A_eq_cols, st.A_eq_data, st.b_eq, true);
  add_block(reserved, st.A_ub_rows, st.A_ub_cols, st.A_ub_data, st.b_ub, false);
  // (a row the intervals rule out exactly leaves no point too, where
  // propagation's margins keep a column's value: 999999*a == 1000000)
  feasible = !propagation::rows_leave_no_point(rows, lo, hi, integral);
}

// Entries by row, in the order the rows were written (counting sort).
void Settlement::add_block(const std::vector<char>& reserved, const std::vector<int64_t>& rr,
                           const std::vector<int64_t>& cc, const std::vector<double>& dd, const std::vector<Value>& b,
                           bool eq) {
  const size_t n = b.size();
  std::vector<int64_t> start(n + 1, 0);
  const size_t m = std::min({rr.size(), cc.size(), dd.size()});
  for (size_t k = 0; k < m; ++k)
    if (rr[k] >= 0 && static_cast<size_t>(rr[k]) < n) ++start[rr[k] + 1];
  for (size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::vector<int64_t> next(start.begin(), start.end() - 1), order(static_cast<size_t>(start[n]));
  for (size_t k = 0; k < m; ++k)
    if (rr[k] >= 0 && static_cast<size_t>(rr[k]) < n) order[next[rr[k]]++] = static_cast<int64_t>(k);
  for (size_t r = 0; r < n; ++r) {
    if (!b[r].is_number()) continue;
    const double rhs = b[r].to_double();
    if (!eq && reserved[r] == 2) {
      Entries e;
      for (int64_t p = start[r]; p < start[r + 1]; ++p) e.emplace_back(cc[order[p]], dd[order[p]]);
      defining_entries.emplace_back(static_cast<int64_t>(r), std::move(e));
      defining_rhs.push_back(rhs);
    }
    if (!eq && reserved[r]) continue;
    for (int64_t p = start[r]; p < start[r + 1]; ++p) rows.add_entry(cc[order[p]], dd[order[p]]);
    rows.close_row(eq ? rhs : -kInf, rhs);
  }
}

Settled Settlement::settle(const SwitchedRow& sw) const {
  Settled p;
  // Literals the rows decide: one that never holds leaves the row off,
  // one that always holds needs no M.
  for (const auto& [col, on_one] : sw.literals) {
    const double l = lo[col], h = hi[col];
    if (on_one ? h < 0.5 : l > 0.5) p.never = true;
    else if (!(on_one ? l > 0.5 : h < 0.5)) p.open.emplace_back(col, on_one);
  }
  if (p.never) return p;
  p.s_row = sw.s;
  reach_of(p, lo, hi);
  // The threshold: on the grid the next value down, else r less the gap.
  p.thr = sw.r;
  p.strict = sw.strict;
  // On a grid the cut below reads the threshold half a step up: the next
  // value is a step away, and rounding may put the threshold's own value a
  // hair past it (-0.001*a + 1000000*y <= 3999999.999 holds at a = 1,
  // y = 4 on the grid, and is a hair off in doubles).
  double cut_rhs = p.thr;
  if (const std::optional<double> steps = switched::steps_per_unit(sw.step, sw.r)) {
    const double q = *steps;
    // (the step taken exactly on the threshold as written: see grid_units)
    const switched::GridUnits around = switched::grid_units(sw.r, q);
    const double units = p.strict ? around.ceil - 1.0 : around.floor;
    p.thr = units / q;
    cut_rhs = (units + 0.5) / q;
    p.gap = sw.step;
  } else {
    const auto whole = [&](int64_t col) { return integral[col] != 0; };
    // In the units of its gap (switched::gap_scale): HiGHS's presolve has
    // looped at a tight integrality tolerance on 1e-6*ten beside a 0/1
    // column of 6.5e-6 with a gap of 1e-11.
    double r = sw.r;
    const switched::GapUnits units = switched::into_gap_units(p.s_row, r, whole);
    if (units.scale != 1.0) reach_of(p, lo, hi);
    p.gap = switched::continuous_gap(r, units.unit);
    p.thr = p.strict ? r - p.gap : r;
    p.gap_threshold = p.strict;
    cut_rhs = p.thr;
    // A strict row is cut at its threshold first where the other terms
    // keep a part: its gap is then read at the size of what is left, not
    // of the constant the huge term cancels (1e-6*unit + 1e9*a >
    // 1000000000.0000005 leaves 1e-6*unit > 4.8e-7 at a = 1, where 16
    // units in the last place of 1e9 are 1.8e-6).
    Entries row = p.s_row;
    double at = r;
    std::vector<switched::GapTerm> terms;
    for (const auto& [col, coef] : row) terms.push_back({coef, whole(col)});
    if (p.strict && row.size() > 1 && switched::any_continuous(terms) &&
        dominant_integer_bound(
            row, at, [&](int64_t col) { return lo[col]; }, [&](int64_t col) { return hi[col]; },
            [&](int64_t col) { return integral[col] != 0; }, true)) {
      if (row.size() == 1) {
        // Every value of the other terms keeps the row strictly at the
        // column's bound: that bound, a row of whole values.
        p.s_row = std::move(row);
        p.thr = at;
        p.gap = 1.0;
        p.strict = false;
        p.gap_threshold = false;
        reach_of(p, lo, hi);
        return p;
      }
      // (in the units of the gap: see switched::gap_scale)
      p.gap = switched::continuous_gap(at, switched::into_gap_units(row, at, whole).unit);
      p.s_row = std::move(row);
      p.thr = at - p.gap;
      p.strict = false;
      p.gap_threshold = false;
      reach_of(p, lo, hi);
      return p;
    }
  }
  // A huge coefficient on an integer column: the same comparison over the
  // intervals with a coefficient of the order of the other terms' range
  // (or the column's bound alone), so that its big-M stays small.
  if (dominant_integer_bound(
          p.s_row, cut_rhs, [&](int64_t col) { return lo[col]; }, [&](int64_t col) { return hi[col]; },
          [&](int64_t col) { return integral[col] != 0; })) {
    p.thr = cut_rhs;
    p.strict = false;
    p.gap_threshold = false;
    reach_of(p, lo, hi);
  }
  return p;
}

// A comparison that never holds over the intervals holds its one open
// literal off at every point: the literal's column is fixed there and
// then, so that what reads it settles too (`(b == -1) && ...` as an
// antecedent leaves the implication nothing to switch).
void Settlement::fix_never_holding_literals() {
  for (bool changed = feasible; changed;) {
    changed = false;
    for (const SwitchedRow& sw : st.switched) {
      if (!feasible || sw.row < 0 || static_cast<size_t>(sw.row) >= n_ub || dropped[sw.row]) continue;
      Settled p = settle(sw);
      if (p.never) continue;
      if (std::isfinite(p.s_hi) && p.s_hi <= p.thr) {
        dropped[sw.row] = 1;
      } else if (!fixes[sw.row] && p.open.size() == 1 && cannot_hold(p)) {
        // (written as that bound in the row's place, below)
        const auto [col, on_one] = p.open.front();
        (on_one ? hi : lo)[col] = on_one ? 0.0 : 1.0;
        fixes[sw.row] = p.open.front();
        changed = true;
      }
    }
  }
}

// ---- directions no use needs ------------------------------------------------------
// A truth column z whose other uses never lose by a larger z (it stands
// only with coefficients <= 0 in the other less-or-equal rows, in no
// equality and not against the objective) needs only its forward rows:
// from any point with z = 0 where the comparison holds, z = 1 is as good.
// Likewise a column no use loses by a smaller z needs only its backward
// rows. Leaving rows out can free further columns, so this runs to the end.
struct DirectionPruning {
  Settlement& s;
  std::vector<int64_t> owner;
  std::vector<char> tagged;
  // Rows of each direction of each truth column.
  std::vector<std::vector<int64_t>> fwd_rows, bwd_rows;
  // Uses of truth columns: eq rows and the objective count both ways;
  // each less-or-equal row lists the truth columns it holds, its owner aside.
  std::vector<int64_t> bad_up, bad_down;
  std::vector<std::vector<std::pair<int64_t, int>>> uses;
  std::vector<char> live;
  std::vector<int64_t> work;
  std::vector<char> fwd_gone, bwd_gone;
  std::vector<char> pruned;  // the rows left out here

  explicit DirectionPruning(Settlement& settlement)
      : s(settlement),
        owner(s.n_ub, -1),
        tagged(s.n_cols, 0),
        fwd_rows(s.n_cols),
        bwd_rows(s.n_cols),
        bad_up(s.n_cols, 0),
        bad_down(s.n_cols, 0),
        uses(s.n_ub),
        live(s.n_cols, 0),
        fwd_gone(s.n_cols, 0),
        bwd_gone(s.n_cols, 0),
        pruned(s.n_ub, 0) {}

  void run() {
    tag_rows();
    count_uses();
    mark_live();
    count_live_uses();
    for (size_t j = 0; j < s.n_cols; ++j)
      if (tagged[j] && live[j]) work.push_back(static_cast<int64_t>(j));
    drop_rows_of_fixed_columns();
    // Each round fixes a column or drops a row; a bound on the rounds only
    // leaves rows in.
    for (int round = 0, more = 1; more && round < 64; ++round) {
      more = 0;
      if (s.feasible) drop_holding_defining_rows();
      drain_work();
      if (fix_free_columns()) more = 1;
    }
  }

 private:
  void tag(int64_t row, int64_t col, bool fwd) {
    if (row < 0 || static_cast<size_t>(row) >= s.n_ub || col < 0 || static_cast<size_t>(col) >= s.n_cols) return;
    owner[row] = col;
    tagged[col] = 1;
    (fwd ? fwd_rows : bwd_rows)[col].push_back(row);
  }
  void tag_rows() {
    for (const SwitchedRow& sw : s.st.switched)
      if (sw.defines >= 0) tag(sw.row, sw.defines, sw.forward);
    for (const DefiningRow& d : s.st.defining) tag(d.row, d.column, d.forward);
  }

  void use(int64_t row, bool eq, int64_t col, double a) {
    if (col < 0 || static_cast<size_t>(col) >= s.n_cols || !tagged[col] || a == 0.0) return;
    if (eq) {
      live[col] = 1;
      ++bad_up[col], ++bad_down[col];
      return;
    }
    if (row < 0 || static_cast<size_t>(row) >= s.n_ub || owner[row] == col) return;
    uses[row].emplace_back(col, a > 0 ? 1 : -1);
  }
  void count_uses() {
    const BuildState& st = s.st;
    for (size_t k = 0; k < st.A_ub_data.size() && k < st.A_ub_rows.size(); ++k) {
      const int64_t r = st.A_ub_rows[k];
      if (r >= 0 && static_cast<size_t>(r) < s.n_ub && s.dropped[r]) continue;
      use(r, false, st.A_ub_cols[k], st.A_ub_data[k]);
    }
    for (size_t k = 0; k < st.A_eq_data.size() && k < st.A_eq_rows.size(); ++k)
      use(st.A_eq_rows[k], true, st.A_eq_cols[k], st.A_eq_data[k]);
    for (const SwitchedRow& sw : st.switched) {
      if (sw.row >= 0 && static_cast<size_t>(sw.row) < s.n_ub && s.dropped[sw.row]) continue;
      for (const auto& [col, a] : sw.s) use(sw.row, false, col, a);
      for (const auto& [col, on_one] : sw.literals) use(sw.row, false, col, on_one ? 1.0 : -1.0);
    }
    const std::vector<double>& c = s.cols.c;
    for (size_t j = 0; j < s.n_cols && j < c.size(); ++j) {
      if (!tagged[j] || c[j] == 0) continue;
      live[j] = 1;
      ++(c[j] > 0 ? bad_up : bad_down)[j];
    }
  }

  // A truth column is live when a row of the model (not one defining a
  // truth column) or the objective uses it, or a live column's rows do.
  // The rest were made for requests that came to nothing: their rows are
  // kept where they can be written and decide nothing.
  void mark_live() {
    std::vector<int64_t> stack;
    for (size_t r = 0; r < s.n_ub; ++r)
      if (owner[r] < 0)
        for (const auto& [col, sign] : uses[r]) live[col] = 1;
    for (size_t j = 0; j < s.n_cols; ++j)
      if (live[j]) stack.push_back(static_cast<int64_t>(j));
    while (!stack.empty()) {
      const int64_t j = stack.back();
      stack.pop_back();
      for (const auto* list : {&fwd_rows[j], &bwd_rows[j]})
        for (int64_t r : *list)
          for (const auto& [col, sign] : uses[r])
            if (!live[col]) live[col] = 1, stack.push_back(col);
    }
  }
  void count_live_uses() {
    for (size_t r = 0; r < s.n_ub; ++r) {
      if (owner[r] >= 0 && !live[owner[r]]) {
        uses[r].clear();
        continue;
      }
      for (const auto& [col, sign] : uses[r]) ++(sign > 0 ? bad_up : bad_down)[col];
    }
    for (const SwitchedRow& sw : s.st.switched)
      if (sw.defines >= 0 && static_cast<size_t>(sw.defines) < s.n_cols && !live[sw.defines] && sw.row >= 0 &&
          static_cast<size_t>(sw.row) < s.n_ub)
        s.optional[sw.row] = 1;
  }

 public:
  // The rows of a column's value that this left out come back, where the
  // rows fix the column at that value afterwards (its comparison is tied
  // to it by them alone), and with them the directions of the truth
  // columns they read that were left out for want of a use.
  void keep_value(int64_t col, bool one) {
    std::vector<std::pair<int64_t, bool>> stack{{col, one}};
    while (!stack.empty()) {
      const auto [j, value] = stack.back();
      stack.pop_back();
      if (j < 0 || static_cast<size_t>(j) >= s.n_cols) continue;
      (value ? fwd_gone : bwd_gone)[j] = 0;
      for (int64_t row : value ? fwd_rows[j] : bwd_rows[j]) {
        if (!pruned[row]) continue;
        pruned[row] = 0;
        s.dropped[row] = 0;
        for (const auto& [w, sign] : uses[row])
          if (sign > 0 ? bwd_gone[w] : fwd_gone[w]) stack.emplace_back(w, sign < 0);
      }
    }
  }

 private:
  void drop(int64_t row) {
    // (a row that fixes its column is what holds it: it stays)
    if (s.dropped[row] || s.fixes[row]) return;
    s.dropped[row] = 1;
    pruned[row] = 1;
    for (const auto& [col, sign] : uses[row]) {
      int64_t& count = sign > 0 ? bad_up[col] : bad_down[col];
      if (--count == 0) work.push_back(col);
    }
  }
  void drop_all(const std::vector<int64_t>& list) {
    for (int64_t row : list) drop(row);
  }
  // A truth column the rows fix leaves the rows of its other value void.
  void drop_rows_of_fixed_columns() {
    for (size_t j = 0; j < s.n_cols; ++j) {
      if (!tagged[j] || !s.feasible) continue;
      if (s.hi[j] < 0.5 && !fwd_gone[j]) {
        fwd_gone[j] = 1;
        drop_all(fwd_rows[j]);
      }
      if (s.lo[j] > 0.5 && !bwd_gone[j]) {
        bwd_gone[j] = 1;
        drop_all(bwd_rows[j]);
      }
    }
  }

  // A row tying a truth column to its parts that holds all over the
  // intervals (`o <= b + w` where the rows fix b to 1) decides nothing:
  // the columns it reads need no rows for it. (Only these rows: the
  // intervals come from the model's other rows, which would all read as
  // holding.)
  bool holds_anyway(size_t k) const {
    double most = 0.0;
    for (const auto& [col, a] : s.defining_entries[k].second) most += a * (a > 0 ? s.hi[col] : s.lo[col]);
    const double rhs = s.defining_rhs[k];
    return std::isfinite(most) && most <= rhs + 1e-9 * std::max(1.0, std::fabs(rhs));
  }
  void drop_holding_defining_rows() {
    for (size_t k = 0; k < s.defining_entries.size(); ++k)
      if (!s.dropped[s.defining_entries[k].first] && owner[s.defining_entries[k].first] >= 0 &&
          live[owner[s.defining_entries[k].first]] && holds_anyway(k))
        drop(s.defining_entries[k].first);
  }

  // A column fixed at a value keeps the rows of that value: they are all
  // that ties it to its comparison (`y >= 5` fixed true by y >= 4.9999999,
  // the rows of its false side holding nowhere past the strict gap, still
  // needs y >= 5), and it cannot move to the other value in their place.
  void drain_work() {
    while (!work.empty()) {
      const int64_t j = work.back();
      work.pop_back();
      if (bad_up[j] == 0 && !bwd_gone[j] && !(s.hi[j] < 0.5)) {
        bwd_gone[j] = 1;
        drop_all(bwd_rows[j]);
      }
      if (bad_down[j] == 0 && !fwd_gone[j] && !(s.lo[j] > 0.5)) {
        fwd_gone[j] = 1;
        drop_all(fwd_rows[j]);
      }
    }
  }

  // A column that no row left pushes up (its rows "holds => 1" are gone
  // or void) and no use loses by a smaller value may as well be 0: every
  // point with it at 1 stays a point at 0. Likewise 1 for one no row pulls
  // down. Its rows of the other way then decide nothing either.
  bool none_left(const std::vector<int64_t>& list) const {
    return std::all_of(list.begin(), list.end(), [&](int64_t row) { return s.dropped[row] != 0; });
  }
  bool fix_free_columns() {
    bool fixed = false;
    for (size_t j = 0; s.feasible && j < s.n_cols; ++j) {
      if (!tagged[j] || !live[j] || s.lo[j] > 0.5 || s.hi[j] < 0.5) continue;
      if (bad_down[j] == 0 && none_left(bwd_rows[j])) {
        s.hi[j] = 0.0;
        s.cols.bounds.set_hi(j, Value::integer(0));
        fwd_gone[j] = 1;
        drop_all(fwd_rows[j]);
        fixed = true;
      } else if (bad_up[j] == 0 && none_left(fwd_rows[j])) {
        s.lo[j] = 1.0;
        s.cols.bounds.set_lo(j, Value::integer(1));
        bwd_gone[j] = 1;
        drop_all(bwd_rows[j]);
        fixed = true;
      }
    }
    return fixed;
  }
};

// ---- the switched rows, written -------------------------------------------------------
// A row whose comparison never holds, with one open literal, holds that
// literal off: its column is fixed, and the rows that read it need no M
// for it (an `!=` whose one side lies past the bounds keeps only the
// other). The fixed columns narrow the intervals further, which can
// decide more literals: this runs until nothing changes.
// Likewise a row whose literals all hold is a plain row of the model, and
// bounds the columns as such (`false == (3*p >= 3)` bounds p).
// The rows defining truth columns that are still kept hold as they are
// written (no row is left out past this point): they carry a fixed truth
// to its parts (`false == (a || b)` holds a and b off).
void Settlement::settle_plain_and_fixed_rows() {
  if (feasible && !defining_entries.empty()) {
    for (size_t k = 0; k < defining_entries.size(); ++k) {
      const auto& [r, e] = defining_entries[k];
      if (dropped[r]) continue;
      for (const auto& [col, a] : e) rows.add_entry(col, a);
      rows.close_row(-kInf, defining_rhs[k]);
    }
    feasible = propagation::propagate(rows, lo, hi, integral);
  }
  for (bool changed = feasible; changed;) {
    changed = false;
    for (const SwitchedRow& sw : st.switched) {
      if (sw.row < 0 || static_cast<size_t>(sw.row) >= n_ub || dropped[sw.row] || fixes[sw.row] || plain[sw.row])
        continue;
      Settled p = settle(sw);
      if (!p.never && p.open.empty() && std::isfinite(p.thr)) {
        for (const auto& [col, a] : p.s_row) rows.add_entry(col, a);
        rows.close_row(-kInf, p.thr);
        plain[sw.row] = std::move(p);
        changed = true;
        continue;
      }
      if (p.never || p.open.size() != 1 || !cannot_hold(p)) continue;
      const auto [col, on_one] = p.open.front();
      fixes[sw.row] = p.open.front();
      (on_one ? hi : lo)[col] = on_one ? 0.0 : 1.0;
      if (keep_value) keep_value(col, !on_one);
      rows.add_entry(col, 1.0);
      rows.close_row(on_one ? -kInf : 1.0, on_one ? 0.0 : kInf);
      changed = true;
    }
    if (changed && !propagation::propagate(rows, lo, hi, integral)) {
      feasible = false;
      break;
    }
  }
}

void Settlement::write_rows() {
  for (const SwitchedRow& sw : st.switched) {
    if (sw.row < 0 || static_cast<size_t>(sw.row) >= n_ub || dropped[sw.row]) continue;
    write_row(sw);
  }
  model_rows.integrality_tolerance = tolerance;
  st.switched.clear();
  st.defining.clear();
}

void Settlement::write_row(const SwitchedRow& sw) {
  if (fixes[sw.row]) {
    write_fix(sw);
    return;
  }
  Settled p = plain[sw.row] ? *plain[sw.row] : settle(sw);
  if (p.never) {
    dropped[sw.row] = 1;
    return;
  }
  const std::vector<std::pair<int64_t, bool>>& open = p.open;
  Entries s_row = p.s_row;
  double thr = p.thr, gap = p.gap;
  if (!open.empty() && feasible && cannot_hold(p)) {
    write_clause(sw, open);
    return;
  }
  double M = 0.0;
  if (open.empty() && p.strict)
    if (std::optional<double> t = switched::needed_tolerance(1.0, gap)) tolerance = std::min(tolerance, *t);
  if (!open.empty() && !choose_big_m(sw, p, s_row, thr, gap, M)) return;
  write_big_m_row(sw, open, s_row, thr, M);
}

// The literal's column held at the value that keeps the comparison off.
void Settlement::write_fix(const SwitchedRow& sw) {
  const auto [col, on_one] = *fixes[sw.row];
  st.A_ub_rows.push_back(sw.row);
  st.A_ub_cols.push_back(col);
  st.A_ub_data.push_back(on_one ? 1.0 : -1.0);
  st.b_ub[sw.row] = Value::real(on_one ? 0.0 : -1.0);
}

// The comparison can never hold: its literals must not all hold, which
// needs no M at all.
void Settlement::write_clause(const SwitchedRow& sw, const std::vector<std::pair<int64_t, bool>>& open) {
  Entries clause;
  double rhs = -1.0;
  for (const auto& [col, on_one] : open) {
    clause.emplace_back(col, on_one ? 1.0 : -1.0);
    if (on_one) rhs += 1.0;
  }
  for (const auto& [col, a] : row_from_terms(std::move(clause))) {
    st.A_ub_rows.push_back(sw.row);
    st.A_ub_cols.push_back(col);
    st.A_ub_data.push_back(a);
  }
  st.b_ub[sw.row] = Value::real(rhs);
}

std::string Settlement::comparison_text(const SwitchedRow& sw) const {
  const Value& n = sw.comparison;
  if (!n.is_map()) return std::string("a comparison");
  const Value* op = n.get("op");
  if (n.get("left") && n.get("right") && op && op->is_str())
    return "the comparison '" + written::comparison(*n.get("left"), op->as_str(), *n.get("right")) + "'";
  return "the comparison '" + written::text(n) + "'";
}

void Settlement::refuse(const SwitchedRow& sw, const std::string& what) const {
  std::string where;
  std::optional<int64_t> line;
  if (sw.place) {
    where = sw.place->text();
    line = sw.place->line();
    if (line) where += " at line " + std::to_string(*line);
    where = " (in " + where + ")";
  }
  throw SemanticError("Semantic Error: " + comparison_text(sw) + where + what, line);
}

// The M of a row with open literals, the row, its threshold and gap scaled
// where that makes M one the solvers take; false where the row is left out.
// Refuses the comparison where no sound M exists.
bool Settlement::choose_big_m(const SwitchedRow& sw, const Settled& p, Entries& s_row, double& thr, double& gap,
                              double& M) {
  const std::vector<std::pair<int64_t, bool>>& open = p.open;
  const double s_hi = p.s_hi;
  const int64_t unbounded_col = p.unbounded_col;
  std::optional<double> m =
      switched::direction_big_m(std::isfinite(s_hi) ? std::optional<double>(s_hi - thr) : std::nullopt);
  if (!m && optional[sw.row]) {
    dropped[sw.row] = 1;
    return false;
  }
  if (!m && !feasible) m = 0.0;  // the rows alone leave no point: any M will do
  if (!m) {
    const std::string column = unbounded_col >= 0 ? cols.var_names[static_cast<size_t>(unbounded_col)] : "?";
    std::string name = unbounded_col >= 0 ? str_repr(written_column_name(in, column)) : "?";
    const bool upper = unbounded_col >= 0 && std::any_of(s_row.begin(), s_row.end(), [&](const auto& e) {
                         return e.first == unbounded_col && e.second > 0;
                       });
    const std::optional<std::string> function = written::stands_for(column_declaration(in, column));
    refuse(sw, " has no finite big-M: " + (function ? no_finite_bound_of_function_text(str_repr(*function), upper)
                                                    : no_finite_bound_text(name, upper)));
  }
  M = *m;
  // A large M that is not a whole number makes threshold + M round by
  // more than HiGHS's row tolerance (ulp(2e9) is 2.4e-7): a point on a
  // whole threshold, at the end of a wide interval, would be cut off.
  // A whole M keeps that sum exact.
  if (M >= 1e6 && M < 0x1p52) M = std::ceil(M);
  // Likewise the threshold a continuous gap sets (1999800.2 under an M
  // of 2e9): HiGHS checks the row to its integrality tolerance, finer
  // there than the rounding of threshold + M, and drops the points at
  // the end of the interval as infeasible. Taken down to a multiple of
  // the last place at that size, the sum is exact; the gap grows by less
  // than that place, which the row cannot tell apart at its size anyway.
  // Only where that place is small beside the gap: past it (M of 1e11
  // beside a gap of 1e-5) the threshold stays, and the sum is rounded
  // outward below, so that the row never keeps more than the gap.
  if (M >= 1e6 && M < 0x1p52 && p.gap_threshold && std::isfinite(thr)) {
    const double place = std::ldexp(1.0, std::ilogb(M + std::fabs(thr)) - 52);
    if (place <= gap / 16.0) thr = std::floor(thr / place) * place;
  }
  // An M past the largest entry the solvers take, from a large
  // coefficient: the row divided by its largest coefficient says the
  // same with an M in its columns' units (the gap, in the comparison's
  // units, shrinks with it).
  if (!switched::resolvable_big_m(M)) {
    std::vector<double> coefficients;
    for (const auto& [col, a] : s_row) coefficients.push_back(a);
    const double scale = switched::largest_coefficient(coefficients);
    if (scale > 1.0 && switched::resolvable_big_m(M / scale)) {
      for (auto& [col, a] : s_row) a /= scale;
      thr /= scale;
      gap /= scale;
      M /= scale;
    }
  }
  // HiGHS reads its integrality tolerance as the row tolerance of a
  // MIP as well: it stays a tenth of the gap even where M is small.
  const double reach = std::max(1.0, M * static_cast<double>(open.size()));
  std::optional<double> t = switched::needed_tolerance(reach, gap);
  if (!switched::resolvable_big_m(M)) t.reset();
  if (!t && !feasible) t = switched::kTightestIntegralityTolerance;  // no point: any M will do
  if (!t && optional[sw.row]) {
    dropped[sw.row] = 1;
    return false;
  }
  if (!t)
    refuse(sw, " spans too wide a range for a sound big-M (" + switched::unresolvable_reason(M) +
                   "). Tighten the bounds of its variables or scale the model.");
  tolerance = std::min(tolerance, *t);
  return true;
}

// s + sum of +-M * literal <= thr + M * (literals on 1).
void Settlement::write_big_m_row(const SwitchedRow& sw, const std::vector<std::pair<int64_t, bool>>& open,
                                 const Entries& s_row, double thr, double M) {
  Entries row = s_row;
  double rhs = thr;
  if (const double q = whole_factor(s_row, thr, integral); q > 1.0 && M * q < kSolverLargestEntry) {
    for (auto& [col, a] : row) a = switched::snapped_whole(a * q);
    rhs = switched::snapped_whole(thr * q);
    M = std::ceil(M * q);
  }
  if (M > 0.0)
    for (const auto& [col, on_one] : open) {
      row.emplace_back(col, on_one ? M : -M);
      // (rounded outward: the row never tighter than the comparison)
      if (on_one) rhs = switched::sum_rounded_up(rhs, M);
    }
  row = row_from_terms(std::move(row));
  for (const auto& [col, a] : row) {
    if (std::fabs(a) <= 1e-12) continue;
    st.A_ub_rows.push_back(sw.row);
    st.A_ub_cols.push_back(col);
    st.A_ub_data.push_back(a);
  }
  st.b_ub[sw.row] = Value::real(rhs);
}

// ---- rows left out go, the others close ranks ------------------------------------------
void Settlement::close_ranks() {
  if (std::find(dropped.begin(), dropped.end(), 1) == dropped.end()) return;
  std::vector<int64_t> renumber(n_ub, -1);
  int64_t next = 0;
  std::vector<Value> b;
  b.reserve(n_ub);
  for (size_t r = 0; r < n_ub; ++r) {
    if (dropped[r]) continue;
    renumber[r] = next++;
    b.push_back(std::move(st.b_ub[r]));
  }
  size_t w = 0;
  for (size_t k = 0; k < st.A_ub_data.size(); ++k) {
    const int64_t r = st.A_ub_rows[k];
    if (r >= 0 && static_cast<size_t>(r) < n_ub && dropped[r]) continue;
    st.A_ub_rows[w] = r >= 0 && static_cast<size_t>(r) < n_ub ? renumber[r] : r;
    st.A_ub_cols[w] = st.A_ub_cols[k];
    st.A_ub_data[w] = st.A_ub_data[k];
    ++w;
  }
  st.A_ub_rows.resize(w);
  st.A_ub_cols.resize(w);
  st.A_ub_data.resize(w);
  st.b_ub = std::move(b);
  st.ub_row_idx = next;
}

}  // namespace

void settle_switched_rows(const ModelInput& in, ColumnModel& cols, RowModel& rows, BuildState& st) {
  if (st.switched.empty() && st.defining.empty()) return;
  Settlement s(in, cols, rows, st);
  s.propagate_model_rows();
  s.fix_never_holding_literals();
  DirectionPruning pruning(s);
  pruning.run();
  s.keep_value = [&pruning](int64_t col, bool one) { pruning.keep_value(col, one); };
  s.settle_plain_and_fixed_rows();
  s.keep_value = nullptr;
  s.write_rows();
  s.close_ranks();
}

}  // namespace tarvo::scipy
