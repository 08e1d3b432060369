// Diagnostics through the module's Python logger (bind/module_logger.hpp).
// Whether debug lines are wanted is asked once per call from Python; messages
// are only formatted then.
#pragma once

#include "bind/module_logger.hpp"
#include "backends/scipy/python/module_name.hpp"

namespace tarvo::scipy {

using ModuleLog = bind::ModuleLog<kSparseEmit>;

}  // namespace tarvo::scipy
