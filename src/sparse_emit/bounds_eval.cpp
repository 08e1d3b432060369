// Range-bound evaluation: static bounds (names read from the data) and
// bounds that depend on the loop variables of enclosing iterators.
#include "sparse_emit/generator.hpp"

namespace tarvo {

Value Generator::eval_bound(const Value& expr) const {
  throw NotImplementedErr("_eval_bound is not available yet: " + std::string(expr.node_type()));
}

int64_t Generator::eval_bound_dynamic(const Value& expr, const Value&) const {
  throw NotImplementedErr("_eval_bound_dynamic is not available yet: " + std::string(expr.node_type()));
}

}  // namespace tarvo
