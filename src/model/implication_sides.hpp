// A caller's model tree may write an implication's sides as constraint
// nodes ({"type": "constraint", "op", "left", "right"}), where the compiler
// writes comparisons; both back ends read the compiler's form, so the tree
// is read in it.
#pragma once

#include "common/value.hpp"

namespace tarvo::implication_sides {

// The constraints with every implication side that is a constraint node
// written as the comparison the compiler makes of it (the constraints
// themselves where there is none: no copy).
Value as_comparisons(const Value& constraints);

// The model tree with its constraints read so (the tree itself where
// nothing changes).
Value tree_with_comparisons(const Value& tree);

}  // namespace tarvo::implication_sides
