// The build context of one constraint pass: its rows (the build state) and
// the memo maps that live as long as the pass.
#pragma once

#include <memory>

#include "common/host_object.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

struct BuildState;

// The build context: the state and the memo maps of one constraint pass.
struct BuildContext {
  HostObject state_obj;  // the _ConstraintBuildState given
  std::shared_ptr<BuildState> state;
  Value comparison_truth_cache, subtree_var_cache, expr_memo, neg_cache;
};

}  // namespace tarvo::scipy
