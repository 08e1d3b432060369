// The checked model and data as plain Python maps, lists and tuples: the
// model tree and the data dictionary that the code generators read, or
// the same as native values.
#pragma once

#include <pybind11/pybind11.h>

#include "common/value.hpp"
#include "opl/ast.hpp"

namespace tarvo::opl {

// Consumes the model: its parts are freed as they are written.
pybind11::dict model_tree(Model&& model);
pybind11::dict data_dictionary(const DataFile& data);
pybind11::object data_value(const DVal& v);
// The same tree and dictionary as native values, as the back ends read the
// Python ones (FromPython::for_model()): what a model handle holds.
// With `runs`, each run of rows written out is one node that stands for
// them (model/written_rows.hpp): the caller keeps the model's block of rows.
Value native_model_tree(Model&& model, bool runs = false);
Value native_data_dictionary(const DataFile& data);

}  // namespace tarvo::opl
