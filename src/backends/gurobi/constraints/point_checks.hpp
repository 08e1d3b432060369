// The model's logic as written, for the check of the solver's point
// (constraints/point_checks.cpp). Gurobi keeps its indicator and general
// constraints, and the big-M rows of switched comparisons, only to its
// tolerances: the check reads each constraint with logic, and an objective
// that reads truths, as the model states them.
#pragma once

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// The checks of the constraints `constraints` (the model's own, before any
// folding) and of the objective `objective` (its expression, or None), as
// lines of the script after the constraints: each appends (model, label,
// formula) to `_tarvo_logic`, the formula over gurobipy expressions
// (_solve_policy_gurobi.py: `_logic_checks` reads it). Nothing is written
// where no constraint holds logic and the objective reads no truth.
void generate_point_checks(const EmitParts& g, const Value& constraints, const Value& objective);
// Under generate_point_checks: the check line of one constraint (or of the
// checks inside a forall) at the loops in force.
void write_point_check(const EmitParts& g, const Value& node, const Value& iters);

}  // namespace tarvo::gurobi
