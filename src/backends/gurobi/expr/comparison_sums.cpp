// Sums whose body is a comparison: a count of 0/1 variables, one per term,
// built before the sum's text in loops of their own (a map of lists keyed
// by the enclosing generator clauses when there are any), recorded by node
// identity and by a structural key so that the same count is built once.
#include <pybind11/pybind11.h>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/generator.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

Value names_tuple(const std::vector<std::string>& names) {
  std::vector<Value> vs;
  for (const std::string& n : names) vs.push_back(Value::str(n));
  return Value::tuple(vs);
}

std::vector<std::string> scope_of(const Value& meta) {
  std::vector<std::string> out;
  if (const Value* sv = meta.get("scope_vars"); sv && sv->truthy())
    for (const Value& v : iterate_items(*sv)) out.push_back(str(v));
  return out;
}

bool all_bound(const std::vector<std::string>& names, const Value& iters) {
  for (const std::string& n : names)
    if (!iters.map().contains(n)) return false;
  return true;
}

// Renders `what` as the key does: errors give no text.
template <class F>
std::optional<std::string> quietly(F&& f) {
  try {
    return f();
  } catch (const py::error_already_set& e) {
    if (e.matches(PyExc_RecursionError) || e.matches(PyExc_MemoryError) || e.matches(PyExc_KeyboardInterrupt)) throw;
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the comparisons of a count were switched in every way `need` asks.
bool covers_need(const Value& meta, int need) {
  const Value* built = meta.get("need");
  const int64_t b = built && built->is_int() ? built->as_int() : kNeedBoth;
  return (b & need) == need;
}

}  // namespace

Value node_identity_key(const Value& node) {
  // The Python object's id() where the node came from Python, so that
  // Python readers of the record find it by id(node) as well.
  if (node.is_map() && node.map().origin) return Value::integer(reinterpret_cast<intptr_t>(node.map().origin.ptr()));
  return Value::integer(reinterpret_cast<intptr_t>(node.identity()));
}

std::optional<std::string> Generator::reuse_comparison_sum(const Value& node, const Value& iters) {
  if (rendering_key || !comparison_sum_meta) return std::nullopt;
  const Value* meta = comparison_sum_meta->map().find(node_identity_key(node));
  if (!meta || !meta->is_map()) return std::nullopt;
  const Value* list = meta->get("list_name");
  if (!list || !list->truthy() || pass_local_lists.count(str(*list))) return std::nullopt;
  if (!covers_need(*meta, truth_need)) return std::nullopt;
  if (!all_bound(scope_of(*meta), iters)) return std::nullopt;
  return "gp.quicksum(" + comparison_sum_accessors(*meta, iters).first + ")";
}

std::string Generator::comparison_sum_key(const Value& node, const Value& iters, const std::vector<std::string>& vars,
                                          const std::vector<std::string>& ranges,
                                          const std::vector<std::string>& scope_ranges) {
  const Value& cmp = nodes::unwrap_parens(node.get_or("expression", Value()));
  Value temp = copy_map(iters);
  for (const std::string& v : vars) temp.map().set(Value::str(v), Value::str(v));
  // A rendering that writes nothing: nested sums of comparisons and reified
  // comparisons are written only by their own block, under its loops.
  const bool was_rendering = rendering_key;
  rendering_key = true;
  std::optional<std::string> l = quietly([&] { return traverse_expression(cmp.at("left"), temp, true); });
  std::optional<std::string> r =
      l ? quietly([&] { return traverse_expression(cmp.at("right"), temp, true); }) : std::nullopt;
  std::string filter_text = "None";
  const Value* filter = node.get("index_constraint");
  if (filter && !filter->is_none())
    filter_text = quietly([&] { return traverse_expression(*filter, temp, true); }).value_or("IC_ERR");
  rendering_key = was_rendering;
  if (!l || !r) return {};
  const Value* op = cmp.get("op");
  return "cmp_sum|" + repr(names_tuple(vars)) + "|" + (op ? str(*op) : std::string(cmp.node_type())) + "|" + *l + "|" + *r + "|" + filter_text +
         "|" + repr(names_tuple(ranges)) + "|" + repr(names_tuple(scope_ranges));
}

std::string Generator::comparison_sum(const Value& node, const Value& iters, const std::vector<std::string>& vars,
                                      const std::vector<std::string>& ranges, const Value& new_iters,
                                      const Value* filter, const Value& comparison) {
  auto [scope_vars, scope_ranges] = active_scope_iterators(iters, vars);
  const std::string key = comparison_sum_key(node, iters, vars, ranges, scope_ranges);
  if (rendering_key) return "gp.quicksum(_cmp_sum(" + (key.empty() ? repr(node) : key) + "))";

  // The same count built earlier in the same scope.
  if (!key.empty() && comparison_sum_key_map)
    if (const Value* meta = comparison_sum_key_map->map().find(key)) {
      std::vector<std::string> meta_scope = scope_of(*meta);
      if (meta_scope == scope_vars && all_bound(meta_scope, iters) && covers_need(*meta, truth_need)) {
        if (!comparison_sum_meta) comparison_sum_meta = Value::new_map();
        comparison_sum_meta->map().set(node_identity_key(node), *meta);
        return "gp.quicksum(" + comparison_sum_accessors(*meta, iters).first + ")";
      }
    }

  sum_cmp_counter = sum_cmp_counter.value_or(0) + 1;
  const std::string n = std::to_string(*sum_cmp_counter);
  const std::string list_name = "_cmp_sum_list_" + n;
  std::string append_target = list_name;
  if (!comparison_sum_meta) comparison_sum_meta = Value::new_map();
  Value meta = Value::new_map();
  meta.map().set("list_name", Value::str(list_name));
  meta.map().set("len_var", Value());
  meta.map().set("len_name", Value());
  meta.map().set("scope_vars", names_tuple(scope_vars));
  // The ways its comparisons are switched: a count used with its other
  // sign elsewhere is built again.
  const int need = truth_need;
  const bool all_fail = counted_terms_fail;
  counted_terms_fail = false;  // not for counts nested inside
  meta.map().set("need", Value::integer(all_fail ? 0 : need));
  comparison_sum_meta->map().set(node_identity_key(node), meta);
  const int64_t saved_depth = materialized_loop_depth.value_or(0);
  if (saved_depth > 0) {
    // Inside written loops the list is built again in every pass.
    pass_local_lists.insert(list_name);
  } else if (!key.empty()) {
    if (!comparison_sum_key_map) comparison_sum_key_map = Value::new_map();
    comparison_sum_key_map->map().set(key, meta);
  }

  const Value saved_written = copy_map(written_loop_vars);
  const int64_t base_indent = lines.indent_level;
  std::string scope_key;
  auto restore = [&] {
    written_loop_vars = saved_written;
    materialized_loop_depth = saved_depth;
  };
  try {
    if (!scope_vars.empty()) {
      add_code_line(list_name + " = {}  # scoped auxiliaries for sum of comparisons");
      const std::string len_name = list_name + "_len";
      add_code_line(len_name + " = {}");
      meta.map().set("len_name", Value::str(len_name));
      open_written_loops(scope_vars, scope_ranges);
      Value self_map = Value::new_map();
      for (const std::string& v : scope_vars) self_map.map().set(Value::str(v), Value::str(v));
      scope_key = format_scope_key_expr(scope_vars, self_map);
      append_target = list_name + "[" + scope_key + "]";
      add_code_line(append_target + " = []");
    } else {
      add_code_line(list_name + " = []  # auxiliaries for sum of comparisons");
    }
    const int64_t scope_indent = lines.indent_level;
    open_written_loops(vars, ranges);
    if (filter && !filter->is_none()) {
      add_code_line("if " + traverse_expression(*filter, new_iters) + ":");
      lines.indent_level += 1;
    }
    std::string aux = "cmp_aux_" + n;
    for (const std::string& v : vars) aux += "_" + v;
    const std::string_view kind = comparison.node_type();
    if (kind == node_kind::kAnd || kind == node_kind::kOr || kind == node_kind::kNot || kind == node_kind::kImplies) {
      // A logical term: its 0/1 auxiliary, made here under the written
      // loops; a count that must be 0 needs each term to fail at 0.
      NeedScope term_need(*this, all_fail ? static_cast<int>(kNeedFalse) : need);
      add_code_line(aux + " = " + boolean_expr_to_binary_expr(comparison, new_iters, "aux", truth_need));
    } else {
      const Value& left = comparison.at("left");
      const Value& right = comparison.at("right");
      const std::string op = str(comparison.at("op"));
      std::string l, r;
      {
        NeedScope sides(*this, kNeedBoth);
        l = traverse_expression(left, new_iters);
        r = traverse_expression(right, new_iters);
      }
      if (all_fail) {
        add_code_line(aux + " = 0  # (" + l + " " + op + " " + r + ") must fail");
        add_code_lines(emit_reify_comparison(left, right, l, r, op, "0", kNeedFalse));
      } else {
        add_code_line(aux + " = model.addVar(vtype=GRB.BINARY)  # reified (" + l + " " + op + " " + r + ")");
        add_code_lines(emit_reify_comparison(left, right, l, r, op, aux, need));
      }
    }
    add_code_line(append_target + ".append(" + aux + ")");
    lines.indent_level = scope_indent;
    if (!scope_vars.empty()) {
      add_code_line(list_name + "_len[" + scope_key + "] = len(" + append_target +
                    ")  # cardinality of comparison terms");
      lines.indent_level = base_indent;
    } else {
      const std::string len_var = list_name + "_len";
      add_code_line(len_var + " = len(" + list_name + ")  # cardinality of comparison terms");
      meta.map().set("len_var", Value::str(len_var));
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return "gp.quicksum(" + comparison_sum_accessors(meta, iters).first + ")";
}

}  // namespace tarvo::gurobi
