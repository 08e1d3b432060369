// What the script has declared so far: the variables by name, the names
// bound to map literals, tuple types and tuple sets, and the variable bounds
// the rows give. Those Python sees as optional attributes come into being on
// first use.
#pragma once

#include <optional>

#include "backends/gurobi/name_set.hpp"
#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

struct Columns {
  Value gurobi_var_map = Value::new_map();
  std::optional<NameSet> dict_params;
  std::optional<Value> tuple_types;
  std::optional<NameSet> emitted_tuple_sets;
  std::optional<Value> collected_lbs, collected_ubs;
  // Per variable base name, whether a collected lower / upper bound holds for
  // every element (worked out on first use).
  std::optional<Value> covering_bounds;
};

Columns& columns(Generator& g);
const Columns& columns(const Generator& g);

}  // namespace tarvo::gurobi
