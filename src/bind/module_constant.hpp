// A module's own attributes read from native code by the module's name
// (import(module).name), at each use: a caller who rebinds one, say
// `tarvo.sparse_emit.BIG_M_DEFAULT = 1e4`, is heard by the next build. Each
// module writes its name once, as a constant in its python/ folder
// (backends/scipy/python/module_name.hpp), and passes that.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// The attribute `name` of the module `module` (a class, a constant, ...).
pybind11::object module_constant(const char* module, const char* name);

// The attribute as a float, converted as float() converts a number.
double module_float(const char* module, const char* name);

}  // namespace tarvo::bind
