// Truth values as 0/1 terms: a boolean expression as a binary expression,
// comparisons reified by an auxiliary variable (logic/boolean_aux.cpp,
// logic/reification.cpp).
#pragma once

#include <string>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// Whether a node is a comparison or a logical expression.
bool is_boolean_expr_node(const Value& node);
std::string new_boolean_aux(ScriptOut& out, Counters& counts, const LoopScope& loops, const std::string& prefix,
                            const std::string& constr_name_prefix);
std::string boolean_expr_to_binary_expr(const EmitParts& g, const Value& node, const Value& iters,
                                        const std::string& constr_name_prefix, int need = 3);
std::string reify_scoped_comparison(const EmitParts& g, const Value& comp_node, const Value& iters, int need = 3);
std::string emit_reify_comparison(const EmitParts& g, const Value& left_node, const Value& right_node,
                                  const std::string& left_expr, const std::string& right_expr, const std::string& op,
                                  const std::string& aux_sym, int need = 3);

}  // namespace tarvo::gurobi
