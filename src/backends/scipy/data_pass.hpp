// The data pass (data_pass.cpp): compares the data of every declared
// parameter, set and range with its declaration, reshapes it into the forms
// the lookups read, records the tuple types and writes the data section of
// the script. It works on these parts of a generator's state only.
#pragma once

#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

struct BuildMode;
struct ModelInput;
struct ScriptState;

struct DataPassParts {
  ModelInput& input;      // the model; its data dictionary (reshaped in place) and tuple types
  ScriptState& script;    // the data section is appended to its lines
  const BuildMode& mode;  // whether data names are checked against the script's own
};

// The pass over `data`: the generator's own data dictionary, or another one
// a caller hands in.
void run_data_pass(const DataPassParts& parts, const Value& data);

// List data over `dims` (one of them a set) as maps keyed by the elements
// each entry belongs to; None when it is not of that shape.
Value element_keyed_data(ModelInput& input, const Value& value, const std::vector<Value>& dims);

}  // namespace tarvo::scipy
