// What the generator reads: the model tree, its own copy of the data, the
// declarations by name, and where its diagnostics go.
#pragma once

#include <unordered_map>
#include <utility>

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
  // The answers of expr_depends_on_decision_var by node, for one run (the
  // node kept, so that its address is not reused): the emitters ask again at
  // every level of a chain of operators, and a walk per level would grow with
  // the square of the depth.
  mutable std::unordered_map<const void*, std::pair<Value, bool>> decision_var_answers;
};

Inputs& inputs(Generator& g);
const Inputs& inputs(const Generator& g);

}  // namespace tarvo::gurobi
