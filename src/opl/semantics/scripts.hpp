// Execute blocks before the solve that compute model data: run on the data
// known when they stand, writing entries of parameters and filling sets.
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

// An element added to a set or an array of sets by an execute block
// (`S.add(3)`, `nb[i].add(j)`, `Arcs.add(1, 2)`), or removed from it.
void change_set(State& st, const std::string& name, const std::vector<DVal>& indices, const std::string& how,
                std::vector<DVal> args, int line);

// The value of a set or an array of sets declared without one and given
// no data that an execute block fills: empty sets, as OPL starts them.
bool start_set_for_script(State& st, Decl& d);

// The value of a parameter of numbers, strings or booleans declared
// without one and given no data: zeros (or empty strings, false) for every
// entry, as OPL starts it, which an execute block may then compute.
bool start_for_script(State& st, Decl& d);

}  // namespace tarvo::opl::sem
