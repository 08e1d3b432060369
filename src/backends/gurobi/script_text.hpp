// Texts as the script writes them: numbers, bare names, the keys of loop
// variables and of cells of constant index.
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

// The key a name has in the maps of loop variables (iters, the loop-range
// trackers): the name as the script writes it; a name that cannot be
// written keys as it is.
Value script_key(const Value& name);

// The key of a cell whose indices are all constants ("x[1,'a']",
// "s[<1,2>]"), under which row-implied bounds are kept; none otherwise.
std::optional<std::string> constant_cell_key(const Value& node);

}  // namespace tarvo::gurobi
