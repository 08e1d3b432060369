// Declared ranges and sets as loops iterate them (sums.cpp).
#pragma once

#include <optional>
#include <string>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// The text of a range declared inline, and the bare name of a declared set
// (none when `name` names no set).
std::string emit_range_from_declaration(const EmitParts& g, const Value& name, const Value& iters, bool symbolic);
std::optional<std::string> emit_set_name_if_declared(const Inputs& in, const Value& name);

}  // namespace tarvo::gurobi
