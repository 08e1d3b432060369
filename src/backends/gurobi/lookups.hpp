// Declarations by name and what they tell of a name (lookups.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

// First declaration named `name` whose kind is among `kinds` (any when empty).
const Value* find_declaration(const Generator& g, const Value& name, const std::vector<std::string_view>& kinds = {});
bool is_data_array(const Generator& g, const Value& name);
bool expr_depends_on_decision_var(const Generator& g, const Value& node);
std::string emit_range_from_declaration(Generator& g, const Value& name, const Value& iters, bool symbolic);
std::optional<std::string> emit_set_name_if_declared(const Generator& g, const Value& name);

}  // namespace tarvo::gurobi
