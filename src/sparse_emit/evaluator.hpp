// The expression evaluator: an expression node under an iterator environment
// becomes a linear form. Handlers are chosen by node kind.
#pragma once

#include <string_view>

#include "common/value.hpp"
#include "sparse_emit/linear_form.hpp"

namespace tarvo {

class Generator;

class Evaluator {
 public:
  explicit Evaluator(Generator& g) : g_(g) {}
  LinearForm eval(const Value& expr, const Value& env);
  // Second item of the index evaluation: the index value.
  Value eval_index_expr(const Value& dim, const Value& env);
  // Whether a handler exists for the node kind.
  static bool has_handler(std::string_view kind);
  // {"type": "or", "left": {"type": "not", "value": L}, "right": R}
  static Value rewrite_implies(const Value& expr);

 private:
  LinearForm dispatch(std::string_view kind, const Value& expr, const Value& env);
  LinearForm literal_fallback(std::string_view kind, const Value& expr);
  LinearForm eval_number(const Value& expr);
  Generator& g_;
};

}  // namespace tarvo
