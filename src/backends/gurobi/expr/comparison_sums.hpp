// Sums of comparisons: the list of 0/1 terms built once in a block of its
// own and reused where the same sum comes again (expr/comparison_sums.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// Sums of comparisons: reuse of an earlier list by node identity, and the
// block that builds the list (called by _expr_sum under its tracker).
std::optional<std::string> reuse_comparison_sum(const EmitParts& g, const Value& node, const Value& iters);
std::string comparison_sum(const EmitParts& g, const Value& node, const Value& iters,
                           const std::vector<std::string>& vars, const std::vector<std::string>& ranges,
                           const Value& new_iters, const Value* filter, const Value& comparison);
std::string comparison_sum_key(const EmitParts& g, const Value& node, const Value& iters,
                               const std::vector<std::string>& vars, const std::vector<std::string>& ranges,
                               const std::vector<std::string>& scope_ranges);

// The key under which the records of sums of comparisons find a node: the
// id() of the Python object it came from (else the native node's address).
Value node_identity_key(const Value& node);

}  // namespace tarvo::gurobi
