// Python-literal printing of native values: exactly the text Python's repr()
// and str() give, so emitted scripts, column names and messages read as the
// host would write them.
#pragma once

#include <functional>
#include <string>

#include "common/value.hpp"

namespace tarvo {

// repr(v), appended to `out`.
void append_repr(std::string& out, const Value& v);
// The same, `spill` called with `out` before each value printed: it may hand
// the text so far on and clear it (a long text is then never held whole).
void append_repr(std::string& out, const Value& v, const std::function<void(std::string&)>& spill);
std::string repr(const Value& v);
// str(v): text unquoted, everything else as repr.
std::string str(const Value& v);
// repr(v) and str(v) for messages: cut after about `limit` bytes, "..."
// marking the cut, however large the value would print.
std::string repr_clipped(const Value& v, size_t limit = 200);
std::string str_clipped(const Value& v, size_t limit = 200);
// A UTF-8 text cut after `limit` bytes (at a character boundary), "..." marking the cut.
std::string clipped(const std::string& text, size_t limit);
// repr() of a float: shortest round-trip digits ('1e-05', '1e+16', '0.1', '-0.0', 'inf', 'nan').
std::string float_repr(double d);
void append_float_repr(std::string& out, double d);
// While a ScriptLiterals lives on this thread, floats that are not finite
// print as the expressions that make them (float('inf'), float('nan')): the
// text is to run as a script, where the bare words are no names.
class ScriptLiterals {
 public:
  ScriptLiterals();
  ~ScriptLiterals();
  ScriptLiterals(const ScriptLiterals&) = delete;
  ScriptLiterals& operator=(const ScriptLiterals&) = delete;
};
// repr(v) as a script literal.
std::string script_repr(const Value& v);

// repr() of a text, with Python's choice of quotes and escapes.
std::string str_repr(const std::string& utf8);
void append_str_repr(std::string& out, const std::string& utf8);

}  // namespace tarvo
