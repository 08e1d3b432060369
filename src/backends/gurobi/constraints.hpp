// The objective and the constraints: each top-level constraint, forall
// loops, index conditions, comparisons (constraints.cpp,
// constraints/comparison_forms.cpp), implications
// (constraints/implications.cpp), and the checks of the numbers they
// hand gurobipy (solver_values.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

class PlainRows;

void generate_objective(const EmitParts& g, const Value& objective);
// The rows `written` holds (plain_rows.hpp) are written from the texts read with them.
// `as_written`: the constraints as the model writes them, one for each of
// `constraints` (which may be settled forms of them), named by a fault.
void generate_constraints(const EmitParts& g, const Value& constraints, const PlainRows* written = nullptr,
                          const Value* as_written = nullptr);
void generate_single_constraint(const EmitParts& g, const Value& node, const std::string& prefix, const Value& iters);
void constraint_constraint(const EmitParts& g, const Value& node, const std::string& prefix, const Value& iters);
// A top-level written-out row (plain_rows.hpp) whose sides' texts are
// given, as constraint_constraint writes it.
void written_row(const EmitParts& g, const Value& node, const std::string& prefix, std::string_view left,
                 std::string_view right, std::string_view op);
// A name or indexed name of a boolean decision variable (no parentheses).
bool is_bool_dvar_node(const Inputs& in, const Value& node);
// Whether an expression can take whole-number values only.
bool is_integral_expr(const Inputs& in, const LoopScope& loops, const Value& node, const Value& iters);
bool integral_rec(const Inputs& in, const LoopScope& loops, const Value& node, const Value& iters,
                  const Value& whole_names);
const Value* counted_sum_record(const EmitParts& g, const Value& sum_node, const Value& iters);
// Whether a later iterator's range names an earlier iterator of the list.
bool ranges_depend_on_earlier_iterators(const Value& iterators);
// SemanticErrors for numbers gurobipy cannot take as meant (solver_values.cpp).
void check_constraint_values(const EmitParts& g, const Value& left, const std::string& op, const Value& right,
                             const Value& iters);
void check_objective_values(const Inputs& in, const Value& expression, std::optional<int64_t> line);
// The value of a factor whose scalar variables the bounds fix (their
// declared bounds and the top-level rows `x op number` narrowing them meet
// at one point), as the SciPy back end reads such a factor; none otherwise.
std::optional<double> fixed_factor(const EmitParts& g, const Value& factor, const Value& iters);
// The factor `text` (a cell of a variable family, as written) read from a
// table of the values the bounds fix every cell of the family at, written
// before the statement; none where the family has a cell not fixed.
std::optional<std::string> fixed_cells_text(const EmitParts& g, const Value& factor, const std::string& text);
// The SemanticError for a product (or quotient) the model cannot hold as a
// linear term, in the SciPy back end's words, at the objective or
// constraint being written (`what`: "variable * variable", "division by variable").
[[noreturn]] void refuse_nonlinear_term(const EmitParts& g, const std::string& what);
void constraint_forall_constraint(const EmitParts& g, const Value& node, const std::string& prefix, const Value& iters);
void emit_forall_inner_constraints(const EmitParts& g, const Value& node, const std::string& prefix,
                                   const std::vector<std::string>& loop_vars, const Value& new_iters);
std::string emit_index_condition(const EmitParts& g, const Value& node, const Value& iters);
std::pair<std::vector<std::string>, std::vector<std::string>> extract_forall_loops(const EmitParts& g,
                                                                                   const Value& iterators,
                                                                                   const Value& iters);
std::string forall_range_expr(const EmitParts& g, const Value& rng, const Value& iters);
// The header text; for several variables the import line is written first.
std::string construct_loop_header(ScriptOut& out, const std::vector<std::string>& loop_vars,
                                  const std::vector<std::string>& ranges);
void constraint_implication_constraint(const EmitParts& g, const Value& node, const std::string& prefix,
                                       const Value& iters);

}  // namespace tarvo::gurobi
