// The constraint pass of the SciPy back end and its dispatcher: every
// constraint of the model to rows, bounds or the forms that write them
// (constraint_pass.cpp, dispatcher.cpp, tightening.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/interval.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

class ColumnIndex;
class ColumnBounds;
struct BuildContext;
struct BuildState;

constexpr double kDominantCoefficient = switched::kDominantCoefficient;

void build_constraints(const BuildParts& g);

// constraints/constraint_pass.cpp
void finalize_constraint_state(const BuildParts& g, BuildState& state);
// Gives the waiting script lines their own triplets where they read the
// build's rows, before those rows may change.
void detach_deferred_rows(ScriptState& script, const RowModel& rows);

// A build context over `state` with the generator's long-lived memo maps
// and fresh per-pass ones.
BuildContext pass_context(MemoTables& memo, const std::shared_ptr<BuildState>& state);

void handle_constraint(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);

// Bound tightening from simple constraints (tightening.cpp): narrows the
// pairs of `bnds` (positions as in `columns`) in place.
void tighten_bounds(const FormParts& g, ColumnBounds& bnds, const ColumnIndex& columns, const Value& constraints);

// Rows of the pass are numbered by the counters of the one build state
// (ctx.state), whichever way they arrive: the general row, the direct rows of
// the forms, and the rows a truth-column request appends.
//
// A row given as (column, value) contributions in the order a dense row
// would receive them: ascending by column, contributions to one column
// summed from 0.0 in their order. Rows go to push_sparse_row, which keeps
// the entries of magnitude above 1e-12 and the right-hand side as given
// (an int stays an int).
std::vector<std::pair<int64_t, double>> row_from_terms(std::vector<std::pair<int64_t, double>> terms);

// Whether a side of a constraint names a parameter that has no data.
bool is_unbound_param_node(const ModelInput& input, const Value& node);
// The same for the parameter of that name.
bool is_unbound_param(const ModelInput& input, const Value& name);

// A constraint node with its truth constants folded: nothing when none
// folds, None when they decide it (rows written), else the folded copy.
std::optional<Value> fold_constraint_constants(const ModelInput& input, const ScriptNotes& notes, BuildContext& ctx,
                                               const Value& constr);

// `a && b && ... == true` dispatched as its parts (constant parts folded);
// false when the constraint is no such conjunction.
bool split_conjunction(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);

// Unrolls a forall under the enclosing environment and dispatches its body
// once per combination that passes the filter.
void unroll_forall(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env);

// The general linear row of a comparison: one equality or less-or-equal row.
void general_linear_row(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& left,
                        const Value& right, const Value& env);

// A less-or-equal row `row <= rhs` whose largest coefficient (from
// kDominantCoefficient up) is on an integer column that alone decides it over
// the bounds of the others: rewritten in place as that column's bound, so
// that no solver's reading of a huge coefficient decides it. False (row
// untouched) otherwise.
bool tighten_dominant_integer(const ColumnModel& columns, std::vector<std::pair<int64_t, double>>& row, double& rhs,
                              bool strict = false);
// The row multiplied into the units of its strict gap (switched::gap_scale).
void in_gap_units(const ColumnModel& columns, std::vector<std::pair<int64_t, double>>& row, double& rhs);

// Whether the columns' bounds rule out the strict row `row op rhs` ("<" or
// ">"), decided exactly (q > 1e6 over q up to 1e6).
bool strict_row_ruled_out(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& row,
                          const std::string& op, double rhs);

// Variable-versus-number constraints recorded as collected bounds.
void collect_simple_bound(const FormParts& g, const Value& constr, const Value& env);

// The truth of a comparison between two texts of the data under `env`, or
// none when a side is not a text (dispatcher.cpp).
std::optional<bool> text_comparison(const EvalParts& g, const Value& comparison, const Value& env);

// Whether an expression holds no truth anywhere (no comparison, logic or
// boolean literal): reading its linear form then makes no truth column
// (dispatcher.cpp).
bool plain_arithmetic(const Value& node);

// The bounds the model's top-level linear rows imply, worked out before the
// first constraint is dispatched, and a column's interval with them where
// `implied` (implied_bounds.cpp): what decides comparisons by their sides'
// bounds, except the comparisons those rows come from (implies_bounds).
void collect_implied_bounds(const FormParts& g);
bool implies_bounds(const ColumnModel& columns, const Value& comparison);
// The value of a boolean variable standing as a truth that those bounds fix
// (none where they leave it open, or its own constraint gave them).
std::optional<bool> decided_name(const FormParts& g, const Value& name, const Value& env);
Interval decision_interval(const ColumnModel& columns, int64_t col, bool implied);

// The truth of a comparison that the intervals of its sides decide under
// `env` (switched::decided_by_interval), or none (dispatcher.cpp).
// `narrowed` puts one column's interval in place of its bounds (the region an
// antecedent leaves it).
using Narrowed = std::pair<int64_t, Interval>;
std::optional<bool> decided_by_bounds(const EvalParts& g, const Value& comparison, const Value& env,
                                      const Narrowed* narrowed = nullptr);

// The constraint with the branches of its disjunctions that imply another
// branch left out (model/implication_regions.hpp; `anywhere`: a truth of
// the objective), each branch's one column read over the region it leaves
// it under `env` (dispatcher.cpp).
Value without_implied_branches(const EvalParts& g, const Value& truth, const Value& env, bool anywhere = false);

}  // namespace tarvo::scipy
