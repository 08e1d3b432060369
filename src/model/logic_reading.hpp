// What both back ends' checks of a point read the same way in a model's
// logic as written: which operators compare, which parts of a node are data
// (loop domains, filters, indices), whether a node holds a truth, and
// whether its arithmetic is plain (names, cells, numbers, sums and the four
// operations over them).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/value.hpp"

namespace tarvo::logic_reading {

// Deeper trees than this get no check (the build walks them on its own terms).
inline constexpr int kDeepest = 64;

// The six comparison operators.
bool is_comparison(std::string_view op);

// Loop domains, their filters and indices are data, whatever comparisons they hold.
bool data_part(const Value& key);

// Whether `node` is a choice on the data, `(c ? a : b)` with a condition
// that names no decision variable or expression (as the compiler marked its
// names): every back end settles it where it reads it, before any row, and
// reads the branch it takes. Its condition is data, like a loop's filter.
bool data_choice(const Value& node);

// Whether the node holds a comparison, logical operator or truth literal
// outside its data parts (the condition of a choice on the data among
// them); none where it is deeper than `deepest`.
std::optional<bool> has_truth(const Value& node, int depth, int deepest);

// Whether the node's arithmetic is plain (a choice on the data between
// plain branches is), where `is_dexpr` says which names
// are decision expressions (whose bodies may hold anything).
bool plain_arithmetic(const Value& node, int depth, int deepest, const std::function<bool(const Value*)>& is_dexpr);

}  // namespace tarvo::logic_reading
