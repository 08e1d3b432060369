// The whole script: the frame, the data section, declarations, bounds,
// objective and constraints, in the order the script runs them.
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

std::string generate_code(Generator& g);
void generate_data_declarations(Generator& g, Value& data);

}  // namespace tarvo::gurobi
