// The data section of the gurobipy script: every declared set, tuple set,
// typed set, tuple array and indexed parameter written as a Python literal,
// after the list data is checked against its declared ranges and sets, with
// parameter data reshaped into maps keyed by index tuples.
//
// The generator hands the section what it reads and writes, so the section
// depends on nothing else of the generator: the model tree, the generator's
// own data dictionary (rewritten in place: lists of tuple sets become
// {"elements": list}, flat key/value lists become maps), the names it binds
// to map literals and the tuple types it reads, the line sink and the log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"

namespace tarvo::gurobi {

class Log;
struct NameSet;

struct DataSection {
  const Value& ast;                          // the model tree (a map)
  Value& data_dict;                          // the data map the section works on, in place
  std::optional<NameSet>& dict_params;       // set to an empty set, then filled
  std::optional<Value>& tuple_types;         // map: tuple type name -> list of field records
  std::function<void(const std::string&)> add_line;  // the generator's line sink
  const Log& log;                            // debug and info records
};

// Writes the whole data section. Errors pass out unchanged, as the native
// exceptions of common/value.hpp that the binding kit translates:
// SemanticError (with its line where the model gives one), KeyError, the
// TypeError and ValueError of Python's own operations, and DataFault (a
// SemanticError to Python) for range bounds.
void generate_data_declarations(DataSection& section);

}  // namespace tarvo::gurobi
