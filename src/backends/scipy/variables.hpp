// The variable pass of the SciPy back end: columns from the declarations,
// their bounds and names (variables.cpp, variable_decls.cpp,
// constraints/tightening.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct ColumnNaming;
struct Bound;
class ColumnBounds;

// `in_blocks`: several lines to an entry of the script's lines (the text
// the same), for a script whose lines are only joined; `take_block`, when
// given, takes each block in turn in place of the lines.
void add_alias_lines(const ColumnModel& columns, ScriptState& script, size_t count, bool in_blocks = false,
                     const std::function<void(std::string&)>& take_block = {});

void build_variables(const BuildParts& g);

void handle_scalar_variable_declaration(const FormParts& g, const Value& decl, std::vector<std::string>& names,
                                        ColumnBounds& bnds, std::vector<int64_t>& integ);

void handle_indexed_variable_declaration(const FormParts& g, const Value& decl, std::vector<std::string>& names,
                                         ColumnBounds& bnds, std::vector<int64_t>& integ);

void add_column(ColumnModel& columns, const std::string& name, Bound b, int64_t integral,
                std::vector<std::string>& names, ColumnBounds& bnds, std::vector<int64_t>& integ);

void tighten_bounds_from_constraints(const FormParts& g, ColumnBounds& bnds, const std::vector<std::string>& names);

// Declared and tightened bounds as the solvers take them: an infinite side
// is no bound; NaN, a side that leaves no value and a finite side too large
// for a solver are refused.
void settle_bounds(ColumnBounds& bnds, const std::vector<std::string>& names);

ColumnNaming& column_naming(ColumnModel& columns);

void name_renamed_columns(const FormParts& g, std::vector<std::string>& names);

// Runs `declare` (declaration handlers over the lists) as one naming pass:
// renamed columns are named when it ends.
void naming_pass(const FormParts& g, std::vector<std::string>& names, const std::function<void()>& declare);

}  // namespace tarvo::scipy
