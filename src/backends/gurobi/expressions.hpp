// The expression pass: an expression of the model as the text of a gurobipy
// expression (expressions.cpp, indexed_names.cpp, sums.cpp,
// expr/logic_operators.cpp); the iterable texts of loops (sums.cpp).
#pragma once

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

std::string traverse_expression(const EmitParts& g, const Value& node, const Value& iters, bool symbolic = false);
std::string expr_number(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_name(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_binop(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_indexed_name(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_uminus(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_parenthesized_expression(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_string_literal(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_boolean_literal(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_sum(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
// The loops of a sum node as a comprehension's clauses (" for i in R if
// cond"), given to `body` with the loop variables in force inside them
// (their ranges tracked meanwhile), for code that writes its own
// comprehension over the same terms.
void with_sum_loops(const EmitParts& g, const Value& node, const Value& iters,
                    const std::function<void(const Value& inner_iters, const std::string& clauses)>& body);
std::string expr_field_access(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
// The tuple type of the elements of the set a loop variable runs over
// (None when that cannot be told).
Value loop_tuple_type(const Inputs& in, const LoopScope& loops, const Value& var);
std::string expr_minmax(const EmitParts& g, const Value& node, const Value& iters, bool symbolic, bool minimum);
std::string expr_funcall(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
// One index of an indexed name, and the text of a tuple of elements.
std::string index_text(const EmitParts& g, const Value& dim, const Value& iters, bool symbolic);
std::string tuple_text(const EmitParts& g, const std::vector<Value>& elements, const Value& iters, bool symbolic);
// What a list position of the declared dimension subtracts from the index.
std::string list_start_text(const EmitParts& g, const Value* dim_decl);
// The iterable text of one iterator's range (forall loops and sums).
std::string iterable_text(const EmitParts& g, const Value& rng, const Value& iters, const char* where);
std::string expr_conditional(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::string expr_not(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
std::optional<std::string> logical_term(const EmitParts& g, const Value& node, const Value& iters);
std::string expr_and_or(const EmitParts& g, const Value& node, const Value& iters, bool symbolic, bool conjunction);
std::string expr_implies(const EmitParts& g, const Value& node, const Value& iters, bool symbolic);
// A ValueError when an operand that Python would evaluate as a truth value
// or a number depends on a decision variable.
void refuse_decision_operand(const Inputs& in, const Value& operand, const char* what);

}  // namespace tarvo::gurobi
