// The built-in functions of the model language, one table: the parser reads
// how each is written and which are reserved words, the evaluator how each
// is computed, the "expected a known function" message its names and hint.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::opl {

// Where a function may be used: over data only (computed when the model is
// compiled), or over decision variables too (lowered to rows or passed on).
enum class TakenOver { Data, Both };

// How the parser reads it.
enum class CallSyntax {
  Iterated,        // sum(iterators) e
  IteratedOrList,  // min(iterators) e, or min(a, b, ...) as minl
  List,            // minl(a, b, ...)
  Call,            // sqrt(a): a reserved word, its arguments counted as it is read
  DataCall,        // abs(a): a call where '(' follows, else an ordinary name
};

// How the evaluator computes it over data.
enum class Evaluation {
  Aggregate,  // over its iterators (Evaluator::aggregate); with a list, as Extreme
  Extreme,    // the least or greatest argument
  Power,      // pow(a, b), as a ^ b
  ExpLog,     // exp(a), log(a)
  Root,       // sqrt(a)
  Abs,        // abs(a)
  Rounding,   // floor, ceil, ftoi, round, trunc: integers stay as they are
  Card,       // the number of elements of a set
  AsSet,      // a set (or range) as a set
  FirstLast,  // the first or last element of a set
  Ord,        // the position of an element, from 0
  Item,       // the element at a position, or of a key over a set of tuples
  Neighbour,  // next, prev, nextc, prevc, with an optional step
};

inline constexpr size_t kAnyCount = static_cast<size_t>(-1);

struct BuiltinFunction {
  std::string_view name;
  size_t min_args, max_args;  // of a call (an aggregate: its body)
  TakenOver over;
  CallSyntax syntax;
  Evaluation evaluation;
  bool named_in_hint;  // listed in "expected a known function (...)" and offered as a near miss
  bool opl_namespace;  // an execute block may call it as Opl.name(...), with the same meaning
};

// A function of the script language's Math object that execute blocks run.
// With `language` it is computed as the model language's function of that
// name; otherwise as the script language computes it.
struct ScriptMathFunction {
  std::string_view name;
  size_t min_args, max_args;
  bool language;
};

// A constant of the script language's Math object.
struct ScriptMathConstant {
  std::string_view name;
  double value;
};

// Every built-in function, in the order the message lists them.
std::span<const BuiltinFunction> builtin_functions();

// The function of that name, or nullptr.
const BuiltinFunction* find_builtin(std::string_view name);

// The Math functions execute blocks run, and Math's constants, in the order
// the refusal of anything else lists them. (Math.random is not among them:
// the data a model compiles to must not change from one compilation to the
// next.)
std::span<const ScriptMathFunction> script_math_functions();
const ScriptMathFunction* find_script_math(std::string_view name);
std::span<const ScriptMathConstant> script_math_constants();
const ScriptMathConstant* find_script_math_constant(std::string_view name);

// The built-in function an execute block calls as Opl.name(...), or nullptr.
const BuiltinFunction* find_opl_namespace(std::string_view name);

// Whether a built-in function's name is a reserved word (it cannot name a
// declaration, an index or a label).
bool reserved_function(std::string_view name);

// "expected a known function (sum, min, ..., item or asSet), found 'w('" and
// a did-you-mean for `w`, for a call of a name that is no function.
std::string unknown_function_message(std::string_view w);

}  // namespace tarvo::opl
