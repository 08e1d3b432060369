// The generator's way into the expression evaluator (generator_core.cpp):
// expressions and operands under an environment. Index values and filters
// are in index_evaluation.hpp.
#pragma once

#include "common/value.hpp"

namespace tarvo::scipy {

struct LinearForm;

class Generator;

LinearForm eval_expr(Generator& g, const Value& expr, const Value& env);

// The evaluator's reading of an operand of arithmetic (truth values as 0/1).
LinearForm eval_operand(Generator& g, const Value& expr, const Value& env);

}  // namespace tarvo::scipy
