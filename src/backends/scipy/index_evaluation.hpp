// The evaluator's entries that give no linear form (generator_core.cpp):
// attaching it, index values and loop filters. Expressions and operands are
// in evaluation.hpp.
#pragma once

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// Attaches the evaluator's Python side once per generator.
void ensure_evaluator(const Owner& owner);

// Whether a loop's filter keeps the combination `env` binds. Texts compare
// as texts; whatever the filter cannot decide from the data (a missing
// entry, a decision variable) is an error, never a combination kept.
bool filter_holds(const EvalParts& g, const Value& filter, const Value& env);

Value eval_index_expr(const EvalParts& g, const Value& dim_expr, const Value& env);

}  // namespace tarvo::scipy
