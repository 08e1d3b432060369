// Rows that a 0/1 term switches on and off, with big-M from finite bounds
// only (logic/switched_rows.cpp).
#pragma once

#include <functional>
#include <string>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

// A comparison refused for want of a sound big-M: never taken for a form
// that does not apply.
struct SwitchRefusal : SemanticError {
  using SemanticError::SemanticError;
};

// Rows that switch `left op right` by the 0/1 term `a` in the directions
// `need` asks for (kNeedTrue: a = 1 makes it hold; kNeedFalse: a = 0 makes
// it fail). `row` writes one row (its body and a tag); `side_binary` makes
// the 0/1 variable that picks the branch of a disjunction and returns its name.
using RowSink = std::function<void(const std::string& body, const std::string& tag)>;
void switched_comparison_rows(Generator& g, const Value& left, const Value& right, const std::string& L,
                              const std::string& R, const std::string& op, const std::string& a, int need,
                              const RowSink& row, const std::function<std::string()>& side_binary);
// The strict gap of `left op right`: 1 over whole numbers, else from its scale.
double comparison_gap(Generator& g, const Value& left, const Value& right);

}  // namespace tarvo::gurobi
