// The link rows of a logical operator as gurobipy expressions.
#pragma once

#include <string>
#include <vector>

#include "model/logic_links.hpp"

namespace tarvo::gurobi {

// A link row over the script names of the result and of the operands: an
// inequality as a bound on the result ("a <= l + r", "a >= 1 - l"), an
// equality with its terms on the left ("a + v == 1").
std::string link_row_text(const LinkRow& row, const std::string& result, const std::vector<std::string>& operands);

}  // namespace tarvo::gurobi
