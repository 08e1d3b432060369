// The loops around the point of emission.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

struct LoopScope {
  // Every loop variable in force with its range text: the loops written as
  // `for` lines and the generator clauses of a gp.quicksum.
  std::optional<Value> active_iterator_ranges;
  std::optional<int64_t> materialized_loop_depth;
  // Loop variables of the loops written as `for` lines around the point of
  // emission (foralls, the loops of auxiliary blocks), with their range texts;
  // the other entries of the loop-range tracker are generator clauses of a
  // gp.quicksum, where the script can hold no statement.
  Value written_loop_vars = Value::new_map();
  // Every range a loop of each name runs over in the model (worked out once).
  std::optional<std::vector<std::pair<std::string, Value>>> loop_ranges;
};

LoopScope& loop_scope(Generator& g);
const LoopScope& loop_scope(const Generator& g);

}  // namespace tarvo::gurobi
