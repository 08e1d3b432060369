/*
 * Gives three registration functions empty bodies, which add nothing to the class.
 */
#include "backends/gurobi/python/bindings.hpp"
namespace tarvo::gurobi {
void bind_declaration_operations(Core&) {}
void bind_constraint_operations(Core&) {}
void bind_expression_operations(Core&) {}
}
