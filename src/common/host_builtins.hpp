// Python's builtins where only the interpreter can answer (common/builtins.cpp
// takes every other case natively): objects a caller passed, big integers,
// texts beyond ASCII, and arithmetic and orderings on mixed kinds.
// common/python/builtins_py.cpp defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/builtins.hpp"
#include "common/host_object.hpp"
#include "common/value.hpp"

namespace tarvo {

// int(o) and float(o) through __int__ and __float__: an ordinary error gives
// NotWhole or nothing, an interruption propagates.
IntReading host_int_reading(const HostObject& o, int64_t& out);
std::optional<double> host_float(const HostObject& o);
// float() of a big integer; nothing past the largest float.
std::optional<double> host_big_int_float(const Value& big);
// int(text) of a text beyond ASCII (a big integer when it leaves 64 bits);
// false when it does not convert. (float() of a text, builtins.hpp's
// text_to_float, is Python's own parser: builtins_py.cpp defines it too.)
bool host_text_to_int(const std::string& text, Value& out);
// str(int(d)) of a whole float.
std::string host_whole_float_digits(double d);

// a op b (op '+', '-' or '*'), -a, and a < b (less) or a > b.
Value host_arith(const Value& a, const Value& b, char op);
Value host_negate(const Value& a);
bool host_compare(const Value& a, const Value& b, bool less);

// len() of a text or an opaque value; the items iterating one gives.
size_t host_len(const Value& v);
std::vector<Value> host_items(const Value& v);
// text[pos] of a text, pos from 0: IndexError past its end.
Value host_text_item(const std::string& text, int64_t pos);
// The positions of `keys` in the order sorted() gives them (its TypeError
// for keys it cannot order).
std::vector<size_t> host_sorted_order(const std::vector<Value>& keys);

// The TypeError of a parameter declared as dict (or list) for a container
// that mirrors an object of a derived type; nothing when it is exactly one.
void host_require_exact(const HostObject& origin, const char* name, bool dict);
// How Python prints the type of an opaque value: <class 'decimal.Decimal'>.
std::string host_type_text(const HostObject& o);

}  // namespace tarvo
