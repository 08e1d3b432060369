// Python's builtins on native values, in one place: int(), float(), len(),
// integer and Python arithmetic, comparisons and min()/max(), sorted() of
// keys, iteration, and the type errors of arguments. Every layer calls these
// rather than spelling its own conversion; faults say where they were met
// (common/fault_place.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo {

// ---- int() ---------------------------------------------------------------------

// What int(v) gives: a whole number of 64 bits, a number too large for 64
// bits, or nothing int() takes.
enum class IntReading { Ok, TooLarge, NotWhole };
// int(v): floats truncate toward zero, booleans give 0 or 1, texts are parsed
// as Python parses them; other objects convert through __int__ when
// `objects` (an interruption raised meanwhile propagates).
IntReading int_reading(const Value& v, int64_t& out, bool objects = false);
// int(v) that must succeed: otherwise a DataFault saying `what` it was for
// ("The start of a range must be a whole number of at most 64 bits, not ...").
int64_t py_int(const Value& v, const char* what = "A whole number");
// Python's int(text) for a text, when it converts (a big integer when it
// leaves 64 bits); false otherwise.
bool text_to_int(const std::string& text, Value& out);

// ---- float() -------------------------------------------------------------------

// float(v): numbers by value (a big integer past the largest float does not
// convert), booleans 1.0/0.0, texts parsed; other objects through __float__
// when `objects` (an interruption raised meanwhile propagates). Nothing when
// float() refuses.
std::optional<double> float_value(const Value& v, bool objects = false);
// float(v) that must succeed: otherwise a DataFault saying `what` it was for.
double py_float(const Value& v, const char* what = "A data value");
// float() of a value that must already be a number: Python's TypeError otherwise.
double float_of_number(const Value& v);
// Python's float() of a text, by the interpreter's own parser; false when it
// does not convert.
bool text_to_float(const std::string& text, double& out);
// A float with an integral value becomes that integer; anything else is unchanged.
Value integral_normalised(const Value& v);

// ---- arithmetic and comparison -------------------------------------------------

// x op y on 64-bit integers, op one of + - * and '/' for floor division; the
// fault when Python's exact result has no 64-bit integer.
enum class IntFault { None, Overflow, ZeroDivision };
IntFault int_arith(int64_t x, int64_t y, char op, int64_t& out);
// a // b that must succeed (a DataFault otherwise).
int64_t floor_div(int64_t a, int64_t b);
// x // y on floats as Python computes it (y must not be zero).
double float_floor_div(double x, double y);
// left op right with Python's arithmetic, op being '+', '-' or '*': native for
// 64-bit integers that do not overflow and for floats, through Python for
// everything else (big integers, texts, lists from the data).
Value python_arith(const Value& a, const Value& b, char op);
// -a with Python's arithmetic.
Value python_negate(const Value& a);
// Python's `a < b` (less) or `a > b` (greater).
bool python_compare(const Value& a, const Value& b, bool less);
// min() or max() of a non-empty list: the first extreme item wins.
Value python_extreme(const std::vector<Value>& xs, bool minimum);

// ---- len(), iteration, sorted() --------------------------------------------------

// len(v) for texts, lists, tuples and maps.
size_t py_len(const Value& v);
// The items that iterating v gives: a sequence's items, a map's keys, a text's characters.
std::vector<Value> iterate_items(const Value& v);
// Sorts (key, value) pairs by key as Python's sorted() would (TypeError for unorderable keys).
void sort_pairs_by_key(std::vector<std::pair<Value, Value>>& pairs);
// dict(m): a map's shallow copy with no Python object behind it.
Value copy_map(const Value& m);

// ---- argument types ----------------------------------------------------------------

// TypeError "Argument 'name' has incorrect type (expected T, got U)" for a native value.
[[noreturn]] void arg_type_error(const char* name, const char* expected, const Value& got);
// Exactly a map (a map that mirrors a dict subclass is refused too).
void require_dict(const Value& v, const char* name);
void require_dict_or_none(const Value& v, const char* name);
void require_text(const Value& v, const char* name);
// Exactly a list, or None when allowed.
void require_list(const Value& v, const char* name, bool allow_none = false);
// How Python prints the type of a value: <class 'int'>.
std::string type_text(const Value& v);
// int, bool or float (booleans count as integers).
inline bool is_numeric(const Value& v) { return v.is_number(); }

}  // namespace tarvo
