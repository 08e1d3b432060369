// The constraint dispatcher: one constraint node under an iterator
// environment becomes rows of the pass. The recognised forms are tried in a
// fixed order; the general linear row ends every comparison that no form
// ended, and a forall is unrolled into its instances, each dispatched again.
//
// The order of the steps ("ends" means the dispatcher returns when the
// step applies; what no step handles is refused, never dropped):
//    1  a side that names a parameter without data: refused
//    2  boolean tree of 0/1 atoms against a constant (ends when it fixes the
//       tree's column or the comparison always holds)
//    3  debug line
//    4  guarded block, whose errors are discarded: boolean "!=" between two
//       boolean expressions (ends), then bounds collected from
//       variable-versus-number constraints
//    5  implication expression against a literal (ends when it applies)
//    6  implication constraints (always end)
//    7  kind dispatch: comparisons to 8, foralls to 25, anything else to 26
//    8  working operands
//    9  weighted boolean sums, first placement (ends)
//   10  sums of comparisons against a number (writes its rows, goes on)
//   11  reified counts, early form (writes its rows, goes on)
//   12  comparisons against true/false rewritten in place (goes on)
//   13  "!=" encodings (end every "!=")
//   14  negations against a literal (end after dispatching the rebuilt node)
//   15  0/1 column equal to a boolean expression
//   16  reified count of boolean variables
//   17  boolean tree against a literal
//   18  boolean variable related to a boolean expression
//   19  parentheses stripped from the operands; weighted boolean sums,
//       second placement
//   20  counts of comparisons
//   21  reified counts with truth columns
//   22  and/or trees against a literal
//   23  disjunctions of comparisons
//   24  the general linear row (always ends)
//   25  forall unrolling
//   26  any other kind: refused
#include <cmath>
#include <limits>
#include <optional>

#include "common/pyrepr.hpp"
#include "common/solver_numbers.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/constraints/forms_boolean.hpp"
#include "backends/scipy/constraints/forms_counts.hpp"
#include "backends/scipy/constraints/forms_implications.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/compiled/path_choice.hpp"
#include "backends/scipy/compiled/rows.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/expression_text.hpp"
#include "common/value.hpp"
#include "model/script_lines.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/declarations.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/big_m.hpp"
#include "model/data_comparisons.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/exact_reach.hpp"
#include "model/implication_regions.hpp"
#include "model/truth_rows.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/point_checks.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::float_of;
using nodes::is_comparison_op;
using nodes::kind_of;
using nodes::op_text;
using nodes::text_is;
using switched::dominant_integer_bound;

namespace {

// Rows a loop reserves room for at its start, at most (see reserve_rows).
constexpr long double kRowsReservedAtMost = 1 << 26;

const std::string_view kParameterKinds[] = {
    node_kind::kParameterInline,           node_kind::kParameterInlineIndexed,
    node_kind::kParameterExternal,         node_kind::kParameterExternalIndexed,
    node_kind::kParameterExternalExplicit, node_kind::kParameterExternalExplicitIndexed};

// The text Python prints for the coefficient map of a side.
std::string side_text(const SideCoefs& coefs) {
  std::string out = "defaultdict(<class 'float'>, {";
  bool first = true;
  for (const auto& e : coefs.entries()) {
    if (!first) out += ", ";
    first = false;
    if (e.by_column) out += std::to_string(e.column);
    else append_str_repr(out, e.name);
    out += ": ";
    append_float_repr(out, e.coef);
  }
  return out + "})";
}

}  // namespace

// The truth of a comparison between two texts of the data (`d <= "a"`,
// `s == t`; ordered by code point, bytewise over UTF-8), or none when a
// side is not a text.
std::optional<bool> text_comparison(const EvalParts& g, const Value& constr, const Value& env) {
  const Value* left = constr.get("left");
  const Value* right = constr.get("right");
  const Value* op = constr.get("op");
  if (!left || !right || !is_comparison_op(op)) return std::nullopt;
  if (!data_comparisons::may_be_text(*left) || !data_comparisons::may_be_text(*right)) return std::nullopt;
  std::optional<LinearForm> l, r;
  runs_cleanly([&] { l = eval_expr(g, *left, env); }, /*absorb_all=*/true);
  if (!l || !l->ground() || !l->constant.is_str()) return std::nullopt;
  runs_cleanly([&] { r = eval_expr(g, *right, env); }, /*absorb_all=*/true);
  if (!r || !r->ground() || !r->constant.is_str()) return std::nullopt;
  const int c = l->constant.as_str().compare(r->constant.as_str());
  const std::string& o = op->as_str();
  return o == "==" ? c == 0 : o == "!=" ? c != 0 : o == "<" ? c < 0 : o == "<=" ? c <= 0 : o == ">" ? c > 0 : c >= 0;
}

// Whether an expression holds no truth anywhere (see constraint_pass.hpp).
bool plain_arithmetic(const Value& node) {
  DepthGuard guard(" while reading the sides of a comparison");
  if (node.is_sequence()) {
    for (const Value& item : node.items())
      if (!plain_arithmetic(item)) return false;
    return true;
  }
  if (!node.is_map()) return true;
  const std::string_view k = kind_of(node);
  // (the kind read once: every node of a large model's rows passes here)
  const bool truth = k == node_kind::kParens
                         ? nodes::truth_valued(node)
                         : k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot ||
                               k == node_kind::kImplies || (k == node_kind::kBinop && is_comparison_op(node.get("op")));
  if (truth || k == node_kind::kBooleanLiteral || k == node_kind::kConditional) return false;
  // (read in place: every row of a large model passes here)
  bool plain = true;
  node.map().for_each([&](const Value&, const Value& v) { plain = plain && plain_arithmetic(v); });
  return plain;
}

// The truth of a comparison that the intervals of its sides' columns (their
// bounds, and the bounds collected from the model's rows) decide under the
// loop values, by the rule both back ends read comparisons by; none where
// they leave it open or a side is no linear form.
std::optional<bool> decided_by_bounds(const EvalParts& g, const Value& comparison, const Value& env,
                                      const Narrowed* narrowed) {
  const Value* left = comparison.get("left");
  const Value* right = comparison.get("right");
  const Value* op = comparison.get("op");
  if (!left || !right || !is_comparison_op(op) || !plain_arithmetic(*left) || !plain_arithmetic(*right))
    return std::nullopt;
  std::optional<Affine> a;
  runs_cleanly([&] { a = affine_difference(g, *left, *right, env); }, /*absorb_all=*/true);
  if (!a || std::isnan(a->constant)) return std::nullopt;
  // (a side against an infinite constant lies past it, whatever its columns)
  if (std::isinf(a->constant)) {
    for (const auto& e : a->entries)
      if (!std::isfinite(e.second)) return std::nullopt;
    return decided_by_infinity(a->constant, op->as_str());
  }
  const bool implied = !implies_bounds(g, comparison);
  const std::string& o = op->as_str();
  if (o == "==" || o == "!=") {
    // Over whole-number columns the side may never reach 0 between its bounds.
    std::vector<double> coefficients;
    bool whole = !a->entries.empty();
    for (const auto& [col, coef] : a->entries) {
      whole = whole && whole_column(g, col);
      coefficients.push_back(coef);
    }
    if (whole && switched::zero_on_grid(coefficients, a->constant) == std::optional<bool>(false)) return o == "!=";
  }
  Interval d{a->constant, a->constant};
  for (const auto& [col, coef] : a->entries) {
    if (coef == 0.0) continue;
    add_scaled(d, coef, narrowed && narrowed->first == col ? narrowed->second : decision_interval(g, col, implied));
  }
  return switched::decided_by_interval(d, op->as_str());
}

namespace {

// The difference of a comparison's sides where it reads one column: that
// column, its coefficient and the constant; none where it reads no column
// or more than one, or is not plain arithmetic.
struct OneColumnDifference {
  int64_t col;
  double coefficient;
  double constant;
};
std::optional<OneColumnDifference> one_column_difference(const EvalParts& g, const Value& comparison,
                                                         const Value& env) {
  const Value& left = comparison.at("left");
  const Value& right = comparison.at("right");
  if (!plain_arithmetic(left) || !plain_arithmetic(right)) return std::nullopt;
  std::optional<Affine> d;
  runs_cleanly([&] { d = affine_difference(g, left, right, env); }, /*absorb_all=*/true);
  if (!d) return std::nullopt;
  std::optional<OneColumnDifference> one;
  for (const auto& [col, coef] : d->entries) {
    if (coef == 0.0) continue;
    if (one) return std::nullopt;
    one = OneColumnDifference{col, coef, 0.0};
  }
  if (one) one->constant = d->constant;
  return one;
}

}  // namespace

// An implication whose antecedent is a comparison over one column, with the
// comparisons of its consequent that the antecedent's region of that column
// decides written as constants (model/implication_regions.hpp); none where
// nothing is decided.
std::optional<Value> settle_under_antecedent(const EvalParts& g, const Value& constr, const Value& env) {
  const std::optional<implication_regions::AntecedentComparison> a = implication_regions::antecedent_comparison(constr);
  if (!a) return std::nullopt;
  const Value* cons = constr.get("consequent");
  const std::optional<OneColumnDifference> one = one_column_difference(g, a->node, env);
  if (!one) return std::nullopt;
  const std::string& o = a->op;
  const bool whole = whole_column(g, one->col);
  // (not the rows' bounds where the antecedent is one of those rows: a
  // consequent decided false reads it as failing)
  const Interval column = decision_interval(g, one->col, !implies_bounds(g, a->node));
  std::optional<Interval> region =
      implication_regions::antecedent_region(column, one->coefficient, one->constant, o, whole);
  if (!region) return std::nullopt;
  const Narrowed narrowed{one->col, *region};
  Value settled = data_comparisons::settle_comparisons_in(
      *cons, [&](const Value& comparison) { return decided_by_bounds(g, comparison, env, &narrowed); });
  if (settled.same(*cons)) return std::nullopt;
  return nodes::with_field(constr, "consequent", settled);
}

Value without_implied_branches(const EvalParts& g, const Value& truth, const Value& env, bool anywhere) {
  auto read = [&](const Value& comparison) -> std::optional<implication_regions::OneColumn> {
    const std::optional<OneColumnDifference> one = one_column_difference(g, comparison, env);
    if (!one) return std::nullopt;
    return implication_regions::OneColumn{std::to_string(one->col), one->coefficient, one->constant,
                                          decision_interval(g, one->col, !implies_bounds(g, comparison)),
                                          whole_column(g, one->col)};
  };
  auto decide = [&](const Value& comparison, const implication_regions::ColumnRegion& region) {
    const Narrowed narrowed{std::stoll(region.key), region.region};
    return decided_by_bounds(g, comparison, env, &narrowed);
  };
  return implication_regions::without_implied_branches(truth, read, decide, anywhere);
}

// ---- the frame ---------------------------------------------------------------------

void handle_constraint(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  DepthGuard guard(" while dispatching a constraint");
  if (!constr.is_map()) not_a_node("A constraint", constr);
  // While constraints are dispatched, the evaluator reifies truth values
  // (a "!=" between two of them, one standing as a number) through this
  // pass's build state.
  ReifierScope reifiers(g, ctx);
  // Comparisons of texts in its logic are constants under the loop values:
  // decided first, so that none is switched (a text has no bounds).
  {
    Value settled = data_comparisons::settle(
        constr, [](const Value&) { return false; },
        [&](const Value& comparison) { return text_comparison(g, comparison, env); });
    if (!settled.same(constr)) {
      handle_constraint(g, ctx, settled, env);
      return;
    }
  }
  // Comparisons in its logic that the bounds of their sides decide are
  // constants too: never switched (a switched one could need a big-M its
  // bounds do not give).
  {
    Value settled = data_comparisons::settle_comparisons(
        constr, [&](const Value& comparison) { return decided_by_bounds(g, comparison, env); });
    if (!settled.same(constr)) {
      handle_constraint(g, ctx, settled, env);
      return;
    }
  }
  // So are boolean variables in its logic that the rows of other
  // constraints fix.
  {
    Value settled =
        data_comparisons::settle_names(constr, [&](const Value& name) { return decided_name(g, name, env); });
    if (!settled.same(constr)) {
      handle_constraint(g, ctx, settled, env);
      return;
    }
  }
  // A branch of a disjunction that implies another adds nothing: it is left
  // out before any row is switched for the disjunction.
  {
    Value settled = without_implied_branches(g, constr, env);
    if (!settled.same(constr)) {
      handle_constraint(g, ctx, settled, env);
      return;
    }
  }
  // Comparisons in a row of numbers that the bounds of their sides decide
  // are the numbers 0 or 1 (only the sides' bounds: what the row implies for
  // a truth is no ground to settle it).
  if (text_is(constr.get("type"), node_kind::kConstraint)) {
    const Value* l = constr.get("left");
    const Value* r = constr.get("right");
    if (l && r && !nodes::truth_valued(*l) && !nodes::truth_valued(*r)) {
      auto decide = [&](const Value& comparison) { return decided_by_bounds(g, comparison, env); };
      Value fl = truth_rows::settle_arithmetic(*l, decide), fr = truth_rows::settle_arithmetic(*r, decide);
      if (!fl.same(*l) || !fr.same(*r)) {
        handle_constraint(g, ctx, nodes::with_field(nodes::with_field(constr, "left", fl), "right", fr), env);
        return;
      }
    }
  }
  // Where the antecedent holds, its one column lies in a narrower region,
  // which may decide comparisons of the consequent.
  if (text_is(constr.get("type"), node_kind::kImplicationConstraint))
    if (std::optional<Value> settled = settle_under_antecedent(g, constr, env)) {
      handle_constraint(g, ctx, *settled, env);
      return;
    }
  // A row of truths that holds whatever each is says nothing: none of them
  // is switched.
  if (text_is(constr.get("type"), node_kind::kConstraint) && truth_rows::holds_whatever_truths(constr)) return;
  // A row of numbers and one truth is that truth required.
  if (text_is(constr.get("type"), node_kind::kConstraint))
    if (std::optional<Value> row = truth_rows::single_truth_row(constr)) {
      handle_constraint(g, ctx, *row, env);
      return;
    }
  // Truth constants fold away first (on a copy: the caller's node stays as
  // written); a constraint they decide needs no rows, or can never hold.
  if (std::optional<Value> folded = fold_constraint_constants(model_input(g), g.notes, ctx, constr)) {
    if (!folded->is_none()) handle_constraint(g, ctx, *folded, env);
    return;
  }
  const bool comparison_node = text_is(constr.get("type"), node_kind::kConstraint);
  // A conjunction that must hold is its parts, each a constraint of its own.
  if (comparison_node && split_conjunction(g, ctx, constr, env)) return;

  // Step 1: a side that is a parameter without data.
  if (comparison_node && (is_unbound_param_node(g, constr.get_or("left", Value())) ||
                          is_unbound_param_node(g, constr.get_or("right", Value()))))
    throw SemanticError("Constraint references parameter with no data provided");

  // A comparison of two texts is decided by the data: no row, or one that never holds.
  if (comparison_node)
    if (std::optional<bool> holds = text_comparison(g, constr, env)) {
      if (*holds) return;
      g.notes.add("# Never holds: " +
                  one_line(traverse_expression(model_input(g), constr.at("left")) + " " + str(constr.at("op")) + " " +
                           traverse_expression(model_input(g), constr.at("right"))));
      push_sparse_row(*ctx.state, {}, Value::real(-1.0), false);
      return;
    }

  // Step 2.
  if (form_tree_constant(g, ctx, constr, env)) return;

  // Step 3.
  if (module_log(g).debug_on()) module_log(g).debug("[SciPyCSCCodeGenerator] handle_constraint: " + str(constr));

  // Step 4: the guarded block. A boolean "!=" that cannot be reified here is
  // left to the "!=" encodings of step 13.
  if (comparison_node) {
    bool ended = false;
    runs_cleanly([&] { ended = form_boolean_inequality(g, ctx, constr, env); });
    if (ended) return;
    runs_cleanly([&] { collect_simple_bound(g, constr, env); }, /*absorb_all=*/true);
  }

  // Step 5.
  if (form_implies_literal(g, ctx, constr, env)) return;

  // Step 6.
  if (text_is(constr.get("type"), node_kind::kImplicationConstraint)) {
    form_implication(g, ctx, constr, env);
    return;
  }

  // Step 7: kind dispatch.
  const Value& kind = constr.at("type");
  if (kind.is_str() && kind.as_str() == node_kind::kConstraint) {
    // Step 8: the working operands.
    FormOperands w{constr.at("left"), constr.at("right"), constr.get_or("op", Value())};
    // Steps 9 to 11.
    if (form_weighted_sum_early(g, ctx, constr, w, env)) return;
    form_sum_of_comparisons(g, ctx, w, env);
    form_reified_count_early(g, ctx, w, env);
    // Step 12, then steps 13 to 23.
    normalise_comparison_node(constr, w);
    if (form_not_equal(g, ctx, constr, w, env)) return;
    if (form_negation_literal(g, ctx, constr, w, env)) return;
    if (form_column_equals_expression(g, ctx, constr, w, env)) return;
    if (form_reified_bool_sum(g, ctx, constr, w, env)) return;
    if (form_tree_literal(g, ctx, constr, w, env)) return;
    if (form_bool_relation(g, ctx, constr, w, env)) return;
    if (form_weighted_sum(g, ctx, constr, w, env)) return;
    if (form_count(g, ctx, constr, w, env)) return;
    if (form_reified_count(g, ctx, constr, w, env)) return;
    if (form_and_or_literal(g, ctx, constr, w, env)) return;
    if (form_disjunction(g, ctx, constr, w, env)) return;

    // Step 24.
    general_linear_row(g, ctx, constr, w.left, w.right, env);
    return;
  }
  if (kind.is_str() && kind.as_str() == node_kind::kForallConstraint) {
    // Step 25.
    unroll_forall(g, ctx, constr, env);
    return;
  }
  // Step 26: a kind the back end does not handle. Skipping it would solve a
  // different problem.
  if (module_log(g).debug_on()) module_log(g).debug("Unsupported constraint type: " + str(kind));
  throw SemanticError(written::not_taken(constr, "a constraint"), written::line_of(constr));
}

std::optional<Value> fold_constraint_constants(const ModelInput& input, const ScriptNotes& notes, BuildContext& ctx,
                                               const Value& constr) {
  std::string_view kind = kind_of(constr);
  auto literal = [](const Value& n) -> std::optional<bool> {
    Value u = unwrap_paren(n);
    if (kind_of(u) != node_kind::kBooleanLiteral) return std::nullopt;
    return u.get_or("value", Value()).truthy();
  };
  auto node_with = [&](const char* a, const Value& va, const char* b, const Value& vb) {
    Value out = copy_map(constr);
    out.map().set(std::string_view(a), va);
    out.map().set(std::string_view(b), vb);
    return out;
  };
  if (kind == node_kind::kConstraint) {
    Value l = constr.get_or("left", Value()), r = constr.get_or("right", Value());
    Value fl = fold_truth_constants(l), fr = fold_truth_constants(r);
    std::optional<bool> a = literal(fl), b = literal(fr);
    const Value* op = constr.get("op");
    if (a && b && op && op->is_str()) {
      const std::string& o = op->as_str();
      double x = *a ? 1.0 : 0.0, y = *b ? 1.0 : 0.0;
      bool holds = o == "=="   ? x == y
                   : o == "!=" ? x != y
                   : o == "<=" ? x <= y
                   : o == ">=" ? x >= y
                   : o == "<"  ? x < y
                   : o == ">"  ? x > y
                               : true;
      if (!holds)
        never_holds(notes, *ctx.state, traverse_expression(input, l) + " " + o + " " + traverse_expression(input, r));
      return Value();
    }
    if (fl.same(l) && fr.same(r)) return std::nullopt;
    return node_with("left", fl, "right", fr);
  }
  if (kind == node_kind::kImplicationConstraint) {
    Value l = constr.get_or("antecedent", Value()), r = constr.get_or("consequent", Value());
    Value fl = fold_truth_constants(l), fr = fold_truth_constants(r);
    std::optional<bool> a = literal(fl), b = literal(fr);
    auto required = [&](const Value& e) {
      Value c = Value::new_map();
      c.map().set("type", Value::str(std::string(node_kind::kConstraint)));
      c.map().set("op", Value::str("=="));
      c.map().set("left", e);
      Value t = Value::new_map();
      t.map().set("type", Value::str(std::string(node_kind::kBooleanLiteral)));
      t.map().set("value", Value::boolean(true));
      t.map().set("sem_type", Value::str("boolean"));
      c.map().set("right", t);
      return c;
    };
    if ((a && !*a) || (b && *b)) return Value();  // holds whatever the columns hold
    if (a) return required(fr);
    if (b) {
      Value n = Value::new_map();
      n.map().set("type", Value::str(std::string(node_kind::kNot)));
      n.map().set("value", fl);
      n.map().set("sem_type", Value::str("boolean"));
      return required(n);
    }
    if (fl.same(l) && fr.same(r)) return std::nullopt;
    return node_with("antecedent", fl, "consequent", fr);
  }
  return std::nullopt;
}

bool split_conjunction(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  if (!text_is(constr.get("op"), "==")) return false;
  Value l = unwrap_paren(constr.get_or("left", Value())), r = unwrap_paren(constr.get_or("right", Value()));
  auto is_true = [](const Value& n) {
    return kind_of(n) == node_kind::kBooleanLiteral && n.get_or("value", Value()).truthy();
  };
  if (kind_of(l) != node_kind::kAnd && kind_of(r) == node_kind::kAnd) std::swap(l, r);
  if (kind_of(l) != node_kind::kAnd || !is_true(r)) return false;
  std::vector<Value> parts;
  flatten_chain(l, node_kind::kAnd, parts);
  const Value* line = constr.get("lineno");
  // A comparison of two numbers: its truth, known now.
  auto constant_truth = [](const Value& part) -> std::optional<bool> {
    if (kind_of(part) != node_kind::kBinop || !is_comparison_op(part.get("op"))) return std::nullopt;
    const Value pl = part.get_or("left", Value()), pr = part.get_or("right", Value());
    if (kind_of(pl) != node_kind::kNumber || kind_of(pr) != node_kind::kNumber) return std::nullopt;
    const std::string op = op_text(part.get_or("op", Value()));
    const double a = float_of(pl.get_or("value", Value::integer(0))),
                 b = float_of(pr.get_or("value", Value::integer(0)));
    return op == "=="   ? a == b
           : op == "!=" ? a != b
           : op == "<=" ? a <= b
           : op == ">=" ? a >= b
           : op == "<"  ? a < b
                        : a > b;
  };
  // Constant parts fold first: one that fails makes the whole constraint
  // one that never holds, and the other parts need no rows (nor a big-M).
  for (const Value& raw : parts) {
    const Value part = unwrap_paren(raw);
    if (std::optional<bool> holds = constant_truth(part); holds && !*holds) {
      never_holds(g.notes, *ctx.state, traverse_expression(model_input(g), part));
      return true;
    }
  }
  for (const Value& raw : parts) {
    const Value part = unwrap_paren(raw);
    if (constant_truth(part)) continue;  // holds, as the pass above found
    Value c = Value::new_map();
    c.map().set("type", Value::str(std::string(node_kind::kConstraint)));
    const std::string op = kind_of(part) == node_kind::kBinop ? op_text(part.get_or("op", Value())) : std::string();
    if (kind_of(part) == node_kind::kBinop && is_comparison_op(part.get("op"))) {
      const Value pl = part.get_or("left", Value()), pr = part.get_or("right", Value());
      c.map().set("op", Value::str(op));
      c.map().set("left", pl);
      c.map().set("right", pr);
    } else {
      c.map().set("op", Value::str("=="));
      c.map().set("left", raw);
      Value t = Value::new_map();
      t.map().set("type", Value::str(std::string(node_kind::kBooleanLiteral)));
      t.map().set("value", Value::boolean(true));
      t.map().set("sem_type", Value::str("boolean"));
      c.map().set("right", t);
    }
    if (line) c.map().set("lineno", *line);
    handle_constraint(g, ctx, c, env);
  }
  return true;
}

bool is_unbound_param_node(const ModelInput& input, const Value& node) {
  std::string_view k = kind_of(node);
  if (k != node_kind::kName && k != node_kind::kIndexedName) return false;
  const Value* name = node.get(k == node_kind::kName ? "value" : "name");
  if (!name || name->is_none()) return false;
  return is_unbound_param(input, *name);
}

bool is_unbound_param(const ModelInput& input, const Value& name) {
  const Value* decl = model_decls(input).find(name, nullptr);
  if (!decl) return false;
  std::string_view dt = kind_of(*decl);
  bool parameter = false;
  for (std::string_view p : kParameterKinds) parameter = parameter || dt == p;
  if (!parameter) return false;
  if (dt == node_kind::kParameterInline || dt == node_kind::kParameterInlineIndexed) {
    const Value* v = decl->get("value");
    if (v && !v->is_none()) return false;
  }
  const Value* entry = model_data(input).is_map() ? model_data(input).map().find(name) : nullptr;
  return !entry || entry->is_none();
}

// ---- forall unrolling ------------------------------------------------------------------

void unroll_forall(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  const Value* iterators = constr.get("iterators");
  if (!iterators || iterators->is_none()) throw unsupported_type_error("forall_constraint", "missing iterators");
  std::vector<Value> body;
  if (const Value* one = constr.map().find(std::string_view("constraint"))) {
    body.push_back(*one);
  } else if (const Value* many = constr.map().find(std::string_view("constraints"))) {
    if (!many->is_sequence()) throw TypeError("'" + many->type_name() + "' object is not iterable");
    body = many->items();
  } else {
    throw unsupported_type_error("forall_constraint", "missing constraint(s)");
  }
  const Value* filter = constr.get("index_constraint");
  if (filter && filter->is_none()) filter = nullptr;

  // Every range is worked out under the enclosing loop variables and the
  // values of the iterators before it, so `forall(i) forall(j in 1..i)` runs
  // j up to the current i.
  Value outer = env.is_map() && !env.map().empty() ? env : Value::new_map();
  // A forall's rows may each hold many entries (a sum inside): the entries
  // of its first rows, times its combinations, are checked against the
  // memory left at 64, 128, 256, ... combinations.
  Unrolling loop = forall_unrolling(constr);
  long double combinations = 0;
  loop.combinations = &combinations;
  loop.filter = filter;
  const BuildState& st = *ctx.state;
  auto entries = [&st] { return entry_count(st); };
  const size_t entries_before = entries();
  size_t visits = 0;
  // Comparisons of the body that are plain linear rows are compiled once;
  // each combination then writes its row without walking the tree (or, for
  // values the compiled row declines, through the dispatcher as any other).
  std::vector<std::optional<CompiledRow>> compiled(body.size());
  std::optional<CompiledTerms> compiled_filter;
  CompiledLoopLog log{"constraints", body.size()};
  log.filter = filter != nullptr;
  if (may_compile_loops(g))
    if (std::optional<std::vector<std::string>> names = plain_iterator_names(*iterators)) {
      for (size_t k = 0; k < body.size(); ++k) {
        compiled[k] = CompiledRow::compile(g, body[k], *names, outer);
        log.compiled_parts += compiled[k].has_value();
      }
      if (filter) compiled_filter = CompiledTerms::compile_filter(g, *filter, *names, outer);
      log.filter_compiled = compiled_filter.has_value();
    }
  SlotValues slots;
  walk_iterators_dynamic(
      g, *iterators, outer,
      [&](const Value& work, const std::vector<Value>& values) {
        ++log.combinations;
        const size_t done = visits++;
        // An unfiltered loop writes its body's rows at every combination.
        if (done == 0 && !filter && combinations * body.size() <= kRowsReservedAtMost)
          reserve_rows(*ctx.state, static_cast<size_t>(combinations) * body.size());
        if (done >= 64 && (done & (done - 1)) == 0) {
          const long double projected =
              static_cast<long double>(entries() - entries_before) / static_cast<long double>(done) * combinations;
          const std::string things = "nonzeros, going by its first " + std::to_string(done) + " combinations";
          refuse_if_too_large(projected, kBytesPerNonzero, things.c_str(),
                              [&] { return capitalised(loop.text(*iterators)); });
        }
        Value env2;
        auto env_now = [&]() -> const Value& {
          if (env2.is_none()) env2 = copy_map(work);
          return env2;
        };
        bool slots_read = false;
        if (filter) {
          bool keep = true;
          if (compiled_filter) {
            slots.read(values);
            slots_read = true;
          }
          if (!compiled_filter || !compiled_filter->holds(g, slots, keep)) keep = filter_holds(g, *filter, env_now());
          if (!keep) return;
        }
        ++log.kept;
        for (size_t k = 0; k < body.size(); ++k) {
          if (compiled[k]) {
            if (!slots_read) slots.read(values);
            slots_read = true;
            if (compiled[k]->emit(g, *ctx.state, slots)) {
              ++log.by_compiled;
              continue;
            }
          }
          ++log.by_tree;
          const Value& inner = body[k];
          InnerConstraint at(inner);
          record_point_check(g, inner, env_now());
          handle_constraint(g, ctx, inner, env_now());
        }
      },
      loop);
  log.write(g, loop.text(*iterators));
}

// ---- the general linear row ---------------------------------------------------------------

void general_linear_row(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& left,
                        const Value& right, const Value& env) {
  // A truth value on a side counts as 1 or 0; over decision variables the
  // evaluator stands its truth column in for it.
  LinearSide lhs = accumulate_sum_to_dict(g, left, env, 1.0);
  LinearSide rhs = accumulate_sum_to_dict(g, right, env, 1.0);
  const bool debug = module_log(g).debug_on();
  if (debug) {
    module_log(g).debug("[SciPyCSCCodeGenerator] lhs_dict: " + side_text(lhs.coefs) +
                        ", lhs_const: " + float_repr(lhs.constant));
    module_log(g).debug("[SciPyCSCCodeGenerator] rhs_dict: " + side_text(rhs.coefs) +
                        ", rhs_const: " + float_repr(rhs.constant));
  }

  const int64_t width = static_cast<int64_t>(column_model(g).var_names.size());
  std::vector<std::pair<int64_t, double>> terms;
  terms.reserve(lhs.coefs.entries().size() + rhs.coefs.entries().size());
  auto add_side = [&](const LinearSide& side, double factor, const char* label) {
    for (const SideCoefs::Entry& e : side.coefs.entries()) {
      std::optional<int64_t> idx;
      if (e.by_column) {
        int64_t col = e.column < 0 ? e.column + width : e.column;  // list indexing
        if (col < 0 || col >= width) throw IndexError("list index out of range");
        idx = col;
      } else {
        idx = column_of_entry(g, e);
        if (idx && (*idx < 0 || *idx >= width)) throw IndexError("list index out of range");
      }
      if (debug) {
        std::string key = e.by_column ? std::to_string(e.column) : e.name;
        module_log(g).debug(std::string("[SciPyCSCCodeGenerator] ") + label + " vname: " + key + ", coef: " +
                            float_repr(e.coef) + ", idx: " + (idx ? std::to_string(*idx) : std::string("None")));
      }
      // A key that names no column contributes nothing.
      if (idx) terms.emplace_back(*idx, factor > 0 ? e.coef : -e.coef);
    }
  };
  add_side(lhs, 1.0, "LHS");
  add_side(rhs, -1.0, "RHS");
  std::vector<std::pair<int64_t, double>> row = row_from_terms(std::move(terms));
  double rhs_value = rhs.constant - lhs.constant;

  if (debug) {
    std::vector<double> dense(static_cast<size_t>(width), 0.0);
    for (const auto& [col, v] : row) dense[col] = v;
    std::string text = "[";
    for (size_t j = 0; j < dense.size(); ++j) {
      if (j) text += ", ";
      append_float_repr(text, dense[j]);
    }
    module_log(g).debug("[SciPyCSCCodeGenerator] Final constraint row: " + text +
                        "], rhs_value: " + float_repr(rhs_value));
  }

  auto negated = [](std::vector<std::pair<int64_t, double>> r) {
    for (auto& e : r) e.second = -e.second;
    return r;
  };
  BuildState& state = *ctx.state;
  const Value& op = constr.at("op");
  const std::string o = op.is_str() ? op.as_str() : std::string();
  // A column as the refusals name it: as the model writes it; one the build
  // added stands for a truth of the constraint.
  auto column_text = [&](int64_t col) {
    const size_t j = static_cast<size_t>(col);
    return j < column_model(g).variable_pass_columns
               ? str_repr(written_column_name(model_input(g), column_model(g).var_names[j]))
               : std::string("a truth value");
  };
  // A column scaled by an infinity (`infinity`, or 1e20 and more) leaves its
  // constant part undefined too: the coefficient is the fault to name.
  for (const auto& [col, a] : row)
    if (!std::isfinite(a))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(a) + " of " + column_text(col) +
                          " in the constraint '" + written::comparison(left, o, right) + "' is " +
                          (std::isnan(a) ? "undefined (NaN)" : kInfiniteCoefficient) + ".");
  if (!std::isfinite(rhs_value) && (o == "==" || o == "<=" || o == ">=" || o == "<" || o == ">")) {
    // An infinite constant decides the comparison whatever the columns hold:
    // `x <= infinity` states nothing, `x >= infinity` can never hold.
    if (std::isnan(rhs_value))
      throw SemanticError("Semantic Error: the constant part of the constraint '" +
                          written::comparison(left, o, right) +
                          "' is undefined (NaN): infinities on both sides cancel nowhere.");
    std::string text = one_line(traverse_expression(model_input(g), left) + " " + o + " " +
                                traverse_expression(model_input(g), right));
    const bool holds = rhs_value > 0 ? (o == "<=" || o == "<") : (o == ">=" || o == ">");
    if (holds) return;
    g.notes.add("# Never holds: " + text);
    push_sparse_row(state, {}, Value::real(-1.0), false);
    return;
  }
  // Values a solver would read as infinite, or refuse, are refused here with
  // the constraint they come from.
  auto too_large = [&](const std::string& what, const char* why) {
    throw SemanticError("Semantic Error: " + what + " in the constraint '" + written::comparison(left, o, right) +
                        "' is too large for the solvers (" + why + ").");
  };
  if (std::fabs(rhs_value) >= kSolverInfinity)
    too_large("the constant " + float_repr(rhs_value),
              "they read 1e20 and more as infinite; write infinity for no bound, or scale the model");
  for (const auto& [col, a] : row)
    if (!(std::fabs(a) < kSolverLargestEntry))
      too_large("the coefficient " + float_repr(a) + " of " + column_text(col), "below 1e15; scale the model");
  // A less-or-equal row, with a huge coefficient on an integer column
  // tightened first (see tighten_dominant_integer).
  auto push_le = [&](std::vector<std::pair<int64_t, double>> r, double b, const Value& as_written) {
    if (tighten_dominant_integer(g, r, b)) push_sparse_row(state, r, Value::real(b), false);
    else push_sparse_row(state, r, as_written, false);
  };
  // A huge coefficient on an integer column beside a continuous one: each
  // side cut down, in the units of the continuous column, where the other
  // terms keep a part in both (1e-5*unit + 1e9*x == 3000000000.000005 pins
  // unit to 0.477 at x = 3, which a solver holds to 1e-7 in the row's own
  // units: to a hundredth of unit).
  auto cut_both = [&]() {
    std::vector<switched::GapTerm> terms;
    for (const auto& [col, a] : row) terms.push_back({a, whole_column(g, col)});
    if (row.size() < 2 || !switched::any_continuous(terms)) return false;
    std::vector<std::pair<int64_t, double>> below = row, above = negated(row);
    double below_rhs = rhs_value, above_rhs = -rhs_value;
    if (!tighten_dominant_integer(g, below, below_rhs) || below.size() < 2 ||
        !tighten_dominant_integer(g, above, above_rhs) || above.size() < 2)
      return false;
    in_gap_units(g, below, below_rhs);
    in_gap_units(g, above, above_rhs);
    push_sparse_row(state, below, Value::real(below_rhs), false);
    push_sparse_row(state, above, Value::real(above_rhs), false);
    return true;
  };
  if (o == "==") {
    if (!cut_both()) push_sparse_row(state, row, Value::real(rhs_value), true);
  } else if (o == "<=") {
    push_le(row, rhs_value, Value::real(rhs_value));
  } else if (o == ">=") {
    push_le(negated(row), -rhs_value, Value::real(-rhs_value));
  } else if ((o == ">" || o == "<") && strict_row_ruled_out(g, row, o, rhs_value)) {
    // Its columns' bounds hold at every point of the model: the model has
    // none, whatever M the switched rows would need.
    g.notes.add("# Never holds within its variables' bounds: " +
                one_line(traverse_expression(model_input(g), left) + " " + o + " " +
                         traverse_expression(model_input(g), right)));
    push_sparse_row(state, {}, Value::real(-1.0), false);
  } else if (o == ">" || o == "<") {
    // A huge coefficient on an integer column cut down first, where the
    // other terms keep a part: the gap is then read at the size of what
    // is left, not of the constant the huge term cancels (5e8*y +
    // 0.000001*ten < 1000000000.0000015 leaves 1e-6*ten < 1.55e-6 at
    // y = 2, where 16 units in the last place of 1e9 are 3.6e-6).
    std::vector<std::pair<int64_t, double>> cut = o == "<" ? row : negated(row);
    double cut_rhs = o == "<" ? rhs_value : -rhs_value;
    std::vector<switched::GapTerm> terms;
    for (const auto& [col, a] : row) terms.push_back({a, whole_column(g, col)});
    if (cut.size() > 1 && switched::any_continuous(terms) && tighten_dominant_integer(g, cut, cut_rhs, true)) {
      // (the column's bound alone where every value of the others keeps
      // the row strictly: a bound as it stands)
      if (cut.size() == 1) {
        push_sparse_row(state, cut, Value::real(cut_rhs), false);
        return;
      }
      in_gap_units(column_model(g), cut, cut_rhs);
      const double adjusted = strict_row_rhs(column_model(g), memo_tables(g), "<", cut_rhs, cut);
      push_sparse_row(state, cut, Value::real(adjusted), false);
      return;
    }
    // Over whole numbers alone, a huge coefficient whose column alone
    // decides the row: its bound, the strict step taken exactly on the row
    // as written (1234567.89*b < -3703703.669991 is b <= -3, where a step
    // to the grid first, in doubles, then read b <= -4).
    if (!switched::any_continuous(terms)) {
      std::vector<std::pair<int64_t, double>> bound = cut;
      double bound_rhs = cut_rhs;
      if (tighten_dominant_integer(g, bound, bound_rhs, true) && bound.size() == 1) {
        push_sparse_row(state, bound, Value::real(bound_rhs), false);
        return;
      }
    }
    // (see strict_row_rhs: a margin of BOOL_EPS would be lost in the
    // solver's tolerances over whole numbers, and in doubles far from 0)
    const double adjusted_rhs = strict_row_rhs(column_model(g), memo_tables(g), o, rhs_value, row);
    if (o == "<") push_le(row, adjusted_rhs, Value::real(adjusted_rhs));
    else push_le(negated(row), -adjusted_rhs, Value::real(-adjusted_rhs));
  } else {
    if (debug) module_log(g).debug("Unsupported op: " + str(op));
    // No row would leave the constraint out of the problem.
    throw unsupported_operator_error("constraint", str_clipped(op));
  }
}

namespace {

// A declared end of a column as a number; NaN where it has none.
double column_end(const ColumnModel& columns, int64_t col, bool upper) {
  if (col < 0 || static_cast<size_t>(col) >= columns.bounds.size()) return std::numeric_limits<double>::quiet_NaN();
  const Value v = upper ? columns.bounds.hi(col) : columns.bounds.lo(col);
  return v.is_number() ? v.to_double() : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

bool strict_row_ruled_out(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& row,
                          const std::string& op, double rhs) {
  return switched::strict_row_ruled_out(
      row, op, rhs, [&](int64_t col) { return column_end(columns, col, false); },
      [&](int64_t col) { return column_end(columns, col, true); });
}

void in_gap_units(const ColumnModel& columns, std::vector<std::pair<int64_t, double>>& row, double& rhs) {
  switched::into_gap_units(row, rhs, [&](int64_t col) { return whole_column(columns, col); });
}

bool tighten_dominant_integer(const ColumnModel& columns, std::vector<std::pair<int64_t, double>>& row, double& rhs,
                              bool strict) {
  return dominant_integer_bound(
      row, rhs, [&](int64_t col) { return column_end(columns, col, false); },
      [&](int64_t col) { return column_end(columns, col, true); },
      [&](int64_t col) { return whole_column(columns, col); }, strict);
}

// ---- bound collection ------------------------------------------------------------------------

void collect_simple_bound(const FormParts& g, const Value& constr, const Value& env) {
  const Value* op = constr.get("op");
  if (!op || !op->is_str()) return;
  const std::string& o = op->as_str();
  if (o != ">=" && o != "<=" && o != "==") return;
  Value left = constr.get_or("left", Value());
  Value right = constr.get_or("right", Value());
  const Value* var;
  const Value* num;
  bool lower, upper;
  if (is_var_node(left) && is_num_node(right)) {
    var = &left, num = &right;
    lower = o == ">=" || o == "==";
    upper = o == "<=" || o == "==";
  } else if (is_var_node(right) && is_num_node(left)) {
    // k >= x bounds x from above, k <= x from below.
    var = &right, num = &left;
    lower = o == "<=" || o == "==";
    upper = o == ">=" || o == "==";
  } else {
    return;
  }
  const bool indexed = kind_of(*var) == node_kind::kIndexedName;
  Value vname = indexed ? Value::str(multi_indexed_var_name(g, *var, env, nullptr)) : var->at("value");
  double val = float_of(num->at("value"));
  if (lower && upper) tighten_collected_bounds(g, vname, val);
  else if (lower) tighten_lower_bound(g, vname, val);
  else tighten_upper_bound(g, vname, val);
  if (!indexed) return;
  // The declared name keeps the loosest bound stated for any of its elements.
  const Value& base = var->at("name");
  if (lower) {
    const Value* cur = column_model(g).collected_lbs->map().find(base);
    if (!cur || val < cur->to_double()) column_model(g).collected_lbs->map().set(base, Value::real(val));
  }
  if (upper) {
    const Value* cur = column_model(g).collected_ubs->map().find(base);
    if (!cur || val > cur->to_double()) column_model(g).collected_ubs->map().set(base, Value::real(val));
  }
}

}  // namespace tarvo::scipy
