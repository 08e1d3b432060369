// What a generator reads: the model tree and data its caller gave, as native
// values, and the declarations indexed by name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/host_object.hpp"
#include "common/value.hpp"
#include "common/written_rows.hpp"
#include "model/declarations.hpp"

namespace tarvo {
class FromPython;
}

namespace tarvo::scipy {

class Generator;

struct ModelInput {
  // identity map of everything converted from the caller; numbers read as the solvers read them
  std::shared_ptr<FromPython> conv;  // made by the constructor (python/ side's type)
  HostObject ast_py;
  Value ast;
  Value data_dict;         // mirrors the generator's own Python dict
  // The rows written out that runs of them in `ast` stand for
  // (model/written_rows.hpp): a parsed model's handle brings them.
  std::shared_ptr<const RowBlock> rows;
  DeclarationIndex decls;  // of `ast`, indexed again for every build
  std::optional<Value> tuple_types;
  // A generator may build more than once: every build after the first starts
  // again from the state the constructor left.
  bool built_before_ = false;
  std::vector<std::pair<Value, Value>> ctor_data_;  // data_dict as the constructor left it
  // Set once the generator gave its model up after a build (give_up_model):
  // the objective's sense, which the problem still reads; no build follows.
  std::optional<std::string> sense_given_up;
  // Set when the data as the constructor left it were let go before the one
  // build the generator makes (forget_constructor_data).
  bool one_build_only = false;
};

ModelInput& model_input(Generator& g);
const ModelInput& model_input(const Generator& g);

}  // namespace tarvo::scipy
