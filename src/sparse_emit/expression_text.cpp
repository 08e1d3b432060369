// Expression nodes printed as Python source text, for comment lines.
#include "sparse_emit/generator.hpp"

namespace tarvo {

std::string Generator::emit_python_expr(const Value& expr, const Value&) const {
  throw NotImplementedErr("_emit_python_expr is not available yet: " + std::string(expr.node_type()));
}

std::string Generator::traverse_expression(const Value& expr) const {
  throw NotImplementedErr("_traverse_expression is not available yet: " + std::string(expr.node_type()));
}

std::string Generator::emit_symbolic_expr(const Value& expr) const { return traverse_expression(expr); }

}  // namespace tarvo
