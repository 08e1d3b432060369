// The region an antecedent leaves its one column: where `c * x + k op 0`
// holds, x lies on a half-line (or at a point) of its interval. Read over
// that narrower interval, a consequent may be decided (`(2*p > 2000) =>
// (p >= 5)` always holds, since p > 1000 there): always true, the
// implication needs no rows; never, the antecedent must fail. Both back
// ends settle the consequent's comparisons over this region by the same
// rule they read comparisons over bounds by (switched::decided_by_interval),
// so that neither switches a comparison the antecedent already decides.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/value.hpp"
#include "model/interval.hpp"

namespace tarvo::implication_regions {

// The values of x in `column` where `coefficient * x + constant op 0` may
// hold, widened a hair against rounding and to whole ends over a
// whole-number column: never narrower than the true region, so that what
// holds all over it holds wherever the antecedent does. None where there
// is nothing to narrow (`!=`, a zero or non-finite coefficient or
// constant, or no value left: the bounds decide the antecedent then).
std::optional<Interval> antecedent_region(const Interval& column, double coefficient, double constant,
                                          const std::string& op, bool whole);

// The comparison that holds exactly where `op` fails (`<` for `>=`).
std::string negated_op(const std::string& op);

// The negation of a truth: a comparison of numbers as the opposite
// comparison (as a negation written out would read), anything else under `!`.
Value negated_truth(const Value& truth);

// The comparison an implication's antecedent states, read through its
// brackets and negations: its node (`left`, `right`) and the operator under
// which the antecedent holds (`!(x > 5)` holds where x <= 5). None where
// the antecedent is no comparison between two sides.
struct AntecedentComparison {
  Value node;
  std::string op;
};
std::optional<AntecedentComparison> antecedent_comparison(const Value& implication);

// A comparison read as `coefficient * x + constant op 0` over one column
// (a scalar variable or one cell), named by the back end's `key`, with the
// interval the back end reads it in and whether it takes whole values only.
struct OneColumn {
  std::string key;
  double coefficient = 0.0, constant = 0.0;
  Interval bounds;
  bool whole = false;
};

// The region a branch leaves its one column.
struct ColumnRegion {
  std::string key;
  Interval region;
};

// What a back end reads for `without_implied_branches`: a comparison over
// one column (none for anything else), and the truth of a comparison with
// the region's column read over the region (the back end's reading by its
// sides' bounds, switched::decided_by_interval; none where it is open).
using ReadOneColumn = std::function<std::optional<OneColumn>(const Value& comparison)>;
using DecideOver = std::function<std::optional<bool>(const Value& comparison, const ColumnRegion& region)>;

// The constraint with each disjunction's branches that imply another branch
// left out: a branch that is a comparison, or a conjunction of comparisons,
// over one column, whose region of that column (antecedent_region, never
// narrower than the truth) decides another remaining branch always true,
// adds nothing (`(p == 2) || (p > 0)` is `p > 0`; a comparison of the
// other branch that the first holds itself, its sides perhaps swapped,
// holds there, a strict end included); so does one that holds
// nowhere in that region (`(p == 2) && (p > 5)`), which implies any other.
// One branch left is that branch alone; of branches that imply each other
// the last stays. Only disjunctions that must hold where the constraint
// does (through brackets, conjunctions, negations, implications and a
// comparison with a truth literal): the bounds the region is read over
// may come from this very constraint, and hold only where it does.
// `anywhere`: the truth is read only at the model's points (the
// objective), so every disjunction in it is taken. The node itself where
// nothing is left out.
Value without_implied_branches(const Value& truth, const ReadOneColumn& read, const DecideOver& decide,
                               bool anywhere = false);

}  // namespace tarvo::implication_regions
