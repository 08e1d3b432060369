// abs, min and max of decision variables, where the sense keeps them convex,
// become auxiliary variables bounded by rows (aggregates.cpp).
#pragma once

#include "opl/ast.hpp"

namespace tarvo::opl {

// Rewrites the objective, the constraints and the scalar decision
// expressions in place, declaring the auxiliary variables last; refuses
// (SemanticFault) the senses that are not convex.
void lower_aggregates(Model& m);

}  // namespace tarvo::opl
