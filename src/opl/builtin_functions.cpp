// The table of built-in functions (see builtin_functions.hpp).
#include "opl/builtin_functions.hpp"

#include <algorithm>
#include <numbers>

#include "opl/near_miss.hpp"

namespace tarvo::opl {

namespace {

using enum TakenOver;
using enum CallSyntax;
using enum Evaluation;

// clang-format off
constexpr BuiltinFunction kFunctions[] = {
    // name   arguments        over  syntax          evaluation  hint   Opl.name(...)
    {"sum",   1, 1,         Both, Iterated,       Aggregate,  true,  false},
    {"min",   1, kAnyCount, Both, IteratedOrList, Aggregate,  true,  false},
    {"max",   1, kAnyCount, Both, IteratedOrList, Aggregate,  true,  false},
    {"minl",  1, kAnyCount, Both, List,           Extreme,    true,  true},
    {"maxl",  1, kAnyCount, Both, List,           Extreme,    true,  true},
    {"sqrt",  1, 1,         Data, Call,           Root,       true,  true},
    {"abs",   1, 1,         Both, DataCall,       Abs,        true,  true},
    {"floor", 1, 1,         Data, DataCall,       Rounding,   true,  true},
    {"ceil",  1, 1,         Data, DataCall,       Rounding,   true,  true},
    {"ftoi",  1, 1,         Data, DataCall,       Rounding,   false, false},
    {"round", 1, 1,         Data, DataCall,       Rounding,   false, true},
    {"trunc", 1, 1,         Data, DataCall,       Rounding,   false, true},
    {"pow",   2, 2,         Data, DataCall,       Power,      false, true},
    {"exp",   1, 1,         Data, DataCall,       ExpLog,     false, true},
    {"log",   1, 1,         Data, DataCall,       ExpLog,     false, true},
    {"card",  1, 1,         Data, DataCall,       Card,       true,  false},
    {"first", 1, 1,         Data, DataCall,       FirstLast,  true,  false},
    {"last",  1, 1,         Data, DataCall,       FirstLast,  true,  false},
    {"ord",   2, 2,         Data, DataCall,       Ord,        true,  false},
    {"next",  2, 3,         Data, DataCall,       Neighbour,  true,  false},
    {"prev",  2, 3,         Data, DataCall,       Neighbour,  true,  false},
    {"nextc", 2, 3,         Data, DataCall,       Neighbour,  true,  false},
    {"prevc", 2, 3,         Data, DataCall,       Neighbour,  true,  false},
    {"item",  2, 2,         Data, DataCall,       Item,       true,  false},
    {"asSet", 1, 1,         Data, DataCall,       AsSet,      true,  false},
};
// clang-format on

// clang-format off
constexpr ScriptMathFunction kMathFunctions[] = {
    // name   arguments     the model language's
    {"abs",   1, 1,         true},
    {"acos",  1, 1,         false},
    {"asin",  1, 1,         false},
    {"atan",  1, 1,         false},
    {"atan2", 2, 2,         false},
    {"ceil",  1, 1,         true},
    {"cos",   1, 1,         false},
    {"exp",   1, 1,         false},
    {"floor", 1, 1,         true},
    {"log",   1, 1,         false},
    {"max",   1, kAnyCount, false},
    {"min",   1, kAnyCount, false},
    {"pow",   2, 2,         false},
    {"round", 1, 1,         false},
    {"sin",   1, 1,         false},
    {"sqrt",  1, 1,         true},
    {"tan",   1, 1,         false},
};

// The names are matched with their case, so "PI" is found and "pi" is not. The standard library
// has no constant for the square root of one half, so SQRT1_2 is half of sqrt2; halving a binary
// double only lowers its exponent and adds no rounding error.
constexpr ScriptMathConstant kMathConstants[] = {
    {"E",       std::numbers::e},
    {"LN10",    std::numbers::ln10},
    {"LN2",     std::numbers::ln2},
    {"LOG10E",  std::numbers::log10e},
    {"LOG2E",   std::numbers::log2e},
    {"PI",      std::numbers::pi},
    {"SQRT1_2", std::numbers::sqrt2 / 2},
    {"SQRT2",   std::numbers::sqrt2},
};
// clang-format on

}  // namespace

// The span looks straight at the constant table, which lives as long as the program, so callers
// may keep it or pointers into it.
std::span<const ScriptMathFunction> script_math_functions() { return kMathFunctions; }

// Scans the table from the front for an exact, case-sensitive match. The result points into the
// constant table, so nobody frees it; null means the name is not there, and callers must test for
// that.
const ScriptMathFunction* find_script_math(std::string_view name) {
  for (const ScriptMathFunction& f : kMathFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

std::span<const ScriptMathConstant> script_math_constants() { return kMathConstants; }

const ScriptMathConstant* find_script_math_constant(std::string_view name) {
  for (const ScriptMathConstant& c : kMathConstants)
    if (c.name == name) return &c;
  return nullptr;
}

// Null has two causes here: the name is not in the table at all, or it is but its last column is
// false. "minl" gives its entry, while "sum" is found by find_builtin and still gives null.
const BuiltinFunction* find_opl_namespace(std::string_view name) {
  const BuiltinFunction* f = find_builtin(name);
  return f && f->opl_namespace ? f : nullptr;
}

std::span<const BuiltinFunction> builtin_functions() { return kFunctions; }

const BuiltinFunction* find_builtin(std::string_view name) {
  for (const BuiltinFunction& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

// True for the entries whose syntax is anything but DataCall: "sum" (Iterated), "minl" (List) and
// "sqrt" (Call) are reserved, "abs" and "floor" are not. A name outside the table is not reserved
// either.
bool reserved_function(std::string_view name) {
  const BuiltinFunction* f = find_builtin(name);
  return f && f->syntax != DataCall;
}

std::string unknown_function_message(std::string_view w) {
  std::vector<std::string> hinted;
  // Entries without the hint flag, such as "pow", are known functions all the same; they are just
  // neither listed in the message nor passed on as near misses.
  for (const BuiltinFunction& f : kFunctions)
    if (f.named_in_hint) hinted.emplace_back(f.name);
  std::string names;
  // The first name gets no separator, the last " or ", those between a comma: "sum, min, ... item
  // or asSet". Testing k == 0 first keeps a list of one name free of a leading " or ".
  for (size_t k = 0; k < hinted.size(); ++k)
    names += (k == 0 ? "" : k + 1 == hinted.size() ? " or " : ", ") + hinted[k];
  // Added only after `names` is joined, so that it can be suggested without being listed as a
  // function.
  hinted.emplace_back("forall");  // (a misspelt forall reads as a call)
  return "expected a known function (" + names + "), found '" + std::string(w) + "('" + did_you_mean(w, hinted);
}

}  // namespace tarvo::opl
