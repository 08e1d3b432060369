// The checked model and data as plain Python maps, lists and tuples: the
// model tree and the data dictionary that the code generators read.
#pragma once

#include <pybind11/pybind11.h>

#include "opl/ast.hpp"

namespace tarvo::opl {

// Consumes the model: its parts are freed as they are written.
pybind11::dict model_tree(Model&& model);
pybind11::dict data_dictionary(const DataFile& data);
pybind11::object data_value(const DVal& v);

}  // namespace tarvo::opl
