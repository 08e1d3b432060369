// The logic of the model as written, kept beside its rows so that a solver's
// point can be checked against it: big-M rows, gaps and truth columns are an
// encoding, and a point that holds in them to the solver's tolerances may
// still break a comparison or a disjunction of the model itself.
//
// A check is [label, formula] with the formula a nested list:
//   ["cmp", op, columns, coefficients, constant, truths]
//       sum coefficients * x[columns] + constant + sum c * t  op  0, with
//       truths a list of [c, formula] (a truth read as 0 or 1)
//   ["and", f, g], ["or", f, g], ["imp", f, g], ["is", f, g], ["not", f],
//   ["bool", b]
// Columns are those of the declared variables only. A constraint whose parts
// the check cannot read (aggregates of variables, decision expressions,
// counts) gets no check; its rows are still checked.
#pragma once

#include <optional>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// Records the check of one constraint (under the loop values `env`) where it
// has logic: a truth-valued part, a strict comparison, `!=`, an implication.
void record_point_check(const FormParts& g, const Value& constraint, const Value& env);

// The objective as a ["cmp", ...] formula's numeric part (op "") where it
// holds truths; none otherwise.
std::optional<Value> objective_point_check(const FormParts& g, const Value& expression);

}  // namespace tarvo::scipy
