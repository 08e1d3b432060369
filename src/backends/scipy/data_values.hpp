// Python's conversions and tests on data values, natively: int(), float(),
// len(), floor division, iteration of a value's items, the shapes the data
// pass recognises.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo {

// int(v): floats truncate toward zero, booleans give 0 or 1, texts are
// parsed; a value that is no whole number of 64 bits is a SemanticError
// saying `what` it was for ("The start of a range must be a whole number ...").
int64_t py_int(const Value& v, const char* what = "A whole number");
// float(v): numbers by value, booleans 1.0/0.0, texts parsed; anything else
// is a SemanticError.
double py_float(const Value& v, const char* what = "A data value");
// len(v) for texts, lists, tuples and maps.
size_t py_len(const Value& v);
// a // b on integers (a SemanticError for b == 0).
int64_t floor_div(int64_t a, int64_t b);
// The items that iterating v gives: a sequence's items, a map's keys, a text's characters.
std::vector<Value> iterate_items(const Value& v);
// A non-empty... or empty list whose items are all texts or integers.
bool labels_only(const Value& list);
// A list of pairs (text, list or tuple first; a number second) as a map; None otherwise.
Value pair_list_to_dict(const Value& v);
// Sorts (key, value) pairs by key as Python's sorted() would (TypeError for unorderable keys).
void sort_pairs_by_key(std::vector<std::pair<Value, Value>>& pairs);

}  // namespace tarvo
