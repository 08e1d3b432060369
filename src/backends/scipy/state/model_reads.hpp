// What most passes read of the model input, without its definition
// (state/model_input.hpp, which holds the converter and the caller's tree).
#pragma once

#include <optional>

#include "common/value.hpp"

namespace tarvo {
class DeclarationIndex;
class FromPython;
}  // namespace tarvo

namespace tarvo::scipy {

class Generator;
struct ModelInput;

ModelInput& model_input(Generator& g);
const ModelInput& model_input(const Generator& g);

// The model tree as a native value.
const Value& model_ast(const ModelInput& in);
// The data (mirrors the generator's own Python dict).
Value& model_data(ModelInput& in);
const Value& model_data(const ModelInput& in);
// The declarations of the tree, indexed by name.
const DeclarationIndex& model_decls(const ModelInput& in);
const std::optional<Value>& model_tuple_types(const ModelInput& in);
// The converter that shares the nodes the generator knows.
FromPython& model_conv(ModelInput& in);

// The same through the generator, for the Python face.
const Value& model_ast(const Generator& g);
Value& model_data(Generator& g);
const DeclarationIndex& model_decls(const Generator& g);
FromPython& model_conv(Generator& g);

}  // namespace tarvo::scipy
