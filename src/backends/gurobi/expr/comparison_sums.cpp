// Sums whose body is a comparison: a count of 0/1 variables, one per term,
// built before the sum's text in loops of their own (a map of lists keyed
// by the enclosing generator clauses when there are any), recorded by node
// identity and by a structural key so that the same count is built once.
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/expr/comparison_sums.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/loop_scope.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

// Serves both the `scope_vars` of a record and the text of a key, where repr gives the names
// quoted and in order: i and j become ('i', 'j').
Value names_tuple(const std::vector<std::string>& names) {
  std::vector<Value> vs;
  for (const std::string& n : names) vs.push_back(Value::str(n));
  return Value::tuple(vs);
}

// Reads back what names_tuple stored. A record without scope variables gives an empty list, which
// all_bound accepts anywhere.
std::vector<std::string> scope_of(const Value& meta) {
  std::vector<std::string> out;
  if (const Value* sv = meta.get("scope_vars"); sv && sv->truthy())
    for (const Value& v : iterate_items(*sv)) out.push_back(str(v));
  return out;
}

// A scoped list is read through its scope variables, so a record is usable only where `iters`
// binds each of them.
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
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    // Recursion, memory and interrupt errors concern the whole run, not this expression, so they
    // go on to the caller. Any other error only means there is no text.
    if (h.recursion || h.memory || h.interrupt) throw;
    return std::nullopt;
  }
}

// Whether the comparisons of a count were switched in every way `need` asks.
bool covers_need(const Value& meta, int need) {
  // A bit test: each way asked for must be among those built. A record without `need` counts as
  // built both ways, while one with need 0 satisfies only a need of 0.
  const Value* built = meta.get("need");
  const int64_t b = built && built->is_int() ? built->as_int() : static_cast<int64_t>(kNeedBoth);
  return (b & need) == need;
}

}  // namespace

// Tells nodes apart by object, not content: two equal sums at different places get different keys,
// which is why comparison_sum also looks up a structural key.
Value node_identity_key(const Value& node) {
  // The Python object's id() where the node came from Python, so that
  // Python readers of the record find it by id(node) as well.
  if (node.is_map() && node.map().origin) return Value::integer(reinterpret_cast<intptr_t>(node.map().origin.get()));
  return Value::integer(reinterpret_cast<intptr_t>(node.identity()));
}

std::optional<std::string> reuse_comparison_sum(const EmitParts& g, const Value& node, const Value& iters) {
  // While a key is being rendered no list name may be returned, or the key would depend on what
  // happened to be built before.
  if (g.modes.rendering_key || !counters(g).comparison_sum_meta) return std::nullopt;
  const Value* meta = counters(g).comparison_sum_meta->map().find(node_identity_key(node));
  if (!meta || !meta->is_map()) return std::nullopt;
  const Value* list = meta->get("list_name");
  // A list built inside written loops is assigned anew in each pass, so its name cannot stand for
  // the count elsewhere.
  if (!list || !list->truthy() || counters(g).pass_local_lists.count(str(*list))) return std::nullopt;
  if (!covers_need(*meta, g.modes.truth_need)) return std::nullopt;
  if (!all_bound(scope_of(*meta), iters)) return std::nullopt;
  return "gp.quicksum(" + comparison_sum_accessors(*meta, iters).first + ")";
}

// Returns an empty string when either side cannot be rendered; comparison_sum then neither looks
// up nor records a structural key. The ranges are part of the key because the same body over
// another range is another count.
std::string comparison_sum_key(const EmitParts& g, const Value& node, const Value& iters,
                               const std::vector<std::string>& vars, const std::vector<std::string>& ranges,
                               const std::vector<std::string>& scope_ranges) {
  const Value& cmp = nodes::unwrap_parens(node.get_or("expression", Value()));
  // The sum's own variables stand for themselves in the key. They are set in a copy so that the
  // caller's bindings do not gain them.
  Value temp = copy_map(iters);
  for (const std::string& v : vars) temp.map().set(Value::str(v), Value::str(v));
  // A rendering that writes nothing: nested sums of comparisons and reified
  // comparisons are written only by their own block, under its loops.
  const EmitParts key_parts = g.rendering_key();
  std::optional<std::string> l = quietly([&] { return traverse_expression(key_parts, cmp.at("left"), temp, true); });
  std::optional<std::string> r =
      l ? quietly([&] { return traverse_expression(key_parts, cmp.at("right"), temp, true); }) : std::nullopt;
  std::string filter_text = "None";
  const Value* filter = node.get("index_constraint");
  if (filter && !filter->is_none())
    filter_text = quietly([&] { return traverse_expression(key_parts, *filter, temp, true); }).value_or("IC_ERR");
  if (!l || !r) return {};
  const Value* op = cmp.get("op");
  return "cmp_sum|" + repr(names_tuple(vars)) + "|" + (op ? str(*op) : std::string(cmp.node_type())) + "|" + *l + "|" +
         *r + "|" + filter_text + "|" + repr(names_tuple(ranges)) + "|" + repr(names_tuple(scope_ranges));
}

// Writes the block that builds the list and returns only the quicksum text that reads it, so it
// must run before the line using that text is written. Scope and key are settled first, then an
// earlier list is looked for, and only then are a number taken and loops opened.
std::string comparison_sum(const EmitParts& g, const Value& node, const Value& iters,
                           const std::vector<std::string>& vars, const std::vector<std::string>& ranges,
                           const Value& new_iters, const Value* filter, const Value& comparison) {
  auto [scope_vars, scope_ranges] = active_scope_iterators(loop_scope(g), iters, vars);
  const std::string key = comparison_sum_key(g, node, iters, vars, ranges, scope_ranges);
  // Returns before the counter, the records or the script are touched. With no key, the node's
  // repr keeps the outer key specific to this sum.
  if (g.modes.rendering_key) return "gp.quicksum(_cmp_sum(" + (key.empty() ? repr(node) : key) + "))";

  // The same count built earlier in the same scope.
  if (!key.empty() && counters(g).comparison_sum_key_map)
    if (const Value* meta = counters(g).comparison_sum_key_map->map().find(key)) {
      std::vector<std::string> meta_scope = scope_of(*meta);
      // The scope names must match in order as well, since they form the index into the map of
      // lists.
      if (meta_scope == scope_vars && all_bound(meta_scope, iters) && covers_need(*meta, g.modes.truth_need)) {
        if (!counters(g).comparison_sum_meta) counters(g).comparison_sum_meta = Value::new_map();
        // Recorded under this node too, so that reuse_comparison_sum can find it by identity next
        // time.
        counters(g).comparison_sum_meta->map().set(node_identity_key(node), *meta);
        return "gp.quicksum(" + comparison_sum_accessors(*meta, iters).first + ")";
      }
    }

  // The first number is 1, which gives `_cmp_sum_list_1`, and for a variable i the auxiliary
  // `cmp_aux_1_i`.
  counters(g).sum_cmp_counter = counters(g).sum_cmp_counter.value_or(0) + 1;
  const std::string n = std::to_string(*counters(g).sum_cmp_counter);
  const std::string list_name = "_cmp_sum_list_" + n;
  std::string append_target = list_name;
  if (!counters(g).comparison_sum_meta) counters(g).comparison_sum_meta = Value::new_map();
  Value meta = Value::new_map();
  meta.map().set("list_name", Value::str(list_name));
  // Only one of these two is filled in later: `len_name` for a map of lengths by scope key,
  // `len_var` for the single length of a flat list.
  meta.map().set("len_var", Value());
  meta.map().set("len_name", Value());
  meta.map().set("scope_vars", names_tuple(scope_vars));
  // The ways its comparisons are switched: a count used with its other
  // sign elsewhere is built again.
  const int need = g.modes.truth_need;
  // Read into a local before the flag is cleared, because the terms are written much later, after
  // other expressions may have been rendered.
  const bool all_fail = call_ctx(g).counted_terms_fail;
  call_ctx(g).counted_terms_fail = false;  // not for counts nested inside
  // Need 0 keeps such a list from being reused for any real need: its plain comparisons are
  // constants 0, not variables that could count.
  meta.map().set("need", Value::integer(all_fail ? 0 : need));
  counters(g).comparison_sum_meta->map().set(node_identity_key(node), meta);
  const int64_t saved_depth = loop_scope(g).materialized_loop_depth.value_or(0);
  if (saved_depth > 0) {
    // Inside written loops the list is built again in every pass.
    counters(g).pass_local_lists.insert(list_name);
  } else if (!key.empty()) {
    if (!counters(g).comparison_sum_key_map) counters(g).comparison_sum_key_map = Value::new_map();
    counters(g).comparison_sum_key_map->map().set(key, meta);
  }

  const Value saved_written = copy_map(loop_scope(g).written_loop_vars);
  const int64_t base_indent = script_out(g).lines.indent_level;
  std::string scope_key;
  // Called on success and on error alike. Otherwise later expressions would be treated as if they
  // stood inside the loops opened here.
  auto restore = [&] {
    loop_scope(g).written_loop_vars = saved_written;
    loop_scope(g).materialized_loop_depth = saved_depth;
  };
  try {
    // Variables of enclosing generator clauses do not exist yet where this block runs. The block
    // therefore loops over them itself and keeps one list for each combination.
    if (!scope_vars.empty()) {
      add_code_line(script_out(g), list_name + " = {}  # scoped auxiliaries for sum of comparisons");
      const std::string len_name = list_name + "_len";
      add_code_line(script_out(g), len_name + " = {}");
      meta.map().set("len_name", Value::str(len_name));
      open_written_loops(script_out(g), loop_scope(g), scope_vars, scope_ranges);
      Value self_map = Value::new_map();
      for (const std::string& v : scope_vars) self_map.map().set(Value::str(v), Value::str(v));
      scope_key = format_scope_key_expr(scope_vars, self_map);
      append_target = list_name + "[" + scope_key + "]";
      add_code_line(script_out(g), append_target + " = []");
    } else {
      add_code_line(script_out(g), list_name + " = []  # auxiliaries for sum of comparisons");
    }
    // Taken inside the scope loops but outside the sum's own, so the length line can return to
    // this level and run once per scope key, after the last append.
    const int64_t scope_indent = script_out(g).lines.indent_level;
    open_written_loops(script_out(g), loop_scope(g), vars, ranges);
    if (filter && !filter->is_none()) {
      // Terms the filter rejects are neither built nor counted: if two of five index values pass,
      // the recorded length is 2.
      add_code_line(script_out(g), "if " + traverse_expression(g, *filter, new_iters) + ":");
      script_out(g).lines.indent_level += 1;
    }
    // With number 2 and variables i and j the name is `cmp_aux_2_i_j`. Each pass rebinds it, and
    // the list is what keeps the earlier terms.
    std::string aux = "cmp_aux_" + n;
    for (const std::string& v : vars) aux += "_" + v;
    const std::string_view kind = comparison.node_type();
    if (kind == node_kind::kAnd || kind == node_kind::kOr || kind == node_kind::kNot || kind == node_kind::kImplies) {
      // A logical term: its 0/1 auxiliary, made here under the written
      // loops; a count that must be 0 needs each term to fail at 0.
      const EmitParts term = g.with_need(all_fail ? static_cast<int>(kNeedFalse) : need);
      add_code_line(
          script_out(g),
          aux + " = " + boolean_expr_to_binary_expr(term, comparison, new_iters, "aux", term.modes.truth_need));
    } else {
      const Value& left = comparison.at("left");
      const Value& right = comparison.at("right");
      const std::string op = str(comparison.at("op"));
      std::string l, r;
      {
        // The sides are numbers inside a comparison, so a truth value within them can matter in
        // both directions, whichever way the comparison itself is used.
        const EmitParts sides = g.with_need(kNeedBoth);
        l = traverse_expression(sides, left, new_iters);
        r = traverse_expression(sides, right, new_iters);
      }
      // When every term must fail no binary variable is needed: the term is the constant 0, and
      // only the direction that makes the comparison false at 0 is written.
      if (all_fail) {
        add_code_line(script_out(g), aux + " = 0  # (" + l + " " + op + " " + r + ") must fail");
        add_code_lines(script_out(g), emit_reify_comparison(g, left, right, l, r, op, "0", kNeedFalse));
      } else {
        add_code_line(script_out(g),
                      aux + " = model.addVar(vtype=GRB.BINARY)  # reified (" + l + " " + op + " " + r + ")");
        add_code_lines(script_out(g), emit_reify_comparison(g, left, right, l, r, op, aux, need));
      }
    }
    // Still at the indent of the loops and the filter, so it runs once for each term built.
    add_code_line(script_out(g), append_target + ".append(" + aux + ")");
    script_out(g).lines.indent_level = scope_indent;
    if (!scope_vars.empty()) {
      add_code_line(script_out(g), list_name + "_len[" + scope_key + "] = len(" + append_target +
                                       ")  # cardinality of comparison terms");
      // Leaves the scope loops, so that whatever is written next stands at the level the block
      // began at.
      script_out(g).lines.indent_level = base_indent;
    } else {
      const std::string len_var = list_name + "_len";
      add_code_line(script_out(g), len_var + " = len(" + list_name + ")  # cardinality of comparison terms");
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
