// The number of values a range runs over where its ends read loop values:
// `2*p..2*p+1` runs over 2 values whatever p is. A back end that prints its
// loops rather than walking them reads a sum's terms so (the interval of a
// sum over such a range), as one that walks them counts them one by one.
#pragma once

#include <cstdint>
#include <optional>

#include "common/value.hpp"

namespace tarvo::range_lengths {

// end - start where the two ends are whole-number sums of the same names
// (numbers, names, + and -, a product with a whole number, unary minus,
// parentheses) and every name cancels; none otherwise.
std::optional<int64_t> constant_span(const Value& start, const Value& end);

// The number of values of start..end where the ends differ by a constant
// (none where they do not): a range that ends before it starts is empty.
std::optional<int64_t> constant_length(const Value& start, const Value& end);

}  // namespace tarvo::range_lengths
