/*
 * Defines four Generator passes that ignore their node argument and hand not_built_yet the
 * underscore-prefixed name of the pass.
 */
#include "backends/gurobi/generator.hpp"
namespace tarvo::gurobi {
void Generator::generate_declarations(const Value&) { not_built_yet("_generate_declarations"); }
void Generator::generate_objective(const Value&) { not_built_yet("_generate_objective"); }
void Generator::generate_constraints(const Value&) { not_built_yet("_generate_constraints"); }
void Generator::collect_variable_bounds(const Value&) { not_built_yet("_collect_variable_bounds"); }
}
