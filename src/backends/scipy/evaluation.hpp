// The generator's way into the expression evaluator (generator_core.cpp):
// expressions, filters, index values and operands under an environment.
#pragma once

#include "common/value.hpp"

namespace tarvo::scipy {

struct LinearForm;

class Generator;

// Attaches the evaluator's Python side once per generator.
void ensure_evaluator(Generator& g);

LinearForm eval_expr(Generator& g, const Value& expr, const Value& env);

// Whether a loop's filter keeps the combination `env` binds. Texts compare
// as texts; whatever the filter cannot decide from the data (a missing
// entry, a decision variable) is an error, never a combination kept.
bool filter_holds(Generator& g, const Value& filter, const Value& env);

Value eval_index_expr(Generator& g, const Value& dim_expr, const Value& env);

// The evaluator's reading of an operand of arithmetic (truth values as 0/1).
LinearForm eval_operand(Generator& g, const Value& expr, const Value& env);


}  // namespace tarvo::scipy
