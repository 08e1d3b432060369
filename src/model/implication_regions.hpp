// The region an antecedent leaves its one column: where `c * x + k op 0`
// holds, x lies on a half-line (or at a point) of its interval. Read over
// that narrower interval, a consequent may be decided (`(2*p > 2000) =>
// (p >= 5)` always holds, since p > 1000 there): always true, the
// implication needs no rows; never, the antecedent must fail. Both back
// ends settle the consequent's comparisons over this region by the same
// rule they read comparisons over bounds by (switched::decided_by_interval),
// so that neither switches a comparison the antecedent already decides.
#pragma once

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

}  // namespace tarvo::implication_regions
