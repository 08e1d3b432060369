// The declarations pass: a line or a block for each declaration of the model
// (declarations.cpp, declared_data.cpp), and the variable bounds the rows
// give, collected before any row is written (bounds.cpp).
#pragma once

#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

void generate_declarations(const EmitParts& g, const Value& declarations);
void decl_dispatch(const EmitParts& g, const Value& decl);
void decl_tuple_type(Columns& cols, const Value& decl);
inline void decl_set_of_tuples(const Value&) {}
void decl_dvar(ScriptOut& out, Columns& cols, const Value& decl);
void decl_dvar_indexed(const EmitParts& g, const Value& decl);
// The bound arguments of addVars over the index texts `pieces`.
std::string decl_dvar_bound_args(const EmitParts& g, const Value& decl, const std::vector<std::string>& pieces);
void decl_range_declaration_inline(const EmitParts& g, const Value& decl);
void decl_range_declaration_external(const Value& decl);
void decl_set_declaration(ScriptOut& out, const Inputs& in, const Value& decl);
void decl_typed_set(ScriptOut& out, const Inputs& in, const Value& decl);
void decl_parameter_inline(ScriptOut& out, const Value& decl);
void decl_parameter_inline_indexed(ScriptOut& out, const Inputs& in, const Value& decl);
void decl_parameter_external(ScriptOut& out, const Inputs& in, const Value& decl);
void decl_parameter_external_explicit(ScriptOut& out, const Inputs& in, const Value& decl);
// The elements of a typed set as its declaration line writes them.
Value typed_set_elements(const Inputs& in, const Value& decl);
// Lower and upper bounds that single-variable rows give (bounds.cpp).
void collect_variable_bounds(Columns& cols, const Inputs& in, const Value& constraints);

}  // namespace tarvo::gurobi
