// Loop scope of auxiliaries: which loops around the point of emission are
// generator clauses of a gp.quicksum (the scope an auxiliary must be keyed
// by) and which are `for` lines of the script (bound where lines are
// written), the key text of a scope, the texts that read a sum of
// comparisons at a point of use, and the test of a boolean expression node.

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

std::pair<std::vector<std::string>, std::vector<std::string>> active_scope_iterators(
    const LoopScope& loops, const Value& iters, const std::vector<std::string>& local_loop_vars) {
  std::vector<std::string> vars, ranges;
  if (!loops.active_iterator_ranges) return {vars, ranges};
  loops.active_iterator_ranges->map().for_each([&](const Value& name, const Value& range) {
    for (const std::string& l : local_loop_vars)
      if (name.is_str() && name.as_str() == l) return;
    if (!iters.is_map() || !iters.map().contains(name)) return;
    // A variable of a written loop is bound where the lines are written.
    if (const Value* w = loops.written_loop_vars.map().find(name); w && py_equal(*w, range)) return;
    vars.push_back(str(name));
    ranges.push_back(str(range));
  });
  return {vars, ranges};
}

std::string format_scope_key_expr(const std::vector<std::string>& scope_vars, const Value& iters) {
  std::vector<std::string> parts;
  for (const std::string& v : scope_vars) {
    const Value* t = iters.is_map() ? iters.map().find(v) : nullptr;
    parts.push_back(t ? str(*t) : v);
  }
  if (parts.size() == 1) return "(" + parts[0] + ",)";
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ")";
}

std::pair<std::string, std::optional<std::string>> comparison_sum_accessors(const Value& meta, const Value& iters) {
  std::vector<std::string> scope;
  if (const Value* sv = meta.get("scope_vars"); sv && sv->truthy())
    for (const Value& v : iterate_items(*sv)) scope.push_back(str(v));
  const Value& list_name = meta.at("list_name");
  if (scope.empty()) {
    const Value* len = meta.get("len_var");
    std::optional<std::string> count;
    if (len && !len->is_none()) count = str(*len);
    return {str(list_name), count};
  }
  std::string key = format_scope_key_expr(scope, iters);
  std::optional<std::string> count;
  if (const Value* len = meta.get("len_name"); len && len->truthy()) count = str(*len) + "[" + key + "]";
  return {str(list_name) + "[" + key + "]", count};
}

bool is_boolean_expr_node(const Value& node) {
  Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return false;
  std::string_view k = nodes::kind_of(n);
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies) return true;
  if (k == node_kind::kBinop || k == node_kind::kConstraint) return nodes::is_comparison_op(n.get("op"));
  return k == node_kind::kBooleanLiteral;
}

void add_code_lines(ScriptOut& out, const std::string& text) {
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    add_code_line(out, text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

void open_written_loops(ScriptOut& out, LoopScope& loops, const std::vector<std::string>& vars,
                        const std::vector<std::string>& ranges) {
  // Nested `for` lines: a later range may use an earlier variable.
  for (size_t i = 0; i < vars.size(); ++i) {
    add_code_line(out, "for " + vars[i] + " in " + ranges[i] + ":");
    out.lines.indent_level += 1;
    loops.written_loop_vars.map().set(Value::str(vars[i]), Value::str(ranges[i]));
  }
  loops.materialized_loop_depth = loops.materialized_loop_depth.value_or(0) + 1;
}

void close_written_loops(ScriptOut& out, LoopScope& loops, const std::vector<std::string>& vars,
                         const Value& saved_written, int64_t saved_depth) {
  out.lines.indent_level -= static_cast<int64_t>(vars.size());
  loops.written_loop_vars = saved_written;
  loops.materialized_loop_depth = saved_depth;
}

}  // namespace tarvo::gurobi
