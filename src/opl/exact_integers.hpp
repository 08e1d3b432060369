// Exact integer arithmetic for constant folding. Integer data values are
// Int (64 bits) or Big (decimal digits); folding them through a double
// would lose digits past 2^53.
#pragma once

#include <cstddef>
#include <optional>

#include "opl/ast.hpp"

namespace tarvo::opl {

// The most decimal digits a folded integer may have: Python turns longer
// texts into integers only when told to.
constexpr size_t kMaxIntegerDigits = 4300;

// a op b for op '+', '-' or '*' on Int, Big or Bool values: Int when the
// result fits in 64 bits, else Big. Nothing when the result would have more
// than kMaxIntegerDigits digits.
std::optional<DVal> exact_integer(char op, const DVal& a, const DVal& b);

// -1, 0 or 1 as a < b, a == b or a > b, for Int, Big or Bool values.
int compare_integers(const DVal& a, const DVal& b);

}  // namespace tarvo::opl
