// What a generator reads: the model tree and data its caller gave, as native
// values, and the declarations indexed by name.
#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "model/declarations.hpp"

namespace tarvo::scipy {

struct ModelInput {
  // identity map of everything converted from the caller; numbers read as the solvers read them
  FromPython conv = FromPython::for_model();
  pybind11::object ast_py;
  Value ast;
  Value data_dict;         // mirrors the generator's own Python dict
  DeclarationIndex decls;  // of `ast`, indexed again for every build
  std::optional<Value> tuple_types;
};

}  // namespace tarvo::scipy
