// The tuple set reader of model/tuple_sets.hpp over Python objects, for the
// `compound_sets` module: the same behaviour as the native one.
#pragma once

#include <pybind11/pytypes.h>

#include "model/tuple_sets.hpp"

namespace tarvo {

pybind11::object py_to_tuple_recursive(pybind11::handle val);
pybind11::object py_get_tuple_set(pybind11::handle set_name, pybind11::handle ast, pybind11::handle data_dict);

}  // namespace tarvo
