// The table of generation methods both services hold as `METHODS`: seven
// (display name, strategy module) pairs in their fixed order.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::services {

// A new list of seven 2-tuples of str.
pybind11::list methods_table();

}  // namespace tarvo::services
