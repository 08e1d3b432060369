// The evaluator's reading of an operand of arithmetic (generator_core.cpp),
// apart from evaluation.hpp for the few files that read only operands.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct LinearForm;

// Truth values read as 0/1.
LinearForm eval_operand(const EvalParts& g, const Value& expr, const Value& env);

}  // namespace tarvo::scipy
