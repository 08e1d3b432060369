// Truth columns of comparisons: a 0/1 column z with z = 1 exactly when the
// comparison holds, made once per comparison and environment of a pass.
#pragma once

#include <string>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildContext;

std::string comparison_truth_var(const FormParts& g, const Value& node, const Value& env, BuildContext& ctx);

}  // namespace tarvo::scipy
