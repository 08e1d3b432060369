// The data a caller hands over as a dictionary checked against the declared
// types before anything reads it: a numeric parameter or a numeric field of a
// set of tuples holds numbers of its type, never texts, fractions for
// integers, negative numbers for `int+`/`float+` or NaN (which the compiler
// refuses in a data file, and which would otherwise change the model or fail
// inside the emitted script).
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo {

// SemanticError naming the parameter (or set and field) and the declaration's
// line for the first value found that is not of the declared type, for a
// list, tuple, map, set or None where the parameter's declaration (its
// dimensions all indexed) stands for one number or text, or for an object
// that is no value of a model at all (a bare `object()`, a function).
void check_numeric_data(const Value& ast, const Value& data);

// A name as the refusals of data quote it: 'p'.
std::string quoted_name(const Value& name);
// SemanticError `what`, placed at the declaration whose data it refuses (a
// dictionary has no line of its own): "... (in the declaration of 'p' at
// line 3)", `part` naming a part of the data before it.
[[noreturn]] void refuse_data(const Value& decl, const std::string& what, const std::string& part = "");

}  // namespace tarvo
