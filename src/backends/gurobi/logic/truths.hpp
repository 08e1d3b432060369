// Truth constants folded out of expressions and constraints, and sides
// the rows fix settled (logic/truth_constants.cpp).
#pragma once

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// Truth constants folded out of an expression (`false && e` is false,
// `e => true` true, ...) and out of a constraint's truths; the node itself
// where nothing folds.
Value fold_truth_constants(const Inputs& in, const Value& node);
Value fold_constraint_constants(const Inputs& in, const Value& constraint);
// The truths inside arithmetic folded: one that folds to a constant is
// the number 0 or 1.
Value fold_truths_in_arithmetic(const Inputs& in, const Value& node);
// An implication with a side the rows fix (a boolean variable held at 0
// or 1, a comparison in fixed_truths) with that side as a constant and
// folded: it holds, or a side stands as a constraint of its own.
Value settle_fixed_sides(const BoundParts& g, const Value& constraint);
// The objective's expression with the truths in its arithmetic that the
// rows fix (or their sides' bounds decide) written as 0 or 1.
Value settle_objective_truths(const BoundParts& g, const Value& expression);

}  // namespace tarvo::gurobi
