// Shape predicates over constraint nodes: what the dispatcher and its forms
// recognise before they write rows. None of them reads the generator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

// Shape predicates of the early forms.
Value unwrap_paren(const Value& n);  // every enclosing parenthesis removed
bool is_simple_comparison(const Value& n);
// An and/or/not tree whose leaves are constraint atoms `v == 0/1` (either side).
bool is_bool_tree(const Value& node);
// `tree >= 0` and `tree <= 1` hold for every 0/1 tree; `== true` and `== 1` do not.
bool is_tautology_bool_aux(const std::string& op, const Value& r);
bool is_bool_expr(const Value& e);
bool is_var_node(const Value& n);
bool is_num_node(const Value& n);

// Implication normalisation: `(cmp) == true` as a comparison.
bool is_true_literal(const Value& x);
Value unwrap_bool_eq_true(const Value& node);

// Implication shape predicates; an absent result is None.
bool is_zero_number(const Value& n);
Value extract_var_eq_val(const Value& node, const Value& val);
// `x > 0`, `x >= 0`, and the mirrored `0 < x`, `0 <= x`: the variable node.
Value is_single_var_gt_zero(const Value& cnode);
Value is_var_eq_one(const Value& cnode);

// Weighted boolean sums and sums of comparisons: (sum node, weight as written, boolean factor).
using WeightedSum = std::optional<std::tuple<Value, Value, Value>>;
WeightedSum weighted_bool_sum_early(const Value& node);
WeightedSum weighted_bool_sum(const Value& node);
bool is_composite_boolean(const Value& node);
bool is_comparison(const Value& node);
bool sum_of_comparisons(const Value& node);
bool is_and_or(const Value& node);

// Boolean literals and atoms.
bool is_number_literal(const Value& node, const std::vector<Value>& vals);
bool is_number_01(const Value& node);
bool is_bool_literal(const Value& node);
bool is_atomic_bool(const Value& node);

// And/or chains, and the disjuncts of an or-tree (each a list of conjuncts).
void flatten_chain(const Value& node, std::string_view op_type, std::vector<Value>& out);
std::vector<std::vector<Value>> disjuncts(const Value& node_or);

// A comparison the disjunction and conjunction rows take (<=, >=, ==, !=),
// and the leaves of a chain of one boolean operator.
bool is_linear_comparison(const Value& node);
void flatten_bool(const Value& node, std::string_view target_type, std::vector<Value>& out);

// Boolean variables and composites as the reification reads them, and
// (variable node, composite node) of `b == <boolean composite>`, in either order.
bool is_bool_var_node(const Value& node);
bool is_bool_composite_node(const Value& node, bool include_not = false);
std::optional<std::pair<Value, Value>> extract_bool_var_equality(const Value& node);

// Reification keys: a total order over key values (numbers by value, texts
// by code points, tuples element by element; kinds that differ by kind), and
// the identity of a node object (the Python object's for nodes that came
// from Python, the native node's for nodes made here).
int key_compare(const Value& a, const Value& b);
Value node_identity(const Value& node);

}  // namespace tarvo::scipy
