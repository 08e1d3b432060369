// A row of numbers and one truth (`(p == 5) + 0 != 0`, `2 * (x > 1) <= 1`):
// the truth takes 0 or 1, so the row holds exactly where the truth is the
// value (or values) it allows. Both back ends read such a row as that truth
// required, so that its comparison is a row of its own rather than switched
// both ways (which would need both of its bounds).
#pragma once

#include <functional>
#include <optional>

#include "common/value.hpp"

namespace tarvo::truth_rows {

// The constraint as `truth == true` or `truth == false` (`true == true` where
// any value will do, `false == true` where none does), keeping its other
// fields; none where it is no such row.
std::optional<Value> single_truth_row(const Value& constraint);

// A truth ordered against a number or a truth literal (`(y <= 3) >= true`,
// what a side the bounds decide leaves; `(a != b) <= 0`): the literal is its
// number 0 or 1, so the row is that truth required, in the form
// single_truth_row gives; none for any other row.
std::optional<Value> ordered_truth(const Value& constraint);

// Whether a row of numbers and several truths holds whatever each truth is
// (`-(1000 > p) - (y <= 2) != 2`: the left side lies in -2..0): it says
// nothing, and none of its truths needs switching. Decided exactly over
// whole numbers, else only where it holds by a clear margin.
bool holds_whatever_truths(const Value& constraint);

// The arithmetic of a row side (through parentheses, minus, +, - and *) with
// each comparison between two values that `decide` settles written as the
// number 0 or 1 (`(a > 2) + 0 >= 1` over a boolean a is `0 + 0 >= 1`), so
// that a row of several truths with all but one decided is a row of one.
// The node itself where nothing is decided.
Value settle_arithmetic(const Value& side, const std::function<std::optional<bool>(const Value&)>& decide);

}  // namespace tarvo::truth_rows
