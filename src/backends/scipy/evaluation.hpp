// The generator's way into the expression evaluator (generator_core.cpp):
// expressions under an environment. Operands are in operand_evaluation.hpp,
// index values and filters in index_evaluation.hpp.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct LinearForm;

LinearForm eval_expr(const EvalParts& g, const Value& expr, const Value& env);

}  // namespace tarvo::scipy
