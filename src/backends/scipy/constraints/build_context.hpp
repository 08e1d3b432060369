// The build context of one constraint pass: its rows (the build state) and
// the memo maps that live as long as the pass.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "common/value.hpp"

namespace tarvo::scipy {

struct BuildState;

// The build context: the state and the memo maps of one constraint pass.
struct BuildContext {
  pybind11::object state_obj;  // the _ConstraintBuildState given
  std::shared_ptr<BuildState> state;
  Value comparison_truth_cache, subtree_var_cache, expr_memo, neg_cache;
};

}  // namespace tarvo::scipy
