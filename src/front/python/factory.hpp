// The SciPy back end by mode: "csc" is the only one, its generator the
// SciPyCSCCodeGenerator that the front module holds.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::front {

// `front`.SciPyCSCCodeGenerator(ast, data_dict) for the mode "csc", read
// from the module at the call; ValueError "Unknown mode: <mode>" for any
// other mode, before `ast` is looked at.
pybind11::object generator_for_mode(pybind11::handle front, pybind11::handle ast, pybind11::handle data_dict,
                                    pybind11::handle mode);

}  // namespace tarvo::front
