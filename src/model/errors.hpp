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

// What a comparison switched by big-M lacks when `name` (quoted as the model
// writes it) has no finite bound on the side `upper` says, in the words
// both back ends give: "'x' has no finite upper bound (none declared, and
// none follows from the constraints). Give 'x' a finite upper bound, ...".
std::string no_finite_bound_text(const std::string& name, bool upper);
// The same of a variable the compiler added for a function (`shown` its
// text as written, quoted): its bounds come from the variables under it.
std::string no_finite_bound_of_function_text(const std::string& shown, bool upper);

// A declared parameter or variable read at an index it has no entry for, in
// the words both back ends give: "No entry for index [4] in 'p'" (`index`
// the index list as Python writes it, `name` the name as declared).
std::string missing_entry_text(const std::string& name, const std::string& index);
// An index outside a declared dimension, in the words both back ends give:
// "Index [4] for 'x' is out of declared domain (4 not in [1..3])".
std::string out_of_domain_text(const std::string& name, const std::string& index, const std::string& details);

// An objective the solvers cannot take, in the words both back ends give:
// the coefficient `value` of `name` (quoted as the model writes it), or the
// objective's constant where `name` is empty, is undefined or too large.
std::string objective_value_text(double value, const std::string& name);

// An operand that must be a value of the data and reads a decision variable
// (`what`: "the condition of a conditional expression"), quoted as the model
// writes it, in the words both back ends give.
std::string decision_operand_text(const std::string& operand, const std::string& what);

}  // namespace tarvo
