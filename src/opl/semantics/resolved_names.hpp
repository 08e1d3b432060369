// What each name of the checked model stands for, written on its node
// (Expr::name_ref), so that the tree says it and the back ends read it.
#pragma once

#include "opl/ast.hpp"

namespace tarvo::opl::sem {

// Marks every Name and Indexed node the model tree is written from: the
// objective, the constraints and the expressions of the declarations. Runs
// last, once every rewrite of the checks is done.
void mark_resolved_names(Model& model);

}  // namespace tarvo::opl::sem
