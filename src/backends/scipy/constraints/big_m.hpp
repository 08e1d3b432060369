// Intervals of columns and linear expressions, the big-M values of switched
// comparisons, and strict comparisons made non-strict.
#pragma once

#include <string>
#include <utility>

#include "common/value.hpp"
#include "model/interval.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// The bounds of a name: its column's own, else the collected bounds of the
// name (or of the name it is an indexed spelling of).
std::pair<Value, Value> infer_var_bounds(const ColumnModel& columns, const Value& vname);
// Intervals of a variable node and of a linear expression; unbounded where unknown.
Interval var_bounds_safe(const ModelInput& input, const Value& node);
Interval linear_bounds_safe(const EvalParts& g, const Value& node);
// Interval of one column from its own bounds and the collected bounds.
Interval column_interval(const ColumnModel& columns, const std::string& name);
double big_m_for_comparison(const EvalParts& g, const Value& comp, const Value& env);
// A strict comparison as a non-strict one: the right-hand side moves by
// BOOL_EPS, or to the next whole number when the left side is integral.
std::pair<std::string, double> strict_adjusted_rhs(const std::string& op, double rhs, bool integral = false);

}  // namespace tarvo::scipy
