// Range bounds: the start and end expressions of ranges as numbers. Each
// reader of the model has its rules and messages for what a bound may be,
// all kept here:
//   - static bounds (`range_bound`): names read from the data, Python's
//     arithmetic on what they hold;
//   - dynamic bounds (`range_bound_dynamic`): loop variables of the
//     enclosing iterators first, 64-bit integers throughout;
//   - the data checks (`checked_range_bound`), with the variant rules of
//     `BoundRules`.
#pragma once

#include <optional>
#include <utility>

#include <cstdint>

#include "common/value.hpp"
#include "model/declarations.hpp"

namespace tarvo {

// A static bound over the data dictionary: numbers as written, a name its
// data entry (1 when the data has none), + - * with Python's arithmetic,
// unary minus, parentheses, minl/maxl.
Value range_bound(const Value& expr, const Value& data);
// A bound under the loop variables of `env`: a name is a loop variable, a
// number of the data or the end of an inline range declared in the model;
// + - * and / (floor division) on 64-bit integers.
int64_t range_bound_dynamic(const Value& expr, const Value& env, const Value& data, const DeclarationIndex& decls);
// Python's int() of a bound value (integers, truth values, floats truncated;
// other values as int() takes them); a DataFault for what is no whole number
// of 64 bits.
int64_t bound_to_int(const Value& v);
// start and end of a named range: an inline range declared in the model
// (its bounds read as dynamic bounds with no loop variables), else a range
// given by the data; nothing for any other name.
std::optional<std::pair<int64_t, int64_t>> named_range_bounds(const Value& name, const Value& data,
                                                              const DeclarationIndex& decls);

// The rules of the data checks, which differ in what they refuse and how
// they say so.
enum class BoundRules {
  Local,        // the shape check of a parameter: item access, other operators refused
  PassLocal,    // reshaping data: everything unknown is refused plainly
  RangeBounds,  // bounds of a range dimension: item access, other operators refused
  DataSection,  // lengths of data lists: detailed messages
};
// A bound of numbers, data names and + - * / (floor division), every value a
// whole number of 64 bits.
int64_t checked_range_bound(const Value& expr, const Value& data, BoundRules rules);
// The number of elements of start..end; a range that ends before it starts is empty.
int64_t range_size(int64_t start, int64_t end);

}  // namespace tarvo
