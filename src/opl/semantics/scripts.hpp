// Execute blocks before the solve that compute model data: run on the data
// known when they stand, writing entries of parameters.
#pragma once

#include <string>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// Runs one execute block on the data known now; a fault names the block
// when it reads what has no value yet.
void run_script(State& st, const ParsedScript& sc);

// An entry of parameter data set by an execute block.
void assign(State& st, const std::string& name, const std::vector<DVal>& indices, DVal value, int line);

// The value of a parameter of numbers, strings or booleans declared
// without one and given no data: zeros (or empty strings, false) for every
// entry, as OPL starts it, which an execute block may then compute.
bool start_for_script(State& st, Decl& d);

}  // namespace tarvo::opl::sem
