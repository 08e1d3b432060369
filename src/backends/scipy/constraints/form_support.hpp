// What the constraint forms share: the affine difference of two sides, its
// thresholds and big-M values, switched rows, truth columns of boolean trees
// and column helpers (form_support.cpp, switched_rows.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildState;

struct BuildContext;

// The column part s of `left - right` (ascending entries) and its constant:
// the comparison `left op right` reads `s op -constant`.
struct Affine {
  std::vector<std::pair<int64_t, double>> entries;
  double constant = 0.0;
  // Spacing of the values s can take: 1/q for the smallest q of 1, 10, ...,
  // 10^4 that makes every coefficient a multiple of 1/q, over integer
  // columns (1 for whole coefficients); 0 when s is not on such a grid.
  double step = 0.0;
  std::optional<double> lo, hi;  // interval of s over the column bounds
};
// Thresholds of `s op r` on the column part: at most / at least r, and the
// first values above / below r: one step of the grid apart, or BOOL_EPS
// apart for values off any grid.
struct Thresholds {
  double at_most, at_least, above, below;
};

Affine affine_difference(const EvalParts& g, const Value& left, const Value& right, const Value& env);

// `big_m` is the big-M of the rows the thresholds go into (0 for none).
Thresholds thresholds_of(MemoTables& memo, double r, double step, double big_m = 0.0);

// The least gap that keeps a strict comparison strict in rows with big-M
// `big_m`, whatever the solver's tolerances let pass.
double strict_gap(MemoTables& memo, double big_m);

// A big-M of `m` (bounds plus a margin of 1) widened by the strict gap where
// the gap is the larger: the switched-off row must let the gap pass too.
double cover_gap(MemoTables& memo, double m);

// The grid step (as in Affine::step) of a sum over the entries.
double grid_step(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& entries);

// The bound of a strict row `entries < rhs` or `entries > rhs` (`op`) that
// must hold, written as a non-strict one: one unit past rhs over integer
// columns with whole coefficients, the next value of their grid over
// integer columns with coefficients on a decimal grid (0.5*n > 1e12 is
// 0.5*n >= 1e12 + 0.5), else BOOL_EPS in the units of the least continuous
// coefficient (switched::gap_unit) or what doubles still resolve at rhs.
double strict_row_rhs(const ColumnModel& columns, MemoTables& memo, const std::string& op, double rhs,
                      const std::vector<std::pair<int64_t, double>>& entries);

// BOOL_EPS and BIG_M_DEFAULT as the module holds them, read once per
// top-level dispatch (the forms ask for them once per term).
double form_constant(MemoTables& memo, const char* name);

// Rows that make the 0/1 column `z` equal to the truth of `a op 0` (op one
// of <=, <, >=, >, ==, !=); `side` gives the extra 0/1 column that "==" and
// "!=" need to tell the two sides of a difference apart.
void reify_comparison_into(const EvalParts& g, BuildState& st, const Affine& a, const std::string& op, int64_t z,
                           const std::function<int64_t()>& side);

// Reserves a switched row (see SwitchedRow) of `s <= r` (`s < r` when
// `strict`), on while every literal holds; `defines`/`forward` tag the
// truth column it ties to the comparison. The comparison being switched
// (for messages) is `switched_comparison`.
void switch_row(const EvalParts& g, BuildState& st, std::vector<std::pair<int64_t, double>> s, double r, bool strict,
                double step, std::vector<std::pair<int64_t, bool>> literals, int64_t defines = -1, bool forward = true);

// At the end of a pass: the directions of truth columns their uses never
// need are left out, the columns' intervals are worked out from the rows,
// and the switched rows are written with the least big-M those allow (or
// refused where none is finite or M is too large for the gap).
void settle_switched_rows(const ModelInput& in, ColumnModel& cols, RowModel& rows, BuildState& st);

// Records a less-or-equal row just pushed as one direction of a truth column.
void defining_row(BuildState& st, int64_t column, bool forward);

// Rows enforcing `a op 0` while the indicator holds: the indicator is column
// `ind` (or 1 - column when `negated`); op one of <=, <, >=, >, ==.
void enforce_when(const EvalParts& g, BuildState& st, const Affine& a, const std::string& op, int64_t ind,
                  bool negated);

// The truth of `s + constant op 0` for finite s when the constant is
// infinite; nothing when it is finite (or op is no comparison).
std::optional<bool> decided_by_infinity(double constant, const std::string& op);

// Truth columns. A tree handed to the reification is first brought to the
// shapes it reads: strict comparisons as negated non-strict ones, boolean
// decision variables as atoms `v == 1`, atoms `v == 0/1` on a variable that
// is not 0/1 as comparisons, equality and inequality between two truth
// values as exclusive or.
Value reifiable(const EvalParts& g, const Value& node, const Value& env);

// The tree with its truth constants folded away (`true && e` is e,
// `false => e` is true, ...): the node itself when nothing folds.
Value fold_truth_constants(const Value& node);

// A constraint that can never hold: one row no point satisfies.
void never_holds(const ScriptNotes& notes, BuildState& st, const std::string& text);

bool boolean_valued(const ModelInput& input, const Value& node);

std::string truth_of(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env);

// The same, or nothing when the reification refuses the node (SemanticError).
std::optional<std::string> try_truth(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env);

// Runs `f`; false when it raised a SemanticError, which is then dropped.
bool absorbs_semantic_error(const std::function<void()>& f);

// Whether a column is 0/1: integral with bounds within [0, 1].
bool is_01_column(const ColumnModel& columns, const std::string& name);

// One equality row fixing a column.
void fix_column(ColumnModel& columns, BuildState& st, const std::string& name, Value rhs);

// A new 0/1 column under `base`, else `base` with "_" appended until free;
// added in place (not recorded as an auxiliary of the pass).
std::string add_flag_column(const ModelInput& input, ColumnModel& columns, std::string base);

// The column number of a column name; KeyError for a name that is no column.
int64_t column_index(const ColumnModel& columns, const std::string& name);

// The column name of a variable node under `env`.
std::string column_name_of(const EvalParts& g, const Value& var_node, const Value& env);

// Every index combination of a sum that passes its filter, under `env`:
// `visit` gets the environment of the combination.
void for_each_sum_term(const EvalParts& g, const Value& sum_node, const Value& env,
                       const std::function<void(const Value&)>& visit);

}  // namespace tarvo::scipy
