// abs, min, max and piecewise functions of decision variables become
// auxiliary variables bounded by rows where the sense keeps them convex,
// and (abs, piecewise) a disjunction of their cases elsewhere
// (aggregates.cpp).
#pragma once

#include "opl/ast.hpp"

namespace tarvo::opl {

// Rewrites the objective, the constraints and the decision expressions
// they use in place, declaring the auxiliary variables last; refuses
// (SemanticFault) min and max in senses that are not convex, and exact
// encodings over variables without finite declared bounds. Checks on the
// data (the signs of weights, the shapes of piecewise functions) are added
// to the model's asserts; a scalar weight whose value the model or `data`
// gives as a number is read as that number.
void lower_aggregates(Model& m, const DataFile& data);

}  // namespace tarvo::opl
