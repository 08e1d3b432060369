// Comparisons of data inside the logic of a constraint (`(d < "b") => x >= 1`,
// `(s == "a") || y <= 2` over a set of texts): each is a constant once the
// loop values are known, so it is decided before anything is encoded, never
// switched by a 0/1 column (a text has no bounds, and a constant needs none).
// The back ends share which comparisons these are and where they may stand;
// each decides them its own way (the SciPy back end from the values it
// walks, the gurobipy script when it runs).
#pragma once

#include <functional>
#include <optional>

#include "common/value.hpp"

namespace tarvo::data_comparisons {

// A side a text of the data may stand as: a text literal, a name, a cell of
// a parameter, a tuple field.
bool may_be_text(const Value& node);

// Whether `node` is a comparison whose two sides may be texts and read no
// decision variable (`reads_decision` tells that of a side).
bool candidate(const Value& node, const std::function<bool(const Value&)>& reads_decision);

// The constraint with every candidate comparison in its logic (through
// parentheses, not, and, or, =>, an implication's sides and the sides of a
// relation between truths) that `decide` settles replaced by that boolean
// literal; the node itself where nothing is decided.
Value settle(const Value& constraint, const std::function<bool(const Value&)>& reads_decision,
             const std::function<std::optional<bool>(const Value&)>& decide);

// The same walk offering `decide` every comparison between two values (not
// between truths): one that the bounds of its sides decide is that constant
// (the back ends ask switched::decided_by_interval, model/big_m.hpp).
Value settle_comparisons(const Value& constraint, const std::function<std::optional<bool>(const Value&)>& decide);

// The same walk offering `decide` every name that stands as a truth (a
// boolean variable in the logic, not a side of a comparison).
Value settle_names(const Value& constraint, const std::function<std::optional<bool>(const Value&)>& decide);

// The same over the logic of an expression that stands as a truth.
Value settle_comparisons_in(const Value& truth, const std::function<std::optional<bool>(const Value&)>& decide);

// The same for an expression that stands as a truth (a truth in arithmetic).
Value settle_truth(const Value& expression, const std::function<bool(const Value&)>& reads_decision,
                   const std::function<std::optional<bool>(const Value&)>& decide);

// The first candidate comparison in the logic of the constraint, as
// `settle` walks it; none when there is none.
std::optional<Value> first(const Value& constraint, const std::function<bool(const Value&)>& reads_decision);

}  // namespace tarvo::data_comparisons
