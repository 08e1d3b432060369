// The expression evaluator: an expression node under an iterator environment
// becomes a linear form (coefficients by column name, constant). Handlers are
// chosen by node kind; they evaluate their operands through `eval`, so every
// intermediate result passes the same checks. All state lives in the parts
// it is given, so an Evaluator is a light handle made per call (one with
// other modes for a sub-call: symbolic truth values, a field access).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/builtins.hpp"
#include "common/literal_eval.hpp"
#include "common/value.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

class Evaluator {
 public:
  explicit Evaluator(const EvalParts& g) : g_(g) {}

  // Entry: checks, implication rewrite, dispatch and result checks. `env` is a map or None.
  LinearForm eval(const Value& expr, const Value& env);
  // The index value of one index node (the second item of the pair Python sees).
  Value eval_index_expr(const Value& dim, const Value& env);

  static bool has_handler(std::string_view kind);
  // {"type": "or", "left": {"type": "not", "value": L}, "right": R}
  static Value rewrite_implies(const Value& expr);
  LinearForm literal_fallback(std::string_view kind, const Value& expr);
  // The handler of a kind, without the checks of `eval` (what a direct call of
  // `_eval_<kind>` gives).
  LinearForm handle(std::string_view kind, const Value& expr, const Value& env);
  LinearForm run_handler(int handler, std::string_view kind, const Value& expr, const Value& env);

  // Literals, tuples, minl/maxl, conditionals.
  LinearForm eval_number(const Value& expr);
  LinearForm eval_boolean_literal(const Value& expr);
  LinearForm eval_tuple_literal(const Value& expr, const Value& env);
  LinearForm eval_minmax(const Value& expr, const Value& env, bool is_min);
  LinearForm eval_conditional(const Value& expr, const Value& env);
  // Field access.
  LinearForm eval_field_access(const Value& expr, const Value& env);
  LinearForm resolve_tuple_field_access_by_index(const Value& base, const Value& field, const Value& tuple_val);
  Value find_tuple_type_for_iterator(const Value& iterator_name);
  // Names and indices.
  LinearForm eval_name(const Value& expr, const Value& env);
  LinearForm eval_indexed_name(const Value& expr, const Value& env);
  std::optional<LinearForm> block_column(const Value& expr, const Value& env);
  // Position (in the column index's order) of the column `block_column` gives.
  std::optional<size_t> block_position(const Value& expr, const Value& env);
  LinearForm handle_tuple_indexed(const Value& expr, const std::vector<Value>& indices);
  LinearForm eval_name_reference_index(const Value& expr, const Value& env);
  // Operators.
  LinearForm eval_binop(const Value& expr, const Value& env);
  LinearForm binop_add(const Value& left, const Value& right, const Value& env, bool subtract);
  LinearForm binop_mul(const Value& left, const Value& right, const Value& env);
  LinearForm binop_div(const Value& left, const Value& right, const Value& env);
  LinearForm binop_cmp(const Value& left, const Value& right, const Value& op, const Value& env);
  std::optional<Value> exact_integer(const Value& node, const Value& env);
  std::optional<bool> exact_comparison(const Value& left, const Value& right, const Value& a, const Value& b,
                                       std::string_view o, const Value& env);
  LinearForm eval_uminus(const Value& expr, const Value& env);
  // An operand of arithmetic: a truth value over decision variables counts as
  // its 0/1 truth column, a ground one as 1 or 0.
  LinearForm operand(const Value& node, const Value& env);
  LinearForm eval_parenthesized(const Value& expr, const Value& env);
  LinearForm eval_not(const Value& expr, const Value& env);
  LinearForm eval_and_or(const Value& expr, const Value& env, bool is_and);
  // Sums.
  LinearForm eval_sum(const Value& expr, const Value& env);
  bool sum_index_constraint_satisfied(const Value& expr, const Value& env2);

 private:
  // An index value for a lookup: as eval_index_expr, but a text that a name
  // stands for stays text.
  Value lookup_index(const Value& dim, const Value& env);
  // The value of an index node `dim` that names `n`: a loop variable's from
  // `env`, a parameter's from the data; `n` itself when neither gives one.
  Value named_index(const Value& dim, const Value& n, const Value& env);
  // Refuses an index whose symbolic text stands for a name nothing declares.
  void check_index_names(const Value& dim, const Value& env);
  LinearForm eval_tuple_indexed_or_lookup(const Value& expr, const Value& env, std::vector<Value>& indices);
  Value tuple_literal_item(const Value& item, const Value& env);
  Value index_tuple_item(const Value& item, const Value& env);
  EvalParts g_;
};

}  // namespace tarvo::scipy
