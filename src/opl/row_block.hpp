// The reader of constraints written out row by row (common/written_rows.hpp):
// the lexer takes a statement that has their shape whole; anything else
// goes the general way.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/written_rows.hpp"

namespace tarvo::opl {

// Reads one statement of that shape (`[label:] sum cmp sum;`) from `text` at byte `at` (on line
// `line`, which starts at byte `line_start`): on success appends it to
// `block`, moves the three past its ';' and returns true; else leaves all
// as they were and returns false.
bool scan_row(std::string_view text, size_t& at, int& line, size_t& line_start, RowBlock& block);

// Whether a name may stand in such a row: the parser reads every other
// word (keywords, built-in functions, refused constructs) its own way.
bool row_name_allowed(std::string_view name);

}  // namespace tarvo::opl
