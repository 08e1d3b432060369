// Messages of model parts nothing reads, from one place: a name that names
// nothing, a node kind or an operator that a reader does not support.
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo {

// "Not found: range or set 'S'"
SemanticError not_found_error(const std::string& what, const std::string& name);
// "Semantic Error: Unsupported expr in index bound type: <class 'list'>"
SemanticError unsupported_type_error(const std::string& context, const std::string& typ);
// "Semantic Error: Unsupported operator in index bound binop: %"
SemanticError unsupported_operator_error(const std::string& context, const std::string& op);

}  // namespace tarvo
