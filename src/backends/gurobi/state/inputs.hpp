// What the generator reads: the model tree, its own copy of the data, the
// declarations by name, and where its diagnostics go.
#pragma once

#include "common/value.hpp"
#include "model/declarations.hpp"

namespace tarvo::gurobi {

class Log;
struct Generator;

struct Inputs {
  Value ast;
  Value data_dict;  // the generator's own shallow copy of the caller's data
  DeclarationIndex decls;
  const Log* logger = nullptr;
};

Inputs& inputs(Generator& g);
const Inputs& inputs(const Generator& g);

}  // namespace tarvo::gurobi
