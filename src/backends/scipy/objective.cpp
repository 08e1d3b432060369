// The objective pass: the cost vector, the objective's constant and the
// objective's script lines; and the auxiliary 0/1 columns of every pass.
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/compiled/path_choice.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/expression_text.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/declarations.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "model/data_comparisons.hpp"
#include "model/errors.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/constraints/point_checks.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/build_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// False, not an error, for a node that is not a map or has no text under "type", so callers may
// test any operand without checking its shape first.
bool is_kind(const Value& node, std::string_view kind) {
  if (!node.is_map()) return false;
  const Value* t = node.get("type");
  return t && t->is_str() && t->as_str() == kind;
}

// The entry of a cost vector at a column number, as list indexing finds it.
// Columns made while the objective is read (truth columns) join with cost 0.
double& cost_at(std::vector<double>& costs, int64_t col, size_t columns) {
  // The vector grows before the index is resolved, so a negative number counts from the end of the
  // present columns: with 4 columns, -1 reaches entry 3, while 4 and -5 throw. Growing can move
  // the storage, so the returned reference must be used at once and not kept across another call.
  if (costs.size() < columns) costs.resize(columns, 0.0);
  int64_t n = static_cast<int64_t>(costs.size());
  int64_t k = col < 0 ? col + n : col;
  if (k < 0 || k >= n) throw IndexError("list index out of range");
  return costs[static_cast<size_t>(k)];
}

// A constant counts when it is a number (true counts 1.0).
bool numeric(const Value& v) { return v.is_number(); }

// A truth with the boolean variables the model's rows fix written as literals.
Value with_fixed_booleans(const EvalParts& g, const Value& node) {
  // Walks through parentheses, "not", "and", "or" and "implies" down to plain names; other nodes,
  // comparisons among them, come back as they are. An unchanged subtree is returned as the very
  // same node, which is what the same() tests above it rely on to avoid rebuilding.
  DepthGuard guard(" while settling the objective's truths");
  if (!node.is_map()) return node;
  const std::string_view k = nodes::kind_of(node);
  if (k == node_kind::kParens || k == node_kind::kNot) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value f = with_fixed_booleans(g, *v);
    return f.same(*v) ? node : nodes::with_field(node, key, f);
  }
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kImplies) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return node;
    Value fl = with_fixed_booleans(g, *l), fr = with_fixed_booleans(g, *r);
    if (fl.same(*l) && fr.same(*r)) return node;
    return nodes::with_field(nodes::with_field(node, "left", fl), "right", fr);
  }
  const Value* name = node.get("value");
  if (k != node_kind::kName || !nodes::field_is(node, "sem_type", "boolean") || !name || !name->is_str()) return node;
  const int64_t* col = find_column(g, name->as_str());
  if (!col) return node;
  // The column is 0/1, so 0.5 separates the two cases without asking for exact bounds: an interval
  // of [0, 0] gives false, [1, 1] gives true, and [0, 1] leaves the name in place. A missing bound
  // decides nothing.
  const Interval iv = decision_interval(g, *col, true);
  if (iv.second && *iv.second < 0.5) return nodes::truth_literal(false, node);
  if (iv.first && *iv.first > 0.5) return nodes::truth_literal(true, node);
  return node;
}

// The objective with the truths in its arithmetic that the bounds decide
// (their comparisons by their sides' bounds, the boolean variables the rows
// fix) written as 0 or 1: the objective bounds nothing, so what the rows
// imply may settle any truth it reads, which then needs no switched rows.
Value settle_truths(const EvalParts& g, const Value& node) {
  DepthGuard guard(" while settling the objective's truths");
  if (!node.is_map()) return node;
  const std::string_view k = nodes::kind_of(node);
  if (nodes::truth_valued(node)) {
    // Comparisons are settled first, then the fixed boolean variables, and only then is the result
    // folded, so that one decided part can settle the whole truth: in "a or x >= 0", x bounded
    // below by 0 is enough, whatever a is.
    Value s = data_comparisons::settle_comparisons_in(
        node, [&](const Value& c) { return decided_by_bounds(g, c, Value::new_map()); });
    // The partly settled form f is used only when it folds to a single literal. Otherwise it is
    // dropped, and the original node goes on to lose its implied branches.
    Value f = fold_truth_constants(with_fixed_booleans(g, s));
    // (a disjunction's branch that implies another adds nothing)
    if (nodes::kind_of(f) != node_kind::kBooleanLiteral)
      return without_implied_branches(g, node, Value::new_map(), /*anywhere=*/true);
    // The truth stands in arithmetic, so the literal becomes a number node: 3 * (x >= 0) with x
    // known to be nonnegative turns into 3 * 1.
    return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))},
                            {"value", Value::integer(f.get_or("value", Value()).truthy() ? 1 : 0)}});
  }
  if (k == node_kind::kParens || k == node_kind::kUminus) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value f = settle_truths(g, *v);
    return f.same(*v) ? node : nodes::with_field(node, key, f);
  }
  const Value* op = node.get("op");
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  // Only +, - and * are entered. Any other node that is not itself a truth, a sum or a division
  // for example, is returned untouched with whatever truths it holds.
  if (k != node_kind::kBinop || !l || !r ||
      !(nodes::text_is(op, "+") || nodes::text_is(op, "-") || nodes::text_is(op, "*")))
    return node;
  Value fl = settle_truths(g, *l), fr = settle_truths(g, *r);
  if (fl.same(*l) && fr.same(*r)) return node;
  return nodes::with_field(nodes::with_field(node, "left", fl), "right", fr);
}

}  // namespace

// ---- auxiliary 0/1 columns -------------------------------------------------

bool aux_name_taken(const ModelInput& input, const ColumnModel& columns, const std::string& name) {
  // A name is taken when it is a column, a key of the model's data or a declaration. The column
  // map is asked first; without a list of declarations in the model the last test is skipped and
  // the name counts as free.
  if (columns.var_indices->contains(name)) return true;
  // A generated column must not shadow a declared name or a data entry:
  // lookups try the columns first.
  if (model_data(input).is_map() && model_data(input).map().contains(std::string_view(name))) return true;
  const Value* listed = model_ast(input).get("declarations");
  if (!listed || !listed->is_sequence()) return false;
  Value key = Value::str(name);
  return !model_decls(input).find_all(key, nullptr).empty();
}

// Appends a new column with bounds 0 and 1 and returns its name, which may differ from base_name:
// if "b" is taken the column is "b_1", and the next request for "b" starts its search at "b_2".
// Callers must use the returned name. Each call makes a fresh column, never an existing one.
std::string ensure_aux_binary(const FormParts& g, const std::string& base_name) {
  // Names are never given back within a build, so every suffix below the
  // family's memo stays taken; the memo is dropped when the column map shrank
  // or no longer holds the name it last saw.
  MemoTables::AuxFamily& fam = memo_tables(g).aux_families_[base_name];
  auto nth = [&](int64_t k) { return k == 0 ? base_name : base_name + "_" + std::to_string(k); };
  // The memo is only a starting point for the search. It is trusted while the column map has not
  // shrunk and the last name handed out is still taken; otherwise the search starts again at the
  // bare name, so a suffix freed by a reset is found.
  if (fam.next > 0 && (column_model(g).var_indices->size() < fam.columns_seen ||
                       !aux_name_taken(model_input(g), column_model(g), nth(fam.next - 1))))
    fam.next = 0;
  int64_t k = fam.next;
  std::string name = nth(k);
  while (aux_name_taken(model_input(g), column_model(g), name)) name = nth(++k);
  // The new column's number is the length of var_names before the push, so this line must come
  // first. The name, bounds, integrality and cost pushed below all belong to that one column and
  // have to be appended together.
  column_model(g).var_indices->set(name, static_cast<int64_t>(column_model(g).var_names.size()));
  column_model(g).var_names.push_back(name);
  column_model(g).bounds.push_back(Bound{Value::integer(0), Value::integer(1)});
  if (!column_model(g).integrality) column_model(g).integrality.emplace();
  column_model(g).integrality->push_back(1);
  column_model(g).c.push_back(0.0);
  if (!column_model(g).aux_created) column_model(g).aux_created.emplace();
  column_model(g).aux_created->push_back(name);
  fam.next = k + 1;
  fam.columns_seen = column_model(g).var_indices->size();
  return name;
}

// ---- objective -------------------------------------------------------------

void build_objective(const BuildParts& g) {
  add_code_line(g, "# Objective vector c");
  // Costs are gathered in this local vector, in the model's own sense, and reach the column model
  // only after the checks below. When one of those throws, the column model's c has not been
  // replaced.
  std::vector<double> costs(column_model(g).var_names.size(), 0.0);
  const Value& objective = model_ast(g).at("objective");
  const Value& type = objective.at("type");
  const Value& expr = objective.at("expression");
  // The accumulators only ever add to the offset, so it has to start from zero here.
  column_model(g).obj_const_offset = 0.0;
  row_model(g).objective_check = objective_point_check(g, expr);
  {
    // Truth values standing as numbers get their columns and rows here; the
    // constraint pass takes the rows over.
    auto state = std::make_shared<BuildState>();
    // The context and both scopes must be alive while the objective is read, since evaluating it
    // may create columns and rows. The rows land in the shared state, which is handed on only if
    // it holds any.
    BuildContext ctx = pass_context(g, state);
    ReifierScope reifiers(g, ctx);
    PlaceScope place(BuildPlace::Kind::Objective, 0, objective);
    accumulate_objective(g, settle_truths(g, expr), costs);
    if (!state->b_eq.empty() || !state->b_ub.empty()) pass_hooks(g).objective_rows = state;
  }
  // Reading the objective may have added columns that no later cost_at call made room for. With 4
  // columns at the start and 2 made on the way, this brings the vector to 6 entries, one per
  // column.
  costs.resize(column_model(g).var_names.size(), 0.0);
  // (the objective's line: the file is added where the error is caught)
  for (size_t j = 0; j < costs.size(); ++j)
    if (!std::isfinite(costs[j]) || std::fabs(costs[j]) >= kSolverInfinity)
      throw SemanticError(objective_value_text(costs[j], j < column_model(g).variable_pass_columns
                                                             ? str_repr(written_column_name(
                                                                   model_input(g), column_model(g).var_names[j]))
                                                             : std::string("a truth value")),
                          written::line_of(objective));
  if (!std::isfinite(column_model(g).obj_const_offset) ||
      std::fabs(column_model(g).obj_const_offset) >= kSolverInfinity)
    throw SemanticError(objective_value_text(column_model(g).obj_const_offset, ""), written::line_of(objective));
  // The problem every solve path hands on is a minimisation (linprog knows no
  // other): a maximisation's costs negated, here only; its constant keeps the
  // problem's sense. The value reported turns back in one place too: the
  // solve policy's Problem.objective_value (see ARCHITECTURE.md).
  if (type.is_str() && type.as_str() == "maximize")
    for (double& x : costs) x = -x;
  // Replaces the whole vector, including the zeros pushed for columns made during this pass. The
  // script line after it is built from the column model and so needs the final costs in place.
  column_model(g).c = std::move(costs);
  add_code_line(g, metadata_line(column_model(g), script_state(g), 3));
  add_code_line(g, "objective_offset = " + script_repr(Value::real(column_model(g).obj_const_offset)));
}

// Adds an expression's coefficients to costs and its constant to the stored offset. A top-level
// sum is unrolled one combination at a time and a binary operation is split where it can be;
// everything else is evaluated as one linear form. A constant that is not a number is passed over.
void accumulate_objective(const FormParts& g, const Value& expr, std::vector<double>& costs) {
  if (is_kind(expr, node_kind::kSum)) return accumulate_objective_sum(g, expr, costs, 1.0);
  if (is_kind(expr, node_kind::kBinop)) return accumulate_objective_binop(g, expr, costs);
  LinearForm f = eval_operand(g, expr, Value());
  update_vector_from_coefs(g, f, costs, VectorOp::Add);
  if (numeric(f.constant)) column_model(g).obj_const_offset += f.constant.to_double();
}

// Adds sign times the body to the costs and the offset for each combination that passes the
// filter. With sign -1, the sum of 2 * x[i] + 5 over three values of i puts -2 on each x[i] and
// -15 on the offset.
void accumulate_objective_sum(const FormParts& g, const Value& expr, std::vector<double>& costs, double sign) {
  const Value& iterators = expr.at("iterators");
  if (!iterators.is_sequence()) throw TypeError("'" + iterators.type_name() + "' object is not iterable");
  std::vector<std::string> loop_vars;
  Value names_env = Value::new_map();
  for (const Value& it : iterators.items()) {
    const Value& v = it.at("iterator");
    loop_vars.push_back(str(v));
    // Each iterator is bound to its own name, so the note below prints the body with its index
    // names instead of values.
    names_env.map().set(v, v);
  }
  std::string ranges;
  size_t k = 0;
  for (const Value& it : iterators.items()) {
    const Value& range = it.at("range");
    const Value& rtype = range.at("type");
    if (k) ranges += ", ";
    ranges += loop_vars[k];
    if (rtype.is_str() && rtype.as_str() == node_kind::kRangeSpecifier) {
      const Value* start = range.get("start");
      const Value* end = range.get("end");
      // The model's range includes its end while Python's range stops before it, hence the "+ 1":
      // 1..n is written as range(1, n + 1).
      ranges += " in range(" + emit_symbolic_expr(model_input(g), start ? *start : Value::str("")) + ", " +
                emit_symbolic_expr(model_input(g), end ? *end : Value::str("")) + " + 1)";
    } else {
      ranges += " in " + str(range.at("name"));
    }
    ++k;
  }
  const Value& body = expr.at("expression");
  g.notes.add("# Symbolic objective: sum(" + emit_python_expr(model_input(g), body, names_env) + " for " + ranges +
              ")");

  const Value* filter = expr.get("index_constraint");
  Unrolling loop;
  loop.filter = filter;
  // A body of plain linear terms is compiled once and run per combination.
  const Value outer = Value::new_map();
  std::optional<CompiledTerms> compiled, compiled_filter;
  const bool filtered = filter && !filter->is_none();
  CompiledLoopLog log{"body", 1};
  log.filter = filtered;
  if (may_compile_loops(g))
    if (std::optional<std::vector<std::string>> names = plain_iterator_names(iterators)) {
      // The body and the filter are compiled independently, and either may come back empty. The
      // loop below therefore handles each mix, using the tree for whichever part was not compiled.
      compiled = CompiledTerms::compile_form(g, body, *names, outer);
      if (filtered) compiled_filter = CompiledTerms::compile_filter(g, *filter, *names, outer);
      log.compiled_parts = compiled.has_value();
      log.filter_compiled = compiled_filter.has_value();
    }
  SlotValues slots;
  TermList terms;
  walk_iterators_dynamic(
      g, iterators, outer,
      [&](const Value& env, const std::vector<Value>& values) {
        ++log.combinations;
        if (compiled || compiled_filter) slots.read(values);
        if (filtered) {
          bool keep = true;
          // holds() returns whether the compiled filter could answer, and the answer itself goes
          // into keep. When it could not, the filter is evaluated from the tree for this
          // combination alone.
          if (!compiled_filter || !compiled_filter->holds(g, slots, keep)) keep = filter_holds(g, *filter, env);
          if (!keep) return;
        }
        ++log.kept;
        if (compiled) {
          double constant = 0.0;
          // Costs and offset are touched only after form() succeeds. If it declines, the same
          // combination falls through to the tree evaluation below, and nothing is counted twice.
          if (compiled->form(g, slots, terms, constant)) {
            for (const auto& [key, coef] : terms.entries)
              cost_at(costs, key_column(key), column_model(g).var_names.size()) += sign * coef;
            column_model(g).obj_const_offset += constant * sign;
            ++log.by_compiled;
            return;
          }
        }
        ++log.by_tree;
        LinearForm term = eval_operand(g, expr.at("expression"), env);
        for_each_coef(term, [&](const std::string& name, double coef) {
          // A term whose name leads to no column adds nothing to the costs.
          std::optional<int64_t> col = column_of_term(g, name);
          if (col) cost_at(costs, *col, column_model(g).var_names.size()) += sign * coef;
        });
        if (numeric(term.constant)) column_model(g).obj_const_offset += term.constant.to_double() * sign;
      },
      loop);
  log.write(g, loop.text(iterators));
}

// Only direct operands are recognised as sums: in (A + B) + 5 with A and B sums, the outer node
// has a binary operation on its left and a number on its right, so the whole expression is
// evaluated as one form.
void accumulate_objective_binop(const FormParts& g, const Value& expr, std::vector<double>& costs) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  bool left_sum = is_kind(left, node_kind::kSum), right_sum = is_kind(right, node_kind::kSum);
  // A sum scaled (2 * sum(...)) is evaluated whole, as any other product.
  const Value* op_node = expr.get("op");
  if (!op_node || !op_node->is_str() || (op_node->as_str() != "+" && op_node->as_str() != "-"))
    left_sum = right_sum = false;
  auto op_text = [&]() -> std::pair<std::string, bool> {
    const Value& op = expr.at("op");
    return {str(op), op.is_str()};
  };
  auto unsupported = [&](const std::string& op) { return unsupported_operator_error("objective binop", op); };
  auto add_operand = [&](const Value& operand, VectorOp vop) {
    LinearForm f = eval_operand(g, operand, Value());
    update_vector_from_coefs(g, f, costs, vop);
    if (numeric(f.constant)) column_model(g).obj_const_offset += f.constant.to_double();
  };

  if (left_sum && right_sum) {
    auto [op, text] = op_text();
    if (!text || (op != "+" && op != "-")) throw unsupported(op);
    accumulate_objective_sum(g, left, costs, 1.0);
    accumulate_objective_sum(g, right, costs, op == "+" ? 1.0 : -1.0);
  } else if (left_sum) {
    auto [op, text] = op_text();
    accumulate_objective_sum(g, left, costs, 1.0);
    // Unlike the sum, this operand is evaluated in one piece, so the operator's sign has to be
    // applied twice by hand: to the coefficients through the vector operation and to the constant
    // through the factor.
    LinearForm f = eval_operand(g, right, Value());
    if (!text || (op != "+" && op != "-")) throw unsupported(op);
    update_vector_from_coefs(g, f, costs, op == "+" ? VectorOp::Add : VectorOp::Subtract);
    if (numeric(f.constant)) column_model(g).obj_const_offset += (op == "+" ? 1.0 : -1.0) * f.constant.to_double();
  } else if (right_sum) {
    auto [op, text] = op_text();
    if (!text || (op != "+" && op != "-")) throw unsupported(op);
    // The minus belongs to the right operand only: 3 * y - sum(x[i]) gives y a cost of 3 and each
    // x[i] a cost of -1. The left side is always added.
    accumulate_objective_sum(g, right, costs, op == "+" ? 1.0 : -1.0);
    add_operand(left, VectorOp::Add);
  } else {
    // Overwriting relies on no other term having been gathered yet: the form already holds the
    // complete coefficient of each column. The constant is still added to the offset, which
    // build_objective has set to zero.
    add_operand(expr, VectorOp::Overwrite);
  }
}

// Applies coefficients only; the form's constant is left to the caller, who must add or subtract
// it to match op. Names without a column are skipped, and costs grows if columns were added since
// it was sized.
void update_vector_from_coefs(const ColumnModel& columns, const LinearForm& f, std::vector<double>& costs,
                              VectorOp op) {
  for_each_coef(f, [&](const std::string& name, double coef) {
    const int64_t* col = columns.var_indices->find(name);
    if (!col) return;
    double& entry = cost_at(costs, *col, columns.var_names.size());
    switch (op) {
      case VectorOp::Add: entry += coef; break;
      case VectorOp::Subtract: entry -= coef; break;
      case VectorOp::Overwrite: entry = coef; break;
    }
  });
}

}  // namespace tarvo::scipy
