// Counters of the auxiliary names the script makes, and the records of the
// sums of comparisons written so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

struct Counters {
  std::optional<int64_t> bool_aux_counter, comparison_expr_counter, sum_cmp_counter;
  std::optional<Value> comparison_sum_meta, comparison_sum_key_map;
  // Lists of sums of comparisons built inside written loops, rebuilt in every
  // pass: never reused elsewhere.
  std::unordered_set<std::string> pass_local_lists;
};

Counters& counters(Generator& g);
const Counters& counters(const Generator& g);

}  // namespace tarvo::gurobi
