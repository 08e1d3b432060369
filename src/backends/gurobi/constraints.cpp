// The objective, the constraint pass with its names and labels, and foralls
// as loops of the script: header (nested `for` lines where a range uses an
// earlier iterator), index condition, inner constraints under derived names
// and label templates.
#include <algorithm>
#include "common/interrupts.hpp"
#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <unordered_set>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/restore.hpp"
#include "common/solver_numbers.hpp"
#include "model/build_place.hpp"
#include "model/data_comparisons.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/constraints/point_checks.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/logic/truths.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/plain_rows.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

// The separator goes before each element except the first, so {"i", "j"} with "_" gives "i_j", and
// an empty list gives an empty string.
std::string join(const std::vector<std::string>& xs, const char* sep) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? sep : "") + xs[i];
  return out;
}

// The model line a node stands on, when the tree gives one.
std::optional<int64_t> line_of(const Value& node) {
  // A node that is not a map, or whose lineno is absent or not an integer, has no line. Callers
  // then keep the line they already had or report none.
  if (!node.is_map()) return std::nullopt;
  const Value* l = node.get("lineno");
  if (l && l->is_int()) return l->as_int();
  return std::nullopt;
}

}  // namespace

// The numbers are checked first, with the line passed in directly. After that the call context is
// set up for the messages and switches that the traversal reads, and the finished text goes into
// one script call.
void generate_objective(const EmitParts& g, const Value& objective) {
  const Value& type = objective.at("type");
  // Maximizing needs exactly the string "maximize"; a type of another kind or with another text is
  // written as a minimization.
  std::string sense = type.is_str() && type.as_str() == "maximize" ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
  check_objective_values(inputs(g), objective.at("expression"), line_of(objective));
  call_ctx(g).statement_line = line_of(objective);
  // (a fault of the objective names it, as on the SciPy back end)
  PlaceScope place(BuildPlace::Kind::Objective, 0, objective);
  // The old flag is saved before it is set, so it comes back on return and also when the traversal
  // throws.
  Restore<bool> objective_scope(call_ctx(g).in_objective);
  call_ctx(g).in_objective = true;
  // A truth value the objective pushes up needs only to hold where it is 1;
  // one it pushes down, only to fail where it is 0.
  const EmitParts objective_parts = g.with_need(sense == "GRB.MAXIMIZE" ? kNeedTrue : kNeedFalse);
  // Taken before the traversal, so lines the traversal writes ahead of the objective count as part
  // of this statement.
  script_out(g).statement_first = script_out(g).lines.size();
  std::string expr = traverse_expression(objective_parts, objective.at("expression"), Value::new_map());
  // Read again after the traversal: the place noted below starts at the objective call itself, not
  // at helper lines written before it.
  const size_t first = script_out(g).lines.size();
  add_code_line(script_out(g), "_tarvo_set_objective(model, " + expr + ", " + sense + ")");
  note_place(script_out(g), first, BuildPlace(BuildPlace::Kind::Objective, 0, objective));
  add_code_line(script_out(g), "");
}

// Walks the top-level constraints in order. Each gets the prefix "c" plus its position, and is
// written either from the texts held in `written` or through generate_single_constraint. The node
// supplies what is written, while its partner in `as_written` only names the place for messages.
void generate_constraints(const EmitParts& g, const Value& constraints, const PlainRows* written,
                          const Value* as_written) {
  add_code_line(script_out(g), "# Constraints");
  // A written-out row is written from the texts read with it.
  std::string_view left, right, op;
  // Counts the rows written from their texts; it serves the debug message at the end and nothing
  // else.
  size_t straight = 0;
  size_t i = 0;
  // The two lists are paired by position, so the model's own forms are used just when both are
  // sequences of equal length. Otherwise each node stands for itself, and indexing `as_written`
  // with i can never run past its end.
  const bool by_written = as_written && as_written->is_sequence() && constraints.is_sequence() &&
                          as_written->items().size() == constraints.items().size();
  // (counted as written: a settled constraint may read as a bound, `p >= 7`)
  const Value* declarations = inputs(g).ast.is_map() ? inputs(g).ast.get("declarations") : nullptr;
  const size_t bounds = declarations ? declared_bound_count(*declarations, by_written ? *as_written : constraints) : 0;
  for (const Value& node : iterate_items(constraints)) {
    // (a model written row by row has a constraint for each row)
    poll_signals();
    // Kept apart from i because i has already moved on when the place is noted at the end of the
    // pass.
    const size_t position = i;
    // Bounds do not use up constraint numbers. With two bounds, positions 0, 1 and 2 give index 0
    // and position 3 gives 1. Taking the minimum keeps the unsigned subtraction from wrapping
    // below zero while i is still among the bounds.
    call_ctx(g).constraint_index = i - std::min(i, bounds);  // (a forall is never a bound)
    const Value& place = by_written ? as_written->items()[i] : node;
    call_ctx(g).constraint_node = place;
    // (a fault of the constraint names it and its line, as on the SciPy back end)
    PlaceScope scope(constraint_place(position, bounds, place));
    // One start serves both the statement and the noted place, so helper lines written before the
    // row belong to the constraint here, unlike in the objective.
    const size_t first = script_out(g).lines.size();
    script_out(g).statement_first = first;
    // Built from the raw position, bounds included, so two top-level constraints never share a
    // prefix even where their constraint index is the same.
    const std::string prefix = "c" + std::to_string(i);
    if (written && written->texts(node, i, left, right, op)) {
      // A value the solvers cannot take (a coefficient past 1e15, a constant
      // of 1e20 or more) is refused as in any other row, naming the row.
      ReadRow read;
      std::string_view read_op;
      // The comparisons are negated on purpose: a NaN fails each of them and so is caught too. A
      // side's constant must stay strictly below kSolverInfinity, while a coefficient may equal
      // kSolverLargestEntry.
      if (written->read(node, i, read, read_op) &&
          (!(std::fabs(read.left) < kSolverInfinity) || !(std::fabs(read.right) < kSolverInfinity) ||
           std::any_of(read.terms.begin(), read.terms.end(),
                       [](const ReadRow::Term& t) { return !(std::fabs(t.coef) <= kSolverLargestEntry); }))) {
        // The full check runs for suspicious rows only, and it is what raises the error. The row's
        // line is set just for that call; if the check returns, the row is written as usual.
        Restore<std::optional<int64_t>> line_scope(call_ctx(g).statement_line);
        if (std::optional<int64_t> line = line_of(node)) call_ctx(g).statement_line = line;
        check_constraint_values(g, node.at("left"), std::string(op), node.at("right"), Value::new_map());
      }
      written_row(g, node, prefix, left, right, op);
      ++straight;
    } else {
      // The iterator map is empty because no loop surrounds a top-level constraint.
      generate_single_constraint(g, node, prefix, Value::new_map());
    }
    ++i;
    note_place(script_out(g), first, constraint_place(position, bounds, place));
  }
  add_code_line(script_out(g), "");
  if (inputs(g).logger && inputs(g).logger->debug_on())
    inputs(g).logger->debug("[written rows] " + std::to_string(straight) + " of " + std::to_string(i) +
                            " constraints written from the texts read with them");
}

// The common entry for top-level constraints, children of a forall and the branches of a data
// comparison. It settles label, line and place, then hands over by node type; foralls and branches
// call it again for what they contain.
void generate_single_constraint(const EmitParts& g, const Value& node, const std::string& prefix, const Value& iters) {
  DepthGuard guard(" while writing a constraint for the gurobipy script");
  // This comes before any label or line is touched, so in checking mode the whole node is left to
  // write_point_check.
  if (call_ctx(g).writing_checks) return write_point_check(g, node, iters);
  Restore<Value> label_scope(call_ctx(g).active_label);
  // A label already active wins over the node's own. That is how a label template set by
  // emit_forall_inner_constraints survives this call; an empty string counts as no label.
  bool label_set = !call_ctx(g).active_label.is_none() &&
                   !(call_ctx(g).active_label.is_str() && call_ctx(g).active_label.as_str().empty());
  if (node.is_map())
    if (const Value* label = node.get("label"); label && !label_set)
      call_ctx(g).active_label = Value::str(script_repr(*label));
  const Value& type = node.at("type");
  std::string_view k = type.is_str() ? std::string_view(type.as_str()) : std::string_view();
  Restore<std::optional<int64_t>> line_scope(call_ctx(g).statement_line);
  // A node without a line keeps the line of the constraint around it, so messages still point
  // somewhere useful.
  if (std::optional<int64_t> line = line_of(node)) call_ctx(g).statement_line = line;
  // (the line of a constraint inside a forall stands for the forall's in messages)
  std::optional<InnerConstraint> inner;
  if (line_of(node)) inner.emplace(node);
  // The need passed in by the caller is replaced: what is written below is asked to hold in both
  // directions.
  const EmitParts both = g.with_need(kNeedBoth);
  if (k == node_kind::kConstraint || k == node_kind::kImplicationConstraint) {
    // A comparison of data in its logic (`(d < "b") => ...`) is decided when
    // the script runs: one branch for each of its values, each written with
    // the comparison as that constant (so never switched).
    auto reads = [&](const Value& side) { return expr_depends_on_decision_var(inputs(g), side); };
    if (std::optional<Value> atom = data_comparisons::first(node, reads)) {
      // The comparison is recognised by node identity, not by its text, so this step settles just
      // this one. Others are found by the recursive call, which splits again: two separate
      // comparisons can lead to four innermost branches.
      const void* id = atom->identity();
      auto branch = [&](bool value) {
        script_out(g).lines.indent_level += 1;
        // Keeps the branch valid Python when the settled constraint turns out to write no line of
        // its own.
        add_code_line(script_out(g), "pass");
        auto fixed = [&](const Value& n) -> std::optional<bool> {
          if (n.identity() == id) return value;
          return std::nullopt;
        };
        // Both branches use the same prefix. That causes no clash of names, since a run of the
        // script takes one of the two.
        generate_single_constraint(
            both, fold_constraint_constants(inputs(g), data_comparisons::settle(node, reads, fixed)), prefix, iters);
        script_out(g).lines.indent_level -= 1;
      };
      add_code_line(script_out(g), "if " + emit_index_condition(both, *atom, iters) + ":");
      branch(true);
      add_code_line(script_out(g), "else:");
      branch(false);
      return;
    }
  }
  if (k == node_kind::kConstraint) return constraint_constraint(both, node, prefix, iters);
  if (k == node_kind::kForallConstraint) return constraint_forall_constraint(both, node, prefix, iters);
  if (k == node_kind::kImplicationConstraint) return constraint_implication_constraint(both, node, prefix, iters);
  // A type that is not a string was turned into an empty kind above, so it ends here as well.
  throw SemanticError(written::not_taken(node, "a constraint"), line_of(node));
}

// Each range is printed with the outer iterators alone, so this suits foralls whose ranges do not
// use each other. The two lists are parallel: entry i of one belongs to entry i of the other.
std::pair<std::vector<std::string>, std::vector<std::string>> extract_forall_loops(const EmitParts& g,
                                                                                   const Value& iterators,
                                                                                   const Value& iters) {
  std::vector<std::string> vars, ranges;
  for (const Value& it : iterate_items(iterators)) {
    const Value& name = it.at("iterator");
    const Value& rng = it.at("range");
    vars.push_back(bare_name(name, "Loop variable", nullptr));
    ranges.push_back(forall_range_expr(g, rng, iters));
  }
  return {vars, ranges};
}

// Decides between nested loops and one product loop. For `i in 1..3, j in i..5` the range of j
// contains the name i, which is already in `earlier`, so the answer is true.
bool ranges_depend_on_earlier_iterators(const Value& iterators) {
  std::vector<Value> items = iterate_items(iterators);
  Value earlier = Value::new_map();
  for (const Value& it : items) {
    const Value& name = it.at("iterator");
    it.at("range");
    // The first iterator has nothing before it, so its range is not searched.
    if (earlier.map().size()) {
      // Walk the range node for a name of an earlier iterator (each node once).
      std::unordered_set<const void*> seen;
      // An explicit stack replaces recursion, so a deeply nested range does not use up the call
      // stack.
      std::vector<Value> stack{it.at("range")};
      while (!stack.empty()) {
        Value n = stack.back();
        stack.pop_back();
        if (n.is_sequence()) {
          if (!seen.insert(n.identity()).second) continue;
          for (const Value& x : iterate_items(n)) stack.push_back(x);
          continue;
        }
        if (!n.is_map() || !seen.insert(n.identity()).second) continue;
        std::string_view k = nodes::kind_of(n);
        // Two node kinds can name an iterator, and they keep the name under different keys.
        const Value* ref = k == node_kind::kName                 ? n.get("value")
                           : k == node_kind::kNameReferenceIndex ? n.get("name")
                                                                 : nullptr;
        if (ref && earlier.map().contains(*ref)) return true;
        // All values are pushed without looking at their keys; plain strings and numbers are
        // dropped when popped, being neither sequence nor map.
        n.map().for_each([&](const Value&, const Value& v) { stack.push_back(v); });
      }
    }
    // Added after the search, so a range that mentions its own iterator's name does not count as
    // depending on an earlier one.
    earlier.map().set(name, name);
  }
  return false;
}

std::string forall_range_expr(const EmitParts& g, const Value& rng, const Value& iters) {
  return iterable_text(g, rng, iters, "forall");
}

// With vars i, j and ranges I, J the text is "for i, j in itertools.product(I, J):". The import
// line is written at the current indentation during the call, so the caller must add the returned
// header directly afterwards.
std::string construct_loop_header(ScriptOut& out, const std::vector<std::string>& vars,
                                  const std::vector<std::string>& ranges) {
  if (vars.size() == 1) return "for " + vars[0] + " in " + ranges[0] + ":";
  // A forall without iterators has no loop to write.
  if (vars.empty()) throw ValueError("A forall constraint needs at least one iterator; this one has none.");
  add_code_line(out, "import itertools  # needed for multi-index forall");
  return "for " + join(vars, ", ") + " in itertools.product(" + join(ranges, ", ") + "):";
}

// Writes the loop header, then the optional `if`, then the body one level deeper, and finally puts
// indentation and loop scope back. The loop scope tells the expression code which iterators are
// live and what they range over.
void constraint_forall_constraint(const EmitParts& g, const Value& node, const std::string& prefix,
                                  const Value& iters) {
  const Value& iterators = node.at("iterators");
  const Value* filter = node.get("index_constraint");
  std::vector<std::string> vars, ranges;
  // A range that uses an earlier iterator of the same forall needs that
  // iterator's current value: one `for` line per iterator, nested in order.
  const bool nested = ranges_depend_on_earlier_iterators(iterators);
  // One level of the script's nesting per iterator: past the depth any
  // model reaches, a RecursionError instead of ever wider lines.
  std::vector<std::unique_ptr<DepthGuard>> levels;
  if (nested) {
    Value range_iters = copy_map(iters);
    for (const Value& it : iterate_items(iterators)) {
      // The guards are stored so that they last until the function returns; the depth therefore
      // still counts while the body is written.
      levels.push_back(std::make_unique<DepthGuard>(" while nesting the loops of a forall"));
      const Value& name = it.at("iterator");
      vars.push_back(bare_name(name, "Loop variable", nullptr));
      ranges.push_back(forall_range_expr(g, it.at("range"), range_iters));
      // Added after the range has been printed, so each range sees the iterators before it but not
      // itself.
      range_iters.map().set(Value::str(vars.back()), Value::str(vars.back()));
    }
    for (size_t i = 0; i < vars.size(); ++i) {
      add_code_line(script_out(g), "for " + vars[i] + " in " + ranges[i] + ":");
      script_out(g).lines.indent_level += 1;
    }
  } else {
    std::tie(vars, ranges) = extract_forall_loops(g, iterators, iters);
    // The header text is built before it is added, which puts the import line for several
    // iterators above the `for` line.
    add_code_line(script_out(g), construct_loop_header(script_out(g), vars, ranges));
    script_out(g).lines.indent_level += 1;
  }
  // The indentation levels to take back at the end: three nested iterators opened three, a product
  // loop opened one.
  const int64_t loops = nested ? static_cast<int64_t>(vars.size()) : 1;
  // Each iterator maps to its own name, because inside a written loop it is an ordinary Python
  // variable.
  Value new_iters = copy_map(iters);
  for (const std::string& v : vars) new_iters.map().set(Value::str(v), Value::str(v));
  // A copy, so later changes to the active map cannot reach the saved one. If no ranges were set
  // before, an empty map is what gets restored.
  Value saved_ranges =
      loop_scope(g).active_iterator_ranges ? copy_map(*loop_scope(g).active_iterator_ranges) : Value::new_map();
  Value active = copy_map(saved_ranges);
  for (size_t i = 0; i < vars.size(); ++i) active.map().set(Value::str(vars[i]), Value::str(ranges[i]));
  loop_scope(g).active_iterator_ranges = active;
  // Written as `for` lines: auxiliaries inside are made in place, per pass.
  Value saved_written = copy_map(loop_scope(g).written_loop_vars);
  for (size_t i = 0; i < vars.size(); ++i)
    loop_scope(g).written_loop_vars.map().set(Value::str(vars[i]), Value::str(ranges[i]));
  bool guarded = filter && !filter->is_none();
  if (guarded) {
    // The condition may use every iterator of this forall, so it is printed with the extended map
    // and placed inside the loops.
    add_code_line(script_out(g), "if " + emit_index_condition(g, *filter, new_iters) + ":");
    script_out(g).lines.indent_level += 1;
  }
  // The depth grows by one for each forall, however many iterators or `for` lines it has.
  int64_t saved_depth = loop_scope(g).materialized_loop_depth.value_or(0);
  loop_scope(g).materialized_loop_depth = saved_depth + 1;
  const size_t body_start = script_out(g).lines.size();
  try {
    emit_forall_inner_constraints(g, node, prefix, vars, new_iters);
    // A body whose every row the bounds decide writes nothing: the loop
    // still needs a statement.
    if (script_out(g).lines.size() == body_start) add_code_line(script_out(g), "pass");
  } catch (...) {
    loop_scope(g).materialized_loop_depth = saved_depth;
    loop_scope(g).active_iterator_ranges = saved_ranges;
    loop_scope(g).written_loop_vars = saved_written;
    throw;
  }
  // The same three values are put back as in the handler above; a new piece of loop scope needs
  // restoring in both places.
  loop_scope(g).materialized_loop_depth = saved_depth;
  loop_scope(g).active_iterator_ranges = saved_ranges;
  loop_scope(g).written_loop_vars = saved_written;
  if (guarded) script_out(g).lines.indent_level -= 1;
  script_out(g).lines.indent_level -= loops;
}

// Prefix "c2" with iterators i and j gives "c2_i_j"; the second entry of a "constraints" list
// becomes "c2_i_j_1", and an inner forall over k appends its own "_k" to the prefix it receives.
void emit_forall_inner_constraints(const EmitParts& g, const Value& node, const std::string& prefix,
                                   const std::vector<std::string>& vars, const Value& new_iters) {
  const std::string base = prefix + "_" + join(vars, "_");
  auto with_label = [&](const Value& child, const std::string& child_prefix) {
    // Restored after each child, so one child's label template does not carry over to its
    // siblings.
    Restore<Value> label_scope(call_ctx(g).active_label);
    if (child.is_map())
      if (const Value* tmpl = child.get("label_template"))
        call_ctx(g).active_label = Value::str(compute_label_expr(*tmpl));
    const size_t first = script_out(g).lines.size();
    generate_single_constraint(g, child, child_prefix, new_iters);
    // The lines are noted under the top-level constraint's number and node, but with the child's
    // own line.
    note_place(script_out(g), first,
               BuildPlace(BuildPlace::Kind::Constraint, call_ctx(g).constraint_index, call_ctx(g).constraint_node),
               BuildPlace(BuildPlace::Kind::Constraint, call_ctx(g).constraint_index, child).line());
  };
  // A single "constraint" takes precedence: where it is present, "constraints" is not looked at.
  if (const Value* child = node.get("constraint")) {
    with_label(*child, base);
    return;
  }
  if (const Value* children = node.get("constraints")) {
    size_t i = 0;
    // Numbering starts at 0. An empty list writes nothing, and the caller then fills the loop with
    // a `pass`.
    for (const Value& child : iterate_items(*children)) with_label(child, base + "_" + std::to_string(i++));
    return;
  }
  throw ValueError("Forall constraint node missing 'constraint' or 'constraints' key.");
}

// Turns a condition into Python text that the script evaluates in its loops. Operators wrap their
// result and operands in parentheses, so the tree's grouping holds whatever Python's precedence
// would be.
std::string emit_index_condition(const EmitParts& g, const Value& node, const Value& iters) {
  DepthGuard guard(" while printing an index condition for the gurobipy script");
  if (!node.is_map()) return script_repr(node);
  std::string_view k = node.node_type();
  if (k == node_kind::kBooleanLiteral) return node.at("value").truthy() ? "True" : "False";
  if (k == node_kind::kNumber) return number_text(node.at("value"));
  if (k == node_kind::kStringLiteral) return script_repr(node.at("value"));
  if (k == node_kind::kName) return bare_name(node.at("value"), "Name", nullptr);
  if (k == node_kind::kIndexedName) {
    // The condition decides which rows get built, so it has to be known while the script runs its
    // loops, before a decision variable has a value.
    const Value* d = find_declaration(inputs(g), node.at("name"));
    if (d && (d->node_type() == node_kind::kDvar || d->node_type() == node_kind::kDvarIndexed))
      throw ValueError("Index constraint may not reference decision variables.");
    return expr_indexed_name(g, node, iters, false);
  }
  if (k == node_kind::kParens) return "(" + emit_index_condition(g, node.at("expression"), iters) + ")";
  if (k == node_kind::kNot) return "(not (" + emit_index_condition(g, node.at("value"), iters) + "))";
  if (k == node_kind::kAnd || k == node_kind::kOr) {
    std::string left = emit_index_condition(g, node.at("left"), iters);
    std::string right = emit_index_condition(g, node.at("right"), iters);
    // The text of the node kind itself is printed as the Python operator.
    return "((" + left + ") " + std::string(k) + " (" + right + "))";
  }
  if (k == node_kind::kImplies) {
    std::string left = emit_index_condition(g, node.at("left"), iters);
    std::string right = emit_index_condition(g, node.at("right"), iters);
    // Python has no implication, so `a => b` becomes "not a or b": `i == 1 => j > 2` is printed as
    // "((not ((i == 1))) or ((j > 2)))".
    return "((not (" + left + ")) or (" + right + "))";
  }
  if (k == node_kind::kBinop || k == node_kind::kConstraint) {
    const Value& op = node.at("op");
    std::string left = emit_index_condition(g, node.at("left"), iters);
    std::string right = emit_index_condition(g, node.at("right"), iters);
    // The operands are printed before the operator is checked, so a fault inside an operand is
    // reported first.
    if (!op.is_str() || !(nodes::is_comparison_op(&op) || op.as_str() == "+" || op.as_str() == "-" ||
                          op.as_str() == "*" || op.as_str() == "/"))
      throw ValueError("Unsupported operator " + repr_clipped(op, 60) + " in an index condition.");
    return "(" + left + " " + op.as_str() + " " + right + ")";
  }
  if (k == node_kind::kSum) {
    // A copy, so the sum's iterators stay unknown to the condition around it.
    Value local = copy_map(iters);
    std::vector<std::string> clauses;
    for (const Value& it : iterate_items(node.get_or("iterators", Value::list()))) {
      const Value& name = it.at("iterator");
      const Value& rng = it.at("range");
      std::string range = forall_range_expr(g, rng, local);
      clauses.push_back("for " + bare_name(name, "Loop variable", nullptr) + " in " + range);
      // Added after the range is printed, matching Python's generators, where a later `for` can
      // use the variables of earlier ones.
      local.map().set(name, name);
    }
    // Body and filter are printed once every iterator is known, so both can use all of them.
    std::string body = emit_index_condition(g, node.get_or("expression", Value()), local);
    const Value* f = node.get("index_constraint");
    std::string filter = f && !f->is_none() ? " if " + emit_index_condition(g, *f, local) : std::string();
    // A sum of truth values counts them; a numeric sum adds its terms.
    if (!is_boolean_expr_node(node.get_or("expression", Value())))
      return "sum((" + body + ") " + join(clauses, " ") + filter + ")";
    return "sum((1 if (" + body + ") else 0) " + join(clauses, " ") + filter + ")";
  }
  // Any other kind of node goes to the general expression writer, with the same iterators in
  // force.
  return traverse_expression(g, node, iters, true);
}

}  // namespace tarvo::gurobi
