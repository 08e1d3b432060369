// Keys as the script's maps hold them: of loop variables, and of cells
// whose indices are all constants.
#pragma once

#include <optional>
#include <string>

#include "common/value.hpp"

namespace tarvo::gurobi {

// The key a name has in the maps of loop variables (iters, the loop-range
// trackers): the name as the script writes it; a name that cannot be
// written keys as it is.
Value script_key(const Value& name);

// The key of a cell whose indices are all constants ("x[1,'a']",
// "s[<1,2>]"), under which row-implied bounds are kept; none otherwise.
std::optional<std::string> constant_cell_key(const Value& node);

}  // namespace tarvo::gurobi
