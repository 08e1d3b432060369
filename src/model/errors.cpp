// Messages of unsupported and unknown model parts.
#include "model/errors.hpp"

namespace tarvo {

SemanticError not_found_error(const std::string& what, const std::string& name) {
  return SemanticError("Not found: " + what + " '" + name + "'");
}

SemanticError unsupported_type_error(const std::string& context, const std::string& typ) {
  return SemanticError("Semantic Error: Unsupported " + context + " type: " + typ);
}

SemanticError unsupported_operator_error(const std::string& context, const std::string& op) {
  return SemanticError("Semantic Error: Unsupported operator in " + context + ": " + op);
}

}  // namespace tarvo
