// Expression nodes printed as Python source text, for comment lines and
// messages (expression_text.cpp). Field access by position reads the tuple
// types the data pass recorded.
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo::scipy {

struct ModelInput;

// The strict printer: every child a node, required fields, loop variables
// renamed through `env` (a map or None). A text, or None for a name node whose
// value is None.
Value emit_python_expr_value(const ModelInput& in, const Value& expr, const Value& env);
// The same as text ("None" for None).
std::string emit_python_expr(const ModelInput& in, const Value& expr, const Value& env);
// The tolerant printer: children that are not nodes printed as text, missing
// fields printed as None.
std::string traverse_expression(const ModelInput& in, const Value& expr);
std::string emit_symbolic_expr(const ModelInput& in, const Value& expr);

}  // namespace tarvo::scipy
