// Texts as the script writes them: numbers, bare names, the words true and false.
#pragma once

#include <optional>
#include <string>

#include "common/value.hpp"

namespace tarvo::gurobi {

// The bare words true and false, wherever they stand, become True and False.
std::string rewrite_truth_words(const std::string& text);

// A number as the script reads it (infinities and NaN as the expressions
// that make them); a SemanticError for anything else.
std::string number_text(const Value& v);

// `name` as written bare into the script, or a SemanticError saying why
// `what` named so cannot be (with the declaration's line when given).
std::string bare_name(const Value& name, const char* what, const Value* decl);

}  // namespace tarvo::gurobi
