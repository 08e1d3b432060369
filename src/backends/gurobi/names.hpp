// Names of rows and variables as the script writes them (names.cpp).
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct CallContext;

// The name expression of a row: the active label, else `base_prefix`, with
// the loop variables in force.
std::string format_name_expr(const CallContext& ctx, const std::string& base_prefix, const std::string& suffix = "");
std::string compute_label_expr(const Value& label_template);
std::string gurobi_comparison_expr(const std::string& left, const std::string& op, const std::string& right);

}  // namespace tarvo::gurobi
