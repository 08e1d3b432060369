// Which errors the forgiving parts of a build absorb (eval/evaluator.cpp):
// sum terms, sum filters and lookups that try the next source pass over an
// ordinary error, never over an interruption or an exit request.
#pragma once

#include <exception>

#include "common/builtins.hpp"
#include "common/literal_eval.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

// A SemanticError that the forgiving parts of the evaluation (sum terms, sum
// filters, lookups that try the next source) do not absorb: a name nothing
// declares, an index that must be an integer and is not.
struct HardSemanticError : SemanticError {
  using SemanticError::SemanticError;
};

// The depth check around native recursion over expressions.
using RecursionGuard = DepthGuard;
// Whether a native exception in flight counts as a SemanticError that may be
// absorbed (a native one that is not hard, or the Python SemanticError).
bool is_soft_semantic_error(std::exception_ptr e);
// Whether a native exception in flight is an ordinary error (not an
// interruption or exit request); hard semantic errors count when `hard_too`.
bool is_ordinary_error(std::exception_ptr e, bool hard_too = true);

}  // namespace tarvo::scipy
