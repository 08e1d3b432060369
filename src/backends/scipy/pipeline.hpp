// The build pipeline of the SciPy back end: a build from the data pass to
// the problem's metadata, and the script lines it writes (pipeline.cpp,
// constraints/constraint_pass.cpp).
#pragma once

#include <string>

#include "backends/scipy/pass_parts.hpp"
#include "backends/scipy/script_writer.hpp"

namespace tarvo::scipy {

class Generator;
struct ModelInput;
struct ColumnModel;
struct RowModel;

void add_code_line(ScriptState& script, const std::string& line);

void apply_top_level_binary_assignments(const FormParts& g);
void reconcile_problem_metadata(ColumnModel& columns);
// With `let_go`, each part of the columns goes once its line is written.
void refresh_problem_metadata_code_lines(ColumnModel& columns, ScriptState& script, bool let_go = false);
// `in_blocks`: see add_alias_lines.
void write_deferred_lines(const ColumnModel& columns, const RowModel& rows, ScriptState& script,
                          bool in_blocks = false);
void forget_deferred_lines(ScriptState& script);
// The lines placeholder `line` stands for (see write_deferred_lines), on to
// `out`; with `let_go`, what only they read goes once they are written.
void write_deferred_line(const ColumnModel& columns, RowModel& rows, ScriptState& script, const std::string& line,
                         bool let_go, ScriptWriter& out);
// With `let_go` (a generator that gave its model up, writing its script
// once), the rows go once their lines are written and each part of the
// columns once its line is.
void settle_metadata_lines(Generator& g, bool let_go = false);
// The lines so far on to `out`, as settle_metadata_lines leaves them (each
// line written as it is made, long ones in pieces), and let go; with
// `let_go`, as there, the rows and each part of the columns go once written.
void write_settled_lines(Generator& g, bool let_go, ScriptWriter& out);
// With the script going on as it is made (script.out), the lines held so far
// go on, and the text to append the rest of a new line beginning `head` to
// (under the indentation in force, its text then handed on in pieces with
// Spill{script.out}). nullptr where the line is to be added and held as
// usual: a line a later step may change (a placeholder, a metadata line)
// waits, and every line after it with it.
std::string* line_handed_on(ScriptState& script, const std::string& head);
std::string objective_sense(const ModelInput& in);  // "minimize" unless exactly "maximize"
// The tolerance a solve of the built problem runs with first: the
// integrality tolerance its switched rows need, raised to what doubles
// resolve at the size its rows reach (model/big_m.hpp).
double solve_tolerance(const ColumnModel& columns, const RowModel& rows);
std::string metadata_line(const ColumnModel& columns, const ScriptState& script,
                          int which);  // 0 var_names, 1 bounds, 2 integrality, 3 c
// A generator may build more than once: every build after the first starts
// again from the state the constructor left.
void begin_build(const BuildParts& g);
void reset_build_state(const BuildParts& g);
void restore_constructor_data(ModelInput& input);
void run_pipeline(Generator& g);
// After a build whose generator is not used again (the paths from a file to
// a problem or a script): frees the model tree, the data and every table
// the build kept, leaving the problem's columns and rows (and the script
// lines, with those still to be written, when `keep_lines`). A later build
// is refused.
void give_up_model(Generator& g, bool keep_lines);
// Before the first build of such a generator: lets the data as the
// constructor left them go (a data table the data pass reshapes is then held
// once), which only a second build would read. A second build is refused.
void forget_constructor_data(Generator& g);

}  // namespace tarvo::scipy
