// A parsed model handed from the compiler to a back end without a Python
// tree in between: the model tree and data dictionary as native values. The
// handle that carries it between modules is in python/native_model.hpp.
#pragma once

#include <memory>

#include "common/value.hpp"
#include "common/written_rows.hpp"

namespace tarvo {

struct NativeModel {
  Value tree;  // as OPLCompiler().parse gives it, read as FromPython::for_model() reads it
  Value data;  // the data dictionary, read likewise
  // The rows written out that the tree's runs of them stand for
  // (model/written_rows.hpp), when it has such runs.
  std::shared_ptr<const RowBlock> rows;
};

}  // namespace tarvo
