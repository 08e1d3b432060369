// Rows that a 0/1 term switches on and off, with big-M from finite bounds
// only (logic/switched_rows.cpp).
#pragma once

#include <functional>
#include <string>

#include "common/value.hpp"
#include "model/big_m.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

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
void switched_comparison_rows(const EmitParts& g, const Value& left, const Value& right, const std::string& L,
                              const std::string& R, const std::string& op, const std::string& a, int need,
                              const RowSink& row, const std::function<std::string()>& side_binary);
// Refuses `left op right` as switched_comparison_rows would, where rows
// switched by a 0/1 term in the directions `need` asks have no sound big-M.
// An indicator constraint needs none, but the SciPy back end has none to
// write: the back ends take the same models.
void require_switchable(const EmitParts& g, const Value& left, const Value& right, const std::string& op, int need);
// The thresholds of `left op right` (model/big_m.hpp): over whole numbers
// the values the difference takes next to 0, else the gap of its scale;
// `gap` is the least distance from a threshold to a value it cuts off. A
// comparison switched by big-M counts its own constant in its scale; a row
// that must simply hold, or one an indicator switches (`switched` false),
// keeps the least gap the solvers resolve.
struct ComparisonThresholds {
  switched::Thresholds at;
  double gap = 0.0;
  // Whether the thresholds are 0 and the gap either side of it (the
  // difference is not read as whole numbers on a grid).
  bool continuous = false;
};
ComparisonThresholds comparison_thresholds(const BoundParts& g, const Value& left, const Value& right,
                                           bool switched = true);

}  // namespace tarvo::gurobi
