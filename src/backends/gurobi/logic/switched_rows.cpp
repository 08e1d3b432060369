// Rows that switch a comparison by a 0/1 term, by the shared rule of
// model/big_m.hpp: the truth and the falsity of `left op right` are each a
// set of half-lines of the difference d = left - right (both must hold, or,
// for a disjunction, one of them picked by a side binary); a half-line the
// interval of d always satisfies needs no row, one it never reaches drops
// out, and a comparison the interval decides fixes its term. Each row that
// remains gets the big-M of its own reach, from finite bounds only: where
// there is none, or where M passes the largest entry the solvers take even
// with the row divided by its largest coefficient, the comparison is
// refused. The tolerance the rows ask for is kept for the script to set.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/fault_place.hpp"
#include "model/big_m.hpp"
#include "model/errors.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/switched_rows.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

namespace {

using nodes::kind_of;

// d >= t (at_least) or d <= t; `strict` where it keeps the comparison's
// gap (the truth of a strict comparison, the falsity of the others).
struct HalfLine {
  bool at_least;
  double t;
  bool strict = false;
  // How far short of t an end must be to show the half-line never met;
  // below 0: the rounding of the interval (or none where strict).
  double margin = -1.0;
};

// Half-lines that must all hold, or (any) one of which must.
struct Condition {
  std::vector<HalfLine> parts;
  bool any = false;
};

// The truth (first) and falsity (second) of `d op 0` at the thresholds t.
std::pair<Condition, Condition> conditions(const std::string& op, const switched::Thresholds& t) {
  if (op == ">=") return {{{{true, t.at_least}}}, {{{false, t.below, true}}}};
  if (op == ">") return {{{{true, t.above, true}}}, {{{false, t.at_most}}}};
  if (op == "<=") return {{{{false, t.at_most}}}, {{{true, t.above, true}}}};
  if (op == "<") return {{{{false, t.below, true}}}, {{{true, t.at_least}}}};
  Condition equal{{{true, t.at_least}, {false, t.at_most}}, false};
  Condition apart{{{true, t.above, true}, {false, t.below, true}}, true};
  if (op == "==") return {equal, apart};
  if (op == "!=") return {apart, equal};
  throw ValueError("Unsupported comparison operator in a switched row: " + op);
}

// (the interval's ends are rounded outward: an end that reaches the
// threshold proves the half-line is met all over it; within a rounding of
// it, it is not, and the row is written: see switched::decided_by_interval)
bool always(const HalfLine& h, const Interval& d) {
  return h.at_least ? (d.first && *d.first >= h.t) : (d.second && *d.second <= h.t);
}

// (within the rounding of the interval's ends a non-strict half-line may
// still be met, so that no point the model's decimals allow is ruled out)
bool never(const HalfLine& h, const Interval& d) {
  // A strict half-line starts its gap past the threshold: an end short of
  // that never meets it, as the SciPy back end reads a strict comparison
  // (-g >= 1e-5 over g >= 0 kept a side binary and M = 1e9 that Gurobi's
  // presolve misread).
  const double r = h.margin >= 0.0 ? h.margin : h.strict ? 0.0 : switched::interval_rounding(d);
  return h.at_least ? (d.second && *d.second < h.t - r) : (d.first && *d.first > h.t + r);
}

// The most a row for `h` must give way by when switched off: none when the
// interval has no finite end on that side.
std::optional<double> reach(const HalfLine& h, const Interval& d) {
  if (h.at_least) return d.first ? std::optional<double>(h.t - *d.first) : std::nullopt;
  return d.second ? std::optional<double>(*d.second - h.t) : std::nullopt;
}

// Whether the condition can hold somewhere in the interval / holds all over it.
bool possible(const Condition& c, const Interval& d) {
  if (c.any) return std::any_of(c.parts.begin(), c.parts.end(), [&](const HalfLine& h) { return !never(h, d); });
  return std::none_of(c.parts.begin(), c.parts.end(), [&](const HalfLine& h) { return never(h, d); });
}

bool certain(const Condition& c, const Interval& d) {
  if (c.any) return std::any_of(c.parts.begin(), c.parts.end(), [&](const HalfLine& h) { return always(h, d); });
  return std::all_of(c.parts.begin(), c.parts.end(), [&](const HalfLine& h) { return always(h, d); });
}

}  // namespace

ComparisonThresholds comparison_thresholds(const BoundParts& g, const Value& left, const Value& right, bool switched) {
  // Over whole numbers on a grid: exactly the values the difference takes.
  if (std::optional<GridForm> grid = grid_form(g, left, right))
    return {switched::thresholds(grid->constant, grid->step, 0.0), grid->step};
  if (is_integral_expr(inputs(g), loop_scope(g), left, Value::new_map()) &&
      is_integral_expr(inputs(g), loop_scope(g), right, Value::new_map()))
    return {switched::thresholds(0.0, 1.0, 0.0), 1.0};
  if (!switched) {
    // A row that must hold needs no room for a switch: the least gap the
    // solvers keep, as the SciPy back end's. A gap of the sides' range would
    // cut points off (0.25*x + 0.25*y > 999999999 over x, y up to 1e9 and
    // 3e9 has room of 1 only).
    std::optional<double> c = difference_constant(g, left, right);
    const double gap = switched::continuous_gap(c ? *c : 0.0, strict_gap_unit(g, left, right));
    return {switched::thresholds(0.0, 0.0, gap), gap, true};
  }
  // The gap is set in the units of the least continuous coefficient, as the
  // SciPy back end sets it: never widened by its coefficients or its sides'
  // range.
  std::optional<double> k = difference_constant(g, left, right);
  const double gap = switched::continuous_gap(k ? *k : 0.0, strict_gap_unit(g, left, right));
  return {switched::thresholds(0.0, 0.0, gap), gap, true};
}

namespace {

// The decision variables of `node` with no finite end on the side that
// makes the expression large (upper) or small (lower): for each, what it
// lacks in the words of a refusal (naming it as the model writes it, quoted),
// and whether its upper end is the one missing.
void unbounded_names(const BoundParts& g, const Value& node, bool upper,
                     std::vector<std::pair<std::string, bool>>& out) {
  DepthGuard guard("reading which variables of a comparison are unbounded");
  Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return;
  std::string_view k = kind_of(n);
  auto add = [&](const std::pair<std::string, bool>& s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    const Value* base = k == node_kind::kName ? n.get("value") : n.get("name");
    if (!base) return;
    const Value* decl = dvar_declaration(inputs(g), *base);
    if (!decl) return;
    Interval iv = name_bounds(g, n);
    // (a variable the compiler added is named by the function it stands for)
    const std::optional<std::string> function = written::stands_for(decl);
    if (upper ? !iv.second : !iv.first)
      add({function ? no_finite_bound_of_function_text(str_repr(*function), upper)
                    : no_finite_bound_text(str_repr(written::text(n)), upper),
           upper});
    return;
  }
  if (k == node_kind::kUminus) return unbounded_names(g, n.at("value"), !upper, out);
  if (k == node_kind::kSum) return unbounded_names(g, n.at("expression"), upper, out);
  if (k == node_kind::kBinop) {
    const Value* op = n.get("op");
    const std::string o = op && op->is_str() ? op->as_str() : std::string();
    if (o == "+") {
      unbounded_names(g, n.at("left"), upper, out);
      unbounded_names(g, n.at("right"), upper, out);
    } else if (o == "-") {
      unbounded_names(g, n.at("left"), upper, out);
      unbounded_names(g, n.at("right"), !upper, out);
    } else if (o == "*" || o == "/") {
      // The sign of a factor is not read here: either end may matter.
      for (const char* side : {"left", "right"}) {
        unbounded_names(g, n.at(side), upper, out);
        unbounded_names(g, n.at(side), !upper, out);
      }
    }
  }
}

// A 0/1 term that relaxes a switched row: the row must hold where it is 0,
// which is where `term` is 0, or 1 for its complement (`(1 - b)`).
struct Off {
  std::string term;
  bool complement = false;
  std::string text() const { return complement ? "(1 - " + term + ")" : term; }
  // Whether the term is one variable (`b`, `x[1]`) that an indicator
  // constraint can test: anything else may be an expression.
  bool one_variable() const {
    size_t i = 0;
    while (i < term.size() && (std::isalnum(static_cast<unsigned char>(term[i])) || term[i] == '_')) ++i;
    if (i == 0 || std::isdigit(static_cast<unsigned char>(term[0]))) return false;
    return i == term.size() ||
           (term[i] == '[' && term.back() == ']' && term.find_first_of("[]()", i + 1) == term.size() - 1);
  }
};

}  // namespace

void switched_comparison_rows(const EmitParts& g, const Value& left, const Value& right, const std::string& L,
                              const std::string& R, const std::string& op, const std::string& a, int need,
                              const RowSink& row, const std::function<std::string()>& side_binary) {
  ComparisonThresholds thresholds = comparison_thresholds(g, left, right);
  // The interval of left - right from its sides' bounds. A variable on both
  // sides cancels (`y + z == y` is `z == 0`): the difference read as one
  // linear form bounds it too, and needs no bound of what cancels, as the
  // SciPy back end reads it. Both intervals hold at every point, so their
  // intersection does.
  auto difference = [&] {
    std::optional<Interval> lb = linear_bounds_safe(g, left), rb = linear_bounds_safe(g, right);
    Interval out = lb && rb ? difference_interval(*lb, *rb) : Interval{};
    if (std::optional<Interval> merged = linear_interval(g, left, right)) {
      if (merged->first && (!out.first || *merged->first > *out.first)) out.first = merged->first;
      if (merged->second && (!out.second || *merged->second < *out.second)) out.second = merged->second;
    }
    return out;
  };
  Interval d = difference();
  // The interval once the bounds that also follow from the truths the rows
  // fix are read (never wider than `d`): only for a big-M `d` has none for
  // (it decides nothing; RowFacts::switch_lbs).
  std::optional<Interval> wide;
  auto switch_d = [&]() -> const Interval& {
    if (wide) return *wide;
    RowFacts& facts = row_facts(g);
    if (facts.switch_lbs.empty() && facts.switch_ubs.empty()) return *(wide = d);
    struct Reading {
      RowFacts& facts;
      bool was;
      ~Reading() { facts.reading_big_m = was; }
    } reading{facts, facts.reading_big_m};
    facts.reading_big_m = true;
    return *(wide = difference());
  };
  if (thresholds.continuous) {
    // A gap wider than the difference reaches past 0 would rule out a
    // strict side the interval holds points of (12.5 != 1000000000*y over
    // y in 0..100 has a gap of 10000 and reaches 12.5 above 0: y = 0 lost
    // its truth): there the gap is half that reach, never below the least
    // gap the solvers resolve (a reach within it, such as the margin of a
    // bound the rows imply, is no point the rows keep).
    switched::Thresholds& at = thresholds.at;
    const double least = std::min(thresholds.gap, switched::kLeastGap);
    auto narrowed = [&](double reach) { return std::max(reach / 2, least); };
    if (d.second && *d.second > least && *d.second < at.above) at.above = narrowed(*d.second);
    if (d.first && -*d.first > least && *d.first > at.below) at.below = -narrowed(-*d.first);
    thresholds.gap = std::min({thresholds.gap, at.above, -at.below});
  }
  // (M times the integrality tolerance stays below the distance from a
  // threshold to the nearest value it cuts off)
  const double gap = thresholds.gap;
  auto [truth, falsity] = conditions(op, thresholds.at);
  if (!thresholds.continuous)
    // On a grid the thresholds are values the difference takes (1.1*x - 1.2
    // is -0.1 at x = 1, which doubles make -0.09999999999999987; 1000.5*x +
    // 2001.0001 is 1e-4 at x = -2, which they make 9.99999999999e-5): only
    // an end half a step short of one shows it never reached.
    for (Condition* c : {&truth, &falsity})
      for (HalfLine& h : c->parts) h.margin = thresholds.gap / 2;
  const std::string diff = L + " - " + R;
  // Coefficients the data gives in a loop: a side at the strict gap is read
  // again at each instance as the script runs, and the row put in its units
  // there (`_tarvo_gap_units`): a gap read for the whole loop is no
  // instance's where the data is tiny at one and of either sign over it
  // (`b[i] == (c[i]*t[i] < 4.5*c[i])` over c of -1e-6, 2 and 5e-4).
  const bool by_instance = gap_by_instance(g, left, right, thresholds.continuous);
  auto strict_side = [&](const HalfLine& h) { return h.t != 0.0 && std::fabs(h.t) == gap; };
  // A refusal quotes the comparison as the model writes it and names the
  // constraint it stands in, in the SciPy back end's words.
  auto refused_line = [&]() -> std::optional<int64_t> {
    const FaultPlace* place = current_fault_place();
    std::optional<int64_t> line = place ? place->line() : std::nullopt;
    return line ? line : call_ctx(g).statement_line;
  };
  auto refused = [&](const std::string& what) {
    return "Semantic Error: the comparison '" + written::comparison(left, op, right) + "'" + where_text() + what;
  };
  auto refuse_unbounded = [&](const HalfLine& h) {
    // h.at_least needs the lower end of d: the lower end of left, the upper of right.
    std::vector<std::pair<std::string, bool>> names;
    unbounded_names(g, left, !h.at_least, names);
    unbounded_names(g, right, h.at_least, names);
    // (the first one named, in the SciPy back end's words)
    throw SwitchRefusal(refused(" has no finite big-M: " +
                                (names.empty() ? std::string("its sides have no finite bounds that can be read. Give "
                                                             "its variables finite bounds, in their declarations "
                                                             "(e.g. 'dvar float+ x in 0..1000;') or by constraints "
                                                             "(e.g. 'x <= 1000;').")
                                               : names[0].first)),
                        refused_line());
  };
  // One row for `h`, relaxed by M times `off` (an expression that is 0 where
  // the row must hold).
  auto half_row = [&](const HalfLine& h, const std::vector<Off>& offs, const std::string& tag) {
    // A huge coefficient on an integer column is cut down first: the same
    // points, a row no solver misreads and a small big-M.
    if (offs.empty()) {
      // A row that always holds: no big-M, and written as it stands, as a
      // plain row is. (The rows may read it, so the bounds they imply may
      // come from it: a cut over those bounds would keep points it has not;
      // a strict one is cut over the declared bounds, as a plain one is.)
      if (thresholds.continuous && h.strict)
        if (std::optional<CutRow> cut = cut_dominant_row(g, left, right, h.at_least, 0.0, 0.0, true)) {
          row(cut->text + " <= " + float_repr(cut->rhs), tag);
          return;
        }
      row(diff + (h.at_least ? " >= " : " <= ") + float_repr(h.t), tag);
      return;
    }
    // (a strict half-line over continuous values is cut before its gap is
    // read, as a row that must hold is: see cut_dominant_row)
    std::optional<CutRow> cut =
        thresholds.continuous && h.strict ? cut_dominant_row(g, left, right, h.at_least, 0.0, 0.0, true) : std::nullopt;
    if (!cut) cut = cut_dominant_row(g, left, right, h.at_least, h.t, std::max(0.0, h.margin));
    std::optional<double> m = switched::direction_big_m(cut ? cut->reach : reach(h, d));
    if (!m && (m = switched::direction_big_m(reach(h, switch_d())))) cut.reset();
    if (!m && row_facts(g).rows_leave_no_point) {
      // No point satisfies the model's rows: the row may as well hold.
      row(diff + (h.at_least ? " >= " : " <= ") + float_repr(h.t), tag);
      return;
    }
    if (!m) refuse_unbounded(h);
    // An M past the largest entry the solvers take, from a large
    // coefficient: the row divided by its largest coefficient says the same
    // with an M in its columns' units (the gap shrinks with it).
    double scale = 1.0;
    if (!cut && !switched::resolvable_big_m(*m)) {
      std::vector<double> coefficients;
      for (const switched::GapTerm& term : gap_terms(g, left, right)) coefficients.push_back(term.coefficient);
      const double largest = switched::largest_coefficient(coefficients);
      if (largest > 1.0 && switched::resolvable_big_m(*m / largest)) scale = largest;
    }
    const double big_m = *m / scale;
    // (M past what the solvers take is refused below as on the SciPy back
    // end, which has no indicator: the back ends take the same models)
    if (!cut && scale == 1.0 && offs.size() == 1 && switched::resolvable_big_m(big_m) &&
        switched::needed_tolerance(big_m, gap) && big_m * switched::kTightestIntegralityTolerance > gap / 10.0) {
      // No integrality tolerance keeps M times a 0/1 column this near 0
      // below the gap (1e9*unit > 5e8 switched with M 5e8 lets a column at
      // 2e-14 carry the row 1e-5 past its threshold): Gurobi's indicator
      // constraint holds the row itself wherever its column is 0 (1).
      if (offs[0].one_variable()) {
        row_facts(g).tight_indicators = true;
        const std::string when = "(" + offs[0].term + " == " + (offs[0].complement ? "1" : "0") + ") >> ";
        // (coefficients the data gives in a loop: the row in the units of its
        // gap at each instance, as the script runs)
        if (by_instance)
          row(when + gap_units_row(diff, h.at_least ? ">=" : "<=", float_repr(h.t), strict_side(h)), tag);
        else row(when + "(" + diff + (h.at_least ? " >= " : " <= ") + float_repr(h.t) + ")", tag);
        return;
      }
    }
    std::optional<double> tol = switched::needed_tolerance(big_m, gap / scale);
    if (!switched::resolvable_big_m(big_m)) tol.reset();
    if (!tol && row_facts(g).rows_leave_no_point) tol = switched::kTightestIntegralityTolerance;
    if (!tol)
      throw SwitchRefusal(refused(" spans too wide a range for a sound big-M (" + switched::unresolvable_reason(big_m) +
                                  "). Tighten the bounds of its variables or scale the model."),
                          refused_line());
    row_facts(g).int_feas_tol = row_facts(g).int_feas_tol ? std::min(*row_facts(g).int_feas_tol, *tol) : *tol;
    // (a strict gap read again at each instance may be wider than the
    // loop's: M has room for the widest, 1e-5 or what doubles resolve at M)
    const std::string M = float_repr(
        by_instance && strict_side(h) ? big_m + switched::resolvable_gap(switched::kLeastGap, big_m) : big_m);
    std::string relax;
    const bool at_least = h.at_least && !cut;
    for (const Off& off : offs) relax += (at_least ? " - " : " + ") + M + " * " + off.text();
    if (cut) row(cut->text + " <= " + float_repr(cut->rhs) + relax, tag);
    else if (scale == 1.0 && by_instance) {
      // (the switch terms on the row's side: M times a 0/1 column is no
      // continuous column's coefficient)
      std::string moved;
      for (const Off& off : offs) moved += (at_least ? " + " : " - ") + M + " * " + off.text();
      row(gap_units_row(diff + moved, h.at_least ? ">=" : "<=", float_repr(h.t), strict_side(h)), tag);
    } else if (scale != 1.0) {
      // Gurobi keeps the divided row to its tolerance in the columns' units,
      // far coarser than the gap: the row is listed for the check of the
      // point, which reads it in the comparison's own units (where its
      // switch terms are 0, the difference must reach the threshold).
      std::string off_sum;
      for (const Off& off : offs) off_sum += (off_sum.empty() ? "" : " + ") + off.text();
      const std::string record = "globals().setdefault('_tarvo_scaled_rows', []).append((model, " +
                                 str_repr("'" + written::comparison(left, op, right) + "'") + ", " + off_sum + ", (" +
                                 diff + ") - " + float_repr(h.t) + ", " + (h.at_least ? "'>='" : "'<='") + "))";
      row("(" + record + " or (" + diff + ") / " + float_repr(scale) + (h.at_least ? " >= " : " <= ") +
              float_repr(h.t / scale) + relax + ")",
          tag);
    } else row(diff + (h.at_least ? " >= " : " <= ") + float_repr(h.t) + relax, tag);
  };
  // `keep`: the half-lines the interval always meets are written too.
  // The half-lines of `c` a row is written for (`keep`: those the interval
  // always meets too).
  auto written_parts = [&](const Condition& c, bool keep) {
    std::vector<HalfLine> parts;
    for (const HalfLine& h : c.parts)
      if (!never(h, d) && (keep || !always(h, d))) parts.push_back(h);
    return parts;
  };
  auto enforce = [&](const Condition& c, const std::optional<Off>& off, const char* tag, bool keep = false) {
    if (!keep && certain(c, d)) return;
    const std::vector<HalfLine> parts = written_parts(c, keep);
    std::vector<Off> offs;
    if (off) offs.push_back(*off);
    if (!c.any || parts.size() == 1) {
      for (size_t i = 0; i < parts.size(); ++i) half_row(parts[i], offs, tag + std::to_string(i + 1) + "_");
      return;
    }
    // Two half-lines, one of which must hold: the side binary picks it
    // (0 the first, 1 the second).
    const std::string s = side_binary();
    std::vector<Off> first = offs, second = offs;
    first.insert(first.begin(), Off{s, false});
    second.insert(second.begin(), Off{s, true});
    half_row(parts[0], first, tag + std::string("1_"));
    half_row(parts[1], second, tag + std::string("2_"));
  };
  // Where more than one of the rows to write has no finite big-M, the one
  // refused is the one the SciPy back end meets first, so that both refuse
  // in the same words: the falsity of a strict comparison (its negation,
  // which is not strict) before its truth, and the upper row of an
  // equality before its lower one. (`keep`, `off`: as for enforce.)
  auto refuse_first_unbounded = [&](std::vector<std::pair<const Condition*, bool>> order, bool keep) {
    for (const auto& [c, off] : order) {
      if (!keep && certain(*c, d)) continue;
      std::vector<HalfLine> parts = written_parts(*c, keep);
      if (!off && !(c->any && parts.size() == 2)) continue;
      if (!c->any)
        std::stable_sort(parts.begin(), parts.end(),
                         [](const HalfLine& x, const HalfLine& y) { return !x.at_least && y.at_least; });
      for (const HalfLine& h : parts) {
        // (the cut, which costs more, only where the interval gives no M)
        if (switched::direction_big_m(reach(h, d)) || switched::direction_big_m(reach(h, switch_d()))) continue;
        const std::optional<CutRow> cut = cut_dominant_row(g, left, right, h.at_least, h.t);
        if (!switched::direction_big_m(cut ? cut->reach : reach(h, d)) && !row_facts(g).rows_leave_no_point)
          refuse_unbounded(h);
      }
    }
  };
  if (a == "0" || a == "1") {
    // A term known to be 0 (1): the comparison must fail (hold).
    const Condition& c = a == "1" ? truth : falsity;
    if (!possible(c, d)) row("gp.LinExpr() >= 1", "_never_");
    else if (!certain(c, d)) enforce(c, std::nullopt, a == "1" ? "_on" : "_off");
    return;
  }
  if (a.empty()) {
    // A comparison that must hold: where the interval rules it out, a row
    // that cannot hold says so to the solver. Where the interval meets it
    // anyway, it is still written: the model's rows read it (z != 0 over
    // z >= 0 as z >= 1), and the interval may be that reading.
    if (!possible(truth, d)) row("gp.LinExpr() >= 1", "_never_");
    else {
      refuse_first_unbounded({{&truth, false}}, true);
      enforce(truth, std::nullopt, "_on", true);
    }
    return;
  }
  if (left.is_map() && right.is_map()) {
    auto fixed = row_facts(g).fixed_truths.find({&left.map(), &right.map(), op});
    if (fixed != row_facts(g).fixed_truths.end()) {
      // The model's rows hold the term at one value: the other way is never
      // taken, and the way taken needs no big-M.
      const bool on = fixed->second;
      row(a + (on ? " == 1" : " == 0"), "_fixed_");
      if (!(need & (on ? kNeedTrue : kNeedFalse))) return;
      const Condition& c = on ? truth : falsity;
      if (!possible(c, d)) row("gp.LinExpr() >= 1", "_never_");
      else if (!certain(c, d)) enforce(c, std::nullopt, on ? "_on" : "_off");
      return;
    }
  }
  // Where the interval decides a way, the term is held to what that way
  // allows (it may be a flag that other rows share: nothing more is fixed).
  {
    std::vector<std::pair<const Condition*, bool>> order;
    if ((need & kNeedTrue) && possible(truth, d)) order.push_back({&truth, true});
    if ((need & kNeedFalse) && possible(falsity, d)) order.push_back({&falsity, true});
    if (order.size() == 2 && (op == "<" || op == ">" || op == "!=")) std::swap(order[0], order[1]);
    refuse_first_unbounded(order, false);
  }
  if (need & kNeedTrue) {
    if (!possible(truth, d)) row(a + " == 0", "_fixed_");
    else enforce(truth, Off{a, true}, "_on");
  }
  if (need & kNeedFalse) {
    if (!possible(falsity, d)) row(a + " == 1", "_fixed_");
    else enforce(falsity, Off{a, false}, "_off");
  }
}

void require_switchable(const EmitParts& g, const Value& left, const Value& right, const std::string& op, int need) {
  // The rows are read and thrown away: what they would ask of the script
  // (its tolerance, tight indicators) is not asked.
  RowFacts& facts = row_facts(g);
  const std::optional<double> tolerance = facts.int_feas_tol;
  const bool tight = facts.tight_indicators;
  struct Restore {
    RowFacts& facts;
    std::optional<double> tolerance;
    bool tight;
    ~Restore() {
      facts.int_feas_tol = tolerance;
      facts.tight_indicators = tight;
    }
  } restore{facts, tolerance, tight};
  switched_comparison_rows(
      g, left, right, "", "", op, "_switch", need, [](const std::string&, const std::string&) {},
      [] { return std::string("_side"); });
}

}  // namespace tarvo::gurobi
