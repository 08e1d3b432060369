// Loop values written into a model tree: one instance of a forall's rows
// (or of a sum's term) per combination of its iterators' values, with each
// reading of a loop variable replaced by the literal of its value. A back
// end that prints loops rather than walking them reads the rows a loop
// states this way where it needs them one by one (the bounds they imply on
// each cell), and reads them as a back end that walks the loops does.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::loop_values {

// Loop variables and their values, innermost last.
using Bindings = std::vector<std::pair<std::string, Value>>;

// The values of a range or set an iterator runs over, in order; none where
// the back end does not know them. Only numbers, texts and tuples of them
// are written in.
using Domain = std::function<std::optional<std::vector<Value>>(const Value& range)>;

// The literal node of a loop value (a number, a text, a tuple of them), as
// an index of a cell where `index`; none for any other value.
std::optional<Value> literal(const Value& value, bool index);

// `tree` with each reading of a bound loop variable (a name, a name as an
// index) written as its literal; a loop inside that names a variable again
// hides it from its own body. The tree itself where nothing is bound.
Value bind(const Value& tree, const Bindings& bound);

// The truth of a filter once its loop values are written in (comparisons
// of numbers or of texts, and, or, not, parentheses); none where it reads
// anything else.
std::optional<bool> ground_truth(const Value& node);

// Calls `visit` with the bindings of every combination of the values of
// `iterators` (a later range may read an earlier variable) that the filter,
// where there is one, is known to keep. `budget` counts the combinations
// left to visit. False where a domain is unknown, the budget runs out or the
// filter is known neither way at a combination: the combinations visited
// are then only some of them.
bool each_binding(const Value& iterators, const Value* filter, const Domain& domain, const Bindings& outer,
                  const std::function<void(const Bindings&)>& visit, size_t& budget);

// Calls `visit` with each constraint a forall states (those of foralls
// inside it too), once per combination of its loop values, with the values
// written in. False where only some were visited (see each_binding).
bool each_instance(const Value& forall, const Domain& domain, const std::function<void(const Value&)>& visit,
                   size_t& budget);

}  // namespace tarvo::loop_values
