// The loops in force where a line is written: which loop variables a
// block sees, the keys of its records, and the `for` lines written around
// auxiliary blocks (logic/loop_scope.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct ScriptOut;
struct LoopScope;

// The loop variables in force and their range texts, with `local_loop_vars`.
std::pair<std::vector<std::string>, std::vector<std::string>> active_scope_iterators(
    const LoopScope& loops, const Value& iters, const std::vector<std::string>& local_loop_vars = {});
std::string format_scope_key_expr(const std::vector<std::string>& scope_vars, const Value& iters);
std::pair<std::string, std::optional<std::string>> comparison_sum_accessors(const Value& meta, const Value& iters);
// Writes a text of several lines (joined by line breaks) line by line.
void add_code_lines(ScriptOut& out, const std::string& text);
// Opens nested `for` lines over `vars` (each range may use the earlier
// variables) and marks them written; close_written_loops undoes it.
void open_written_loops(ScriptOut& out, LoopScope& loops, const std::vector<std::string>& vars,
                        const std::vector<std::string>& ranges);
void close_written_loops(ScriptOut& out, LoopScope& loops, const std::vector<std::string>& vars,
                         const Value& saved_written, int64_t saved_depth);

}  // namespace tarvo::gurobi
