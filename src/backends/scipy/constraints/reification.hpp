// Truth columns of the constraint pass: the memo keys of comparisons and
// boolean trees, 0/1 columns of boolean atoms and expressions, and the
// disjunction and conjunction rows (reify_keys.cpp, bool_columns.cpp,
// comparison_truth.cpp, aux_rows.cpp).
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

struct BuildContext;

void linearize_or(const FormParts& g, const std::vector<Value>& comparisons, const Value& env);

void expand_and(const FormParts& g, const std::vector<Value>& comparisons, const Value& env);

// Appends a row given as ascending (column, coefficient) entries to A_ub or A_eq.
void append_dense_row(const ColumnModel& columns, RowModel& rows, bool eq,
                      const std::vector<std::pair<int64_t, double>>& entries, double rhs);

// Keys are nested tuples of texts, numbers, None and tuples. Nodes that a
// key names by identity are kept alive until the next build resets the
// tables holding the keys, so that an identity stored in a table never
// comes to mean a newer node.
Value comparison_key(const EvalParts& g, const Value& node, const Value& env);

// Key of one operand of a comparison under `env`.
Value bound_key(const EvalParts& g, const Value& part, const Value& env);

Value bool_struct_key(const EvalParts& g, const Value& node, const Value& env);

// Memo key of a node under `env`: (identity, sorted (name, repr) pairs).
Value bool_memo_key(const FormParts& g, const Value& node, const Value& env);

std::string new_bool_aux_var(const ModelInput& input, ColumnModel& columns);

// (column name, 1) for `v == 1`, (column name, -1) for `v == 0`.
std::pair<Value, int> atomic_bool_var(const EvalParts& g, const Value& node, const Value& env);

std::string bool_expr_var(const FormParts& g, const Value& node, const Value& env, BuildContext& ctx);

// Column name of a boolean variable node (a name, or an indexed name under `env`).
Value bool_var_column(const EvalParts& g, const Value& var_node, const Value& env);

// A new 0/1 column under `name` (which must be free); its column number.
int64_t add_truth_column(ColumnModel& columns, const std::string& name);

// `base`, else `base_1`, `base_2`, ...: the first name no column, declaration or data entry has.
std::string free_aux_name(const ModelInput& input, const ColumnModel& columns, const std::string& base);

// Keeps the nodes of a stored key alive.
void keep_key_nodes(MemoTables& memo, const Value& node);

Value bool_struct_key_uncached(const EvalParts& g, const Value& node, const Value& env);

}  // namespace tarvo::scipy
