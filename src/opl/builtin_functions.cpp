// The table of built-in functions (see builtin_functions.hpp).
#include "opl/builtin_functions.hpp"

#include <algorithm>

#include "opl/near_miss.hpp"

namespace tarvo::opl {

namespace {

using enum TakenOver;
using enum CallSyntax;
using enum Evaluation;

// clang-format off
constexpr BuiltinFunction kFunctions[] = {
    // name   arguments        over  syntax          evaluation  named in the hint
    {"sum",   1, 1,         Both, Iterated,       Aggregate,  true},
    {"min",   1, kAnyCount, Both, IteratedOrList, Aggregate,  true},
    {"max",   1, kAnyCount, Both, IteratedOrList, Aggregate,  true},
    {"minl",  1, kAnyCount, Both, List,           Extreme,    true},
    {"maxl",  1, kAnyCount, Both, List,           Extreme,    true},
    {"sqrt",  1, 1,         Data, Call,           Root,       true},
    {"abs",   1, 1,         Both, DataCall,       Abs,        true},
    {"floor", 1, 1,         Data, DataCall,       Rounding,   true},
    {"ceil",  1, 1,         Data, DataCall,       Rounding,   true},
    {"ftoi",  1, 1,         Data, DataCall,       Rounding,   false},
    {"round", 1, 1,         Data, DataCall,       Rounding,   false},
    {"trunc", 1, 1,         Data, DataCall,       Rounding,   false},
    {"pow",   2, 2,         Data, DataCall,       Power,      false},
    {"exp",   1, 1,         Data, DataCall,       ExpLog,     false},
    {"log",   1, 1,         Data, DataCall,       ExpLog,     false},
    {"card",  1, 1,         Data, DataCall,       Card,       true},
    {"first", 1, 1,         Data, DataCall,       FirstLast,  true},
    {"last",  1, 1,         Data, DataCall,       FirstLast,  true},
    {"ord",   2, 2,         Data, DataCall,       Ord,        true},
    {"next",  2, 3,         Data, DataCall,       Neighbour,  true},
    {"prev",  2, 3,         Data, DataCall,       Neighbour,  true},
    {"nextc", 2, 3,         Data, DataCall,       Neighbour,  true},
    {"prevc", 2, 3,         Data, DataCall,       Neighbour,  true},
    {"item",  2, 2,         Data, DataCall,       Item,       true},
    {"asSet", 1, 1,         Data, DataCall,       AsSet,      true},
};
// clang-format on

}  // namespace

std::span<const BuiltinFunction> builtin_functions() { return kFunctions; }

const BuiltinFunction* find_builtin(std::string_view name) {
  for (const BuiltinFunction& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

bool reserved_function(std::string_view name) {
  const BuiltinFunction* f = find_builtin(name);
  return f && f->syntax != DataCall;
}

std::string unknown_function_message(std::string_view w) {
  std::vector<std::string> hinted;
  for (const BuiltinFunction& f : kFunctions)
    if (f.named_in_hint) hinted.emplace_back(f.name);
  std::string names;
  for (size_t k = 0; k < hinted.size(); ++k)
    names += (k == 0 ? "" : k + 1 == hinted.size() ? " or " : ", ") + hinted[k];
  hinted.emplace_back("forall");  // (a misspelt forall reads as a call)
  return "expected a known function (" + names + "), found '" + std::string(w) + "('" + did_you_mean(w, hinted);
}

}  // namespace tarvo::opl
