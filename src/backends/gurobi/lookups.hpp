// Declarations by name, and whether a name has data (lookups.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Inputs;

// First declaration named `name` whose kind is among `kinds` (any when empty).
const Value* find_declaration(const Inputs& in, const Value& name, const std::vector<std::string_view>& kinds = {});
bool is_data_array(const Inputs& in, const Value& name);

}  // namespace tarvo::gurobi
