// Sums as gp.quicksum over a generator expression (loops kept as loops),
// and the iterable text of one iterator's range, shared by sums and forall
// loops.

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/declared_ranges.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/expr/comparison_sums.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"

namespace tarvo::gurobi {

// Writes the Python text that one `for` clause iterates over, chosen by the type of the range
// node. `iters` holds the loop variables already open, so a range may depend on outer loops. A
// type that is not a string, or that no branch takes, ends in the SemanticError at the bottom,
// where `where` names the construct being written.
std::string iterable_text(const EmitParts& g, const Value& rng, const Value& iters, const char* where) {
  const Value& type = rng.at("type");
  std::string_view k = type.is_str() ? std::string_view(type.as_str()) : std::string_view();
  if (k == node_kind::kRangeSpecifier) {
    std::string start = traverse_expression(g, rng.at("start"), iters, true);
    std::string end = traverse_expression(g, rng.at("end"), iters, true);
    // The upper end belongs to the range, while Python's range stops before its second argument:
    // 1..5 becomes range(1, 5 + 1), which yields 1 to 5.
    return "range(" + start + ", " + end + " + 1)";
  }
  if (k == node_kind::kIndexedSet) {
    const Value& name = rng.at("name");
    Value dims = rng.get_or("dimensions", Value::list());
    // expr_indexed_name works on a name node, so the set's name and dimensions are repacked as
    // one; missing dimensions become an empty list.
    Value node = Value::new_map();
    node.map().set("type", Value::str("indexed_name"));
    node.map().set("name", name);
    node.map().set("dimensions", dims);
    std::string element = expr_indexed_name(g, node, iters, true);
    // A text that already carries its own isinstance test is returned as it stands, so it is not
    // wrapped in a second one.
    if (element.find(" if isinstance(") != std::string::npos) return element;
    std::vector<Value> ds = iterate_items(dims);
    // With a single plain name as index, the choice is left to the running script: for S indexed
    // by i the text is (S[i] if isinstance(S, dict) else ...), so a dict is read by key and other
    // containers use the element text.
    if (ds.size() == 1 && ds[0].is_map() && ds[0].node_type() == node_kind::kNameReferenceIndex) {
      std::string n = bare_name(name, "Set", nullptr);
      return "(" + n + "[" + bare_name(ds[0].at("name"), "Index", nullptr) + "] if isinstance(" + n + ", dict) else " +
             element + ")";
    }
    return element;
  }
  if (k == node_kind::kNamedRange) {
    const Value& name = rng.at("name");
    // The range declaration is tried before the set. A SemanticError from it leads to the set
    // lookup, and the not-found error is raised when that has no answer either.
    try {
      return emit_range_from_declaration(g, name, iters, true);
    } catch (const SemanticError&) {
      if (std::optional<std::string> set = emit_set_name_if_declared(inputs(g), name)) return *set;
      throw not_found_error("range or set", str_clipped(name, 60));
    }
  }
  if (k == node_kind::kNamedSet || k == node_kind::kNamedSetDimension) {
    const Value& name = rng.at("name");
    // The order is the reverse of the named range above: a declared set wins over a range of the
    // same name.
    if (std::optional<std::string> set = emit_set_name_if_declared(inputs(g), name)) return *set;
    // (a range named where a set may stand: its values, as the SciPy back end
    // reads it; a name of neither is refused in that back end's words)
    try {
      return emit_range_from_declaration(g, name, iters, true);
    } catch (const SemanticError&) {
      throw not_found_error("range or set", str_clipped(name, 60));
    }
  }
  throw SemanticError(written::not_taken(rng, std::string("the range of a ") + where));
}

namespace {

// The declaration kinds that emit_set_name_if_declared accepts as a set; a set declared under
// another kind would not be found by name.
const std::vector<std::string_view> kSetKinds = {node_kind::kSetOfTuples, node_kind::kSetOfTuplesExternal,
                                                 node_kind::kSetDeclaration, node_kind::kTypedSet,
                                                 node_kind::kTypedSetExternal};

// Restores the loop-range tracker when a block of lines is done.
class RangesScope {
 public:
  // Adds the new loops to a copy of the enclosing ones, so a nested sum sees both, and an inner
  // variable replaces an outer one of the same name until the scope ends. `ranges` must be at
  // least as long as `vars`, since both are read by the same index.
  RangesScope(std::optional<Value>& tracker, const std::vector<std::string>& vars,
              const std::vector<std::string>& ranges)
      : tracker_(tracker), saved_(tracker ? copy_map(*tracker) : Value::new_map()) {
    Value active = copy_map(saved_);
    for (size_t i = 0; i < vars.size(); ++i) active.map().set(Value::str(vars[i]), Value::str(ranges[i]));
    tracker_ = active;
  }
  // Runs when the body throws as well, so no finished loop stays active. A tracker that was unset
  // on entry comes back as an empty map.
  ~RangesScope() { tracker_ = saved_; }
  RangesScope(const RangesScope&) = delete;
  RangesScope& operator=(const RangesScope&) = delete;

 private:
  // Held by reference, so the tracker must outlive the scope.
  std::optional<Value>& tracker_;
  Value saved_;
};

}  // namespace

void with_sum_loops(const EmitParts& g, const Value& node, const Value& iters,
                    const std::function<void(const Value& inner_iters, const std::string& clauses)>& body) {
  std::vector<std::string> vars, ranges;
  Value inner = copy_map(iters);
  std::string clauses;
  for (const Value& it : iterate_items(node.at("iterators"))) {
    ranges.push_back(iterable_text(g, it.at("range"), inner, "sum"));
    vars.push_back(bare_name(it.at("iterator"), "Loop variable", nullptr));
    // A variable is added after its own range is written, so later iterators can use earlier ones
    // (i in 1..3, j in i..3) but not the other way round.
    inner.map().set(Value::str(vars.back()), Value::str(vars.back()));
    clauses += " for " + vars.back() + " in " + ranges.back();
  }
  if (const Value* filter = node.get("index_constraint"); filter && !filter->is_none())
    clauses += " if " + traverse_expression(g, *filter, inner);
  // Opened after the ranges and the filter are written, so those still see the enclosing loops as
  // the active ones; `body` sees the new loops too.
  RangesScope scope(loop_scope(g).active_iterator_ranges, vars, ranges);
  body(inner, clauses);
}

// Writes a sum as one generator expression unless it must be counted through auxiliaries. A text
// from reuse_comparison_sum is returned first, before any range is written; a comparison or
// logical body over decision variables goes to comparison_sum.
std::string expr_sum(const EmitParts& g, const Value& node, const Value& iters, bool) {
  const Value& iterators = node.at("iterators");
  const Value& inner = node.at("expression");
  const Value* filter = node.get("index_constraint");
  if (std::optional<std::string> reused = reuse_comparison_sum(g, node, iters)) return *reused;
  if (inputs(g).logger->debug_on())
    inputs(g).logger->debug("[GurobiCodeGen] SUM: iterators=" + str(iterators) + ", index_constraint=" +
                            (filter ? str(*filter) : std::string("None")) + ", inner_expression=" + str(inner));
  std::vector<std::string> vars, ranges;
  // Works on a copy, so this sum's loop variables do not leak into the terms beside it.
  Value temp = copy_map(iters);
  for (const Value& it : iterate_items(iterators)) {
    const Value& name = it.at("iterator");
    const Value& rng = it.at("range");
    if (inputs(g).logger->debug_on()) inputs(g).logger->debug("[GurobiCodeGen] SUM iterator: " + str(it));
    std::string range = iterable_text(g, rng, temp, "sum");
    ranges.push_back(range);
    vars.push_back(bare_name(name, "Loop variable", nullptr));
    temp.map().set(Value::str(vars.back()), Value::str(vars.back()));
  }
  Value new_iters = copy_map(temp);
  if (inputs(g).logger->debug_on()) {
    auto list = [](const std::vector<std::string>& xs) {
      std::vector<Value> vs;
      for (const std::string& x : xs) vs.push_back(Value::str(x));
      return repr(Value::list(vs));
    };
    inputs(g).logger->debug("[GurobiCodeGen] SUM loop_vars=" + list(vars) + ", loop_ranges=" + list(ranges));
  }
  // Stays open until the function returns, so the body, the filter and comparison_sum all run with
  // these loops active.
  RangesScope scope(loop_scope(g).active_iterator_ranges, vars, ranges);
  // Parentheses are stripped for the kind tests, so (x[i] >= 1) is still recognised as a
  // comparison; the quicksum text below is written from `inner` itself.
  Value body = nodes::unwrap_parens(inner);
  if (body.is_map() && (body.node_type() == node_kind::kBinop || body.node_type() == node_kind::kConstraint)) {
    const Value* op = body.get("op");
    // A comparison of data alone (numbers or strings) is a 0/1 value the
    // script computes; only one over variables needs a count of auxiliaries.
    if (op && op->is_str() &&
        (op->as_str() == ">=" || op->as_str() == "<=" || op->as_str() == "==" || op->as_str() == ">" ||
         op->as_str() == "<" || op->as_str() == "!=") &&
        expr_depends_on_decision_var(inputs(g), body))
      return comparison_sum(g, node, iters, vars, ranges, new_iters, filter, body);
  }
  // A logical term over variables is counted the same way: one 0/1
  // auxiliary per combination, made under written loops.
  if (body.is_map() &&
      (body.node_type() == node_kind::kAnd || body.node_type() == node_kind::kOr ||
       body.node_type() == node_kind::kNot || body.node_type() == node_kind::kImplies) &&
      expr_depends_on_decision_var(inputs(g), body))
    return comparison_sum(g, node, iters, vars, ranges, new_iters, filter, body);
  std::string inner_text = traverse_expression(g, inner, new_iters);
  if (inputs(g).logger->debug_on()) inputs(g).logger->debug("[GurobiCodeGen] SUM inner_expr_str: " + inner_text);
  std::string gen = inner_text;
  // Clauses follow iterator order, the first being the outermost loop, and the filter goes last,
  // where it can use all the loop variables: x[i] for i in range(1, 3 + 1) if i != 2.
  for (size_t i = 0; i < vars.size(); ++i) gen += (i ? " for " : " for ") + vars[i] + " in " + ranges[i];
  if (filter && !filter->is_none()) {
    std::string cond = traverse_expression(g, *filter, new_iters);
    if (inputs(g).logger->debug_on()) inputs(g).logger->debug("[GurobiCodeGen] SUM cond_str: " + cond);
    gen += " if " + cond;
  }
  if (inputs(g).logger->debug_on())
    inputs(g).logger->debug("[GurobiCodeGen] SUM generated quicksum: gp.quicksum(" + gen + ")");
  // Over plain numbers Python's built-in sum gives a number, where gp.quicksum would give a Gurobi
  // expression object.
  if (g.modes.sums_of_data) return "sum(" + gen + ")";
  return "gp.quicksum(" + gen + ")";
}

// Writes a declared range's bounds in place, so the script needs no object of that name. The
// SemanticError for an unknown name is what iterable_text catches to try a set or to raise its own
// not-found error.
std::string emit_range_from_declaration(const EmitParts& g, const Value& name, const Value& iters, bool symbolic) {
  const Value* d = find_declaration(inputs(g), name, {node_kind::kRangeInline});
  if (!d) throw SemanticError("Range '" + str(name) + "' not found in declarations.", std::nullopt);
  Value decl = *d;
  std::string start = traverse_expression(g, decl.at("start"), iters, symbolic);
  std::string end = traverse_expression(g, decl.at("end"), iters, symbolic);
  return "range(" + start + ", " + end + " + 1)";
}

// Answers nullopt instead of throwing, which lets iterable_text go on to a range or choose the
// error.
std::optional<std::string> emit_set_name_if_declared(const Inputs& in, const Value& name) {
  if (!find_declaration(in, name, kSetKinds)) return std::nullopt;
  return bare_name(name, "Set", nullptr);
}

}  // namespace tarvo::gurobi
