// The pieces every constraint form shares: linear differences with their
// intervals, big-M values, comparisons tied to 0/1 columns, truth columns of
// trees, and the terms of a sum.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "common/value.hpp"
#include "model/script_lines.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/big_m.hpp"
#include "model/data_comparisons.hpp"
#include "model/implication_regions.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::comparison_node;
using nodes::comparison_op;
using nodes::field;
using nodes::float_of;
using nodes::kind_of;
using nodes::new_node;
using nodes::not_node;
using nodes::op_text;
using nodes::text_is;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;


// A copy of a node with one field replaced, made natively (the caller's node
// is left as it is).
Value with_field(const Value& node, std::string_view key, const Value& v) {
  Value out = copy_map(node);
  out.map().set(key, v);
  return out;
}

Entries scaled(const Entries& e, double f) {
  Entries out = e;
  for (auto& [col, v] : out) v *= f;
  return out;
}

}  // namespace

// ---- shared pieces ---------------------------------------------------------------------------

Affine affine_difference(const EvalParts& g, const Value& left, const Value& right, const Value& env_in) {
  Value env = env_in.is_map() ? env_in : Value::new_map();
  SideCoefs f;
  // A side's linear form; a bare value in place of a node counts as itself
  // when it is a number, else as 0.
  auto side = [&](const Value& node, double sign) {
    if (!node.is_map()) return node.is_number() ? sign * node.to_double() : 0.0;
    LinearForm lf = eval_operand(g, node, env);
    if (lf.constant.is_str())
      throw SemanticError("Non-numeric term '" + lf.constant.as_str() + "' in linear comparison; cannot linearize");
    if (!lf.constant.is_number())
      throw SemanticError("Unsupported constant type " + type_text(lf.constant) + " in linear comparison");
    for_each_coef(lf, [&](const std::string& name, double coef) {
      if (!column_of_term(g, name)) throw no_column(name);
      f.add_name(name, sign * coef);
    });
    return sign * lf.constant.to_double();
  };
  Affine a;
  a.constant = side(left, 1.0);
  a.constant += side(right, -1.0);
  a.entries = side_entries(g, f);
  for (const auto& [col, coef] : a.entries)
    if (!std::isfinite(coef))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(coef) + " of column " +
                          str_repr(column_model(g).var_names[static_cast<size_t>(col)]) +
                          " in a comparison is not a finite number");
  if (std::isnan(a.constant))
    throw SemanticError(
        "Semantic Error: the constant part of a comparison is undefined (NaN): infinities on both "
        "sides cancel nowhere");
  a.step = grid_step(g, a.entries);
  double lo = 0.0, hi = 0.0;
  bool bounded = true;
  for (const auto& [col, coef] : a.entries) {
    if (coef == 0.0) continue;
    auto [clo, chi] = column_interval(g, column_model(g).var_names[static_cast<size_t>(col)]);
    if (!clo || !chi) {
      bounded = false;
      break;
    }
    lo += coef >= 0 ? coef * *clo : coef * *chi;
    hi += coef >= 0 ? coef * *chi : coef * *clo;
  }
  if (bounded && std::isfinite(lo) && std::isfinite(hi)) {
    a.lo = lo;
    a.hi = hi;
  }
  return a;
}

double form_constant(MemoTables& memo, const char* name) {
  auto it = memo.form_constants_.find(name);
  if (it != memo.form_constants_.end()) return it->second;
  double d = host().module_float(name);
  memo.form_constants_.emplace(name, d);
  return d;
}

double grid_step(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& entries) {
  if (!columns.integrality) return 0.0;
  std::vector<double> coefficients;
  for (const auto& [col, coef] : entries) {
    if (!whole_column(columns, col)) return 0.0;
    coefficients.push_back(coef);
  }
  return switched::grid_step(coefficients);
}

double strict_row_rhs(const ColumnModel& columns, MemoTables& memo, const std::string& op, double rhs,
                      const std::vector<std::pair<int64_t, double>>& entries) {
  std::vector<std::pair<int64_t, double>> kept;
  for (const auto& e : entries)
    if (std::fabs(e.second) > 1e-12) kept.push_back(e);
  if (integral_entries(columns, kept)) return strict_adjusted_rhs(op, rhs, true).second;
  if (const double step = grid_step(columns, kept); step > 0.0) {
    // (the side is the grid's whole count of steps over the steps per unit,
    // the double nearest that decimal: rhs moved by the difference in
    // doubles lands a unit in the last place off it, past the point the
    // grid row means to keep)
    if (const std::optional<double> q = switched::steps_per_unit(step, rhs)) {
      const switched::GridUnits around = switched::grid_units(rhs, *q);
      const bool on_grid = around.floor == around.ceil;
      return op == ">" ? (on_grid ? around.ceil + 1.0 : around.ceil) / *q
                       : (on_grid ? around.floor - 1.0 : around.floor) / *q;
    }
    const switched::Thresholds at = switched::thresholds(-rhs, step, 0.0);
    return rhs + (op == ">" ? at.above : at.below);
  }
  std::vector<switched::GapTerm> terms;
  for (const auto& [col, coef] : kept) terms.push_back({coef, whole_column(columns, col)});
  const double gap = switched::resolvable_gap(form_constant(memo, "BOOL_EPS") * switched::gap_unit(terms), rhs);
  return op == ">" ? rhs + gap : rhs - gap;
}

// A solver takes a 0/1 column up to 1e-6 off its value (HiGHS's MIP
// feasibility tolerance, which SciPy does not let a script change) and a row
// up to 1e-6 past its bound, so a row switched by M may move by M * 1e-6 +
// 1e-6. A strict comparison keeps a gap ten times that, and at least BOOL_EPS.
constexpr double kGapPerBigM = 1e-5;

double strict_gap(MemoTables& memo, double big_m) {
  return std::max(form_constant(memo, "BOOL_EPS"), kGapPerBigM * big_m);
}

double cover_gap(MemoTables& memo, double m) {
  double gap = strict_gap(memo, m);
  return gap > 1.0 ? m + gap : m;
}

Thresholds thresholds_of(MemoTables& memo, double r, double step, double big_m) {
  const double gap = strict_gap(memo, big_m);
  // On a grid the next value is one step away; a step finer than the gap
  // cannot be told apart from the thresholds, and the gap takes its place.
  const std::optional<double> steps = switched::steps_per_unit(step, r);
  if (steps && (step >= 1.0 || step >= gap)) {
    const double q = *steps;
    const switched::GridUnits around = switched::grid_units(r, q);
    const double at_most = around.floor, at_least = around.ceil;
    return {at_most / q, at_least / q, (at_most + 1.0) / q, (at_least - 1.0) / q};
  }
  return {r, r, r + gap, r - gap};
}

std::optional<bool> decided_by_infinity(double constant, const std::string& op) {
  if (!std::isinf(constant)) return std::nullopt;
  // s + constant op 0 with s finite: the side is +infinity or -infinity.
  const bool up = constant > 0;
  if (op == "!=") return true;
  if (op == "==") return false;
  if (op == ">" || op == ">=") return up;
  if (op == "<" || op == "<=") return !up;
  return std::nullopt;
}

void reify_comparison_into(const EvalParts& g, BuildState& st, const Affine& a, const std::string& op, int64_t z,
                           const std::function<int64_t()>& side) {
  if (std::optional<bool> known = decided_by_infinity(a.constant, op)) {
    push_sparse_row(st, {{z, 1.0}}, Value::real(*known ? 1.0 : 0.0), true);
    return;
  }
  // The comparison is s op r; each direction is a switched row of s or -s.
  const double r = -a.constant;
  const Entries& s = a.entries;
  const Entries neg = scaled(a.entries, -1.0);
  auto on = [&](const Entries& e, double rhs, bool strict, std::vector<std::pair<int64_t, bool>> lits, bool fwd) {
    switch_row(g, st, e, rhs, strict, a.step, std::move(lits), z, fwd);
  };
  if (op == "<=") {
    on(s, r, false, {{z, true}}, true);     // z = 1: s <= r
    on(neg, -r, true, {{z, false}}, false);  // z = 0: s > r
  } else if (op == "<") {
    on(s, r, true, {{z, true}}, true);       // z = 1: s < r
    on(neg, -r, false, {{z, false}}, false);  // z = 0: s >= r
  } else if (op == ">=") {
    on(neg, -r, false, {{z, true}}, true);  // z = 1: s >= r
    on(s, r, true, {{z, false}}, false);     // z = 0: s < r
  } else if (op == ">") {
    on(neg, -r, true, {{z, true}}, true);  // z = 1: s > r
    on(s, r, false, {{z, false}}, false);   // z = 0: s <= r
  } else if (op == "==") {
    const int64_t w = side();  // w = 1 on the upper side of a difference, 0 on the lower
    on(s, r, false, {{z, true}}, true);                  // z = 1: s <= r
    on(neg, -r, false, {{z, true}}, true);               // z = 1: s >= r
    on(neg, -r, true, {{z, false}, {w, true}}, false);   // z = 0, w = 1: s > r
    on(s, r, true, {{z, false}, {w, false}}, false);     // z = 0, w = 0: s < r
  } else if (op == "!=") {
    const int64_t w = side();
    on(s, r, false, {{z, false}}, false);               // z = 0: s <= r
    on(neg, -r, false, {{z, false}}, false);            // z = 0: s >= r
    on(neg, -r, true, {{z, true}, {w, true}}, true);    // z = 1, w = 1: s > r
    on(s, r, true, {{z, true}, {w, false}}, true);      // z = 1, w = 0: s < r
  } else {
    throw unsupported_operator_error("comparison", op);
  }
}

void enforce_when(const EvalParts& g, BuildState& st, const Affine& a, const std::string& op, int64_t ind,
                  bool negated) {
  if (std::optional<bool> known = decided_by_infinity(a.constant, op)) {
    // Always holds: nothing to enforce; never holds: the indicator stays off.
    if (!*known) push_sparse_row(st, {{ind, 1.0}}, Value::real(negated ? 1.0 : 0.0), true);
    return;
  }
  const double r = -a.constant;
  // sign * s <= sign * r while the indicator holds.
  auto row = [&](double sign, bool strict) {
    switch_row(g, st, scaled(a.entries, sign), sign * r, strict, a.step, {{ind, !negated}});
  };
  if (op == "<=" || op == "==") row(1.0, false);
  if (op == ">=" || op == "==") row(-1.0, false);
  if (op == "<") row(1.0, true);
  if (op == ">") row(-1.0, true);
  if (op != "<=" && op != ">=" && op != "==" && op != "<" && op != ">")
    throw unsupported_operator_error("implication consequent", op);
}

bool boolean_valued(const ModelInput& input, const Value& node_in) {
  Value node = unwrap_paren(node_in);
  std::string_view k = kind_of(node);
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies ||
      k == node_kind::kBooleanLiteral)
    return true;
  if (k == node_kind::kBinop)
    return text_is(node.get("sem_type"), "boolean") && comparison_op(op_text(field(node, "op")));
  if (k == node_kind::kConstraint) return is_atomic_bool(node);
  if (k == node_kind::kName || k == node_kind::kIndexedName) return is_boolean_var_node(input, node);
  return false;
}

Value reifiable(const EvalParts& g, const Value& node, const Value& env) {
  DepthGuard guard(" while preparing a boolean expression");
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) {
    Value inner = field(node, "expression");
    Value r = reifiable(g, inner, env);
    return r.same(inner) ? node : r;
  }
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kImplies) {
    Value l = field(node, "left"), r = field(node, "right");
    Value l2 = reifiable(g, l, env), r2 = reifiable(g, r, env);
    if (l2.same(l) && r2.same(r)) return node;
    return with_field(with_field(node, "left", l2), "right", r2);
  }
  if (k == node_kind::kNot) {
    Value v = field(node, "value");
    Value v2 = reifiable(g, v, env);
    return v2.same(v) ? node : with_field(node, "value", v2);
  }
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    // A boolean decision variable holds when it is 1.
    if (!is_boolean_var_node(g, node)) return node;
    return new_node(
        {{"type", Value::str(std::string(node_kind::kConstraint))},
         {"op", Value::str("==")},
         {"left", node},
         {"right", new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(1)}})}});
  }
  if (k == node_kind::kConstraint && is_atomic_bool(node)) {
    // An atom v == 0/1 reads the variable as a truth value only when its
    // column is 0/1; any other variable is compared as a number.
    Value l = field(node, "left"), r = field(node, "right");
    const Value& var = is_var_node(l) && is_number_01(r) ? l : r;
    std::string name;
    if (runs_cleanly([&] { name = column_name_of(g, var, env); }, /*absorb_all=*/true) && is_01_column(g, name))
      return node;
    return comparison_node("==", l, r);
  }
  if (k != node_kind::kBinop || !text_is(node.get("sem_type"), "boolean")) return node;
  const std::string op = op_text(field(node, "op"));
  Value l = field(node, "left"), r = field(node, "right");
  if (op == "<" || op == ">") {
    // The negation of the comparison that holds where it does not; a
    // message about its rows quotes the one the model writes.
    Value opposite = comparison_node(op == "<" ? ">=" : "<=", l, r);
    opposite.map().set("written", node);
    return not_node(opposite);
  }
  if ((op == "==" || op == "!=") && boolean_valued(g, l) && boolean_valued(g, r)) {
    // Two truth values: equal, or exclusive or. A literal side folds away.
    Value lu = unwrap_paren(l), ru = unwrap_paren(r);
    if (kind_of(lu) == node_kind::kBooleanLiteral || kind_of(ru) == node_kind::kBooleanLiteral) {
      const Value& lit = kind_of(lu) == node_kind::kBooleanLiteral ? lu : ru;
      const Value& other = kind_of(lu) == node_kind::kBooleanLiteral ? r : l;
      if (kind_of(unwrap_paren(other)) == node_kind::kBooleanLiteral) return node;  // ground: the evaluator's business
      bool holds_when_true = field(lit, "value").truthy() == (op == "==");
      Value o = reifiable(g, other, env);
      return holds_when_true ? o : not_node(o);
    }
    Value x = comparison_node("!=", reifiable(g, l, env), reifiable(g, r, env));
    return op == "!=" ? x : not_node(x);
  }
  return node;
}

void defining_row(BuildState& st, int64_t column, bool forward) {
  st.defining.push_back(DefiningRow{st.ub_row_idx - 1, column, forward});
}

ReifierScope::ReifierScope(const FormParts& g, BuildContext& ctx) : g_(g) {
  if (pass_hooks(g).xor_reifier) return;
  BuildContext* c = &ctx;
  pass_hooks(g).xor_reifier = [parts = g, c](const Value& left, const Value& right, const Value& env2,
                                             const PassModes& modes) {
    FormParts p = parts;
    p.modes = modes;
    return truth_of(p, *c, comparison_node("!=", left, right), env2);
  };
  pass_hooks(g).value_reifier = [parts = g, c](const Value& node, const Value& env2, const PassModes& modes) {
    // The reification reads the comparisons inside symbolically, as the
    // constraint pass does.
    FormParts p = parts;
    p.modes = modes;
    p.modes.symbolic_bool = true;
    Value n = unwrap_paren(node);
    // A comparison built by hand may lack its truth-value mark.
    if (kind_of(n) == node_kind::kBinop && !text_is(n.get("sem_type"), "boolean"))
      n = with_field(n, "sem_type", Value::str("boolean"));
    return truth_of(p, *c, n, env2);
  };
  installed_ = true;
  // The outermost scope also reads the module's constants afresh for its forms.
  memo_tables(g).form_constants_.clear();
}

ReifierScope::~ReifierScope() {
  if (!installed_) return;
  pass_hooks(g_).xor_reifier = nullptr;
  pass_hooks(g_).value_reifier = nullptr;
  memo_tables(g_).form_constants_.clear();
}

namespace {

bool is_truth_literal(const Value& n) { return kind_of(n) == node_kind::kBooleanLiteral; }

Value truth_literal(bool v) {
  return new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                   {"value", Value::boolean(v)},
                   {"sem_type", Value::str("boolean")}});
}

}  // namespace

Value fold_truth_constants(const Value& node) {
  DepthGuard guard(" while folding truth constants");
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) {
    Value inner = field(node, "expression");
    Value f = fold_truth_constants(inner);
    // A literal in brackets is that literal, so that what encloses it folds too.
    if (is_truth_literal(f)) return f;
    return f.same(inner) ? node : with_field(node, "expression", f);
  }
  if (k == node_kind::kNot) {
    Value v = field(node, "value");
    Value f = fold_truth_constants(v);
    if (is_truth_literal(f)) return truth_literal(!field(f, "value").truthy());
    return f.same(v) ? node : with_field(node, "value", f);
  }
  if (k == node_kind::kBinop && (text_is(node.get("op"), "==") || text_is(node.get("op"), "!="))) {
    // Two truths that fold to constants: equal or not (as the gurobipy back
    // end folds them).
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    auto truth = [](const Value& v) { return nodes::truth_valued(v) || is_truth_literal(unwrap_paren(v)); };
    if (!l || !r || !truth(*l) || !truth(*r)) return node;
    Value fl = fold_truth_constants(*l), fr = fold_truth_constants(*r);
    if (is_truth_literal(fl) && is_truth_literal(fr))
      return truth_literal((field(fl, "value").truthy() == field(fr, "value").truthy()) ==
                           text_is(node.get("op"), "=="));
    // A truth against a literal is that truth or its negation (`false !=
    // (p >= 1)` is `p >= 1`), so that what encloses it folds and the rows
    // read what it asks of them, as the gurobipy back end reads it.
    if (is_truth_literal(fl) || is_truth_literal(fr)) {
      const bool lit_left = is_truth_literal(fl);
      const Value& t = lit_left ? fr : fl;
      const bool lit = field(lit_left ? fl : fr, "value").truthy();
      return lit == text_is(node.get("op"), "==") ? t : implication_regions::negated_truth(t);
    }
    if (fl.same(*l) && fr.same(*r)) return node;
    return with_field(with_field(node, "left", fl), "right", fr);
  }
  if (k != node_kind::kAnd && k != node_kind::kOr && k != node_kind::kImplies) return node;
  Value l = field(node, "left"), r = field(node, "right");
  Value fl = fold_truth_constants(l), fr = fold_truth_constants(r);
  auto lit = [](const Value& n) -> std::optional<bool> {
    if (!is_truth_literal(n)) return std::nullopt;
    return field(n, "value").truthy();
  };
  std::optional<bool> a = lit(fl), b = lit(fr);
  if (k == node_kind::kAnd) {
    if ((a && !*a) || (b && !*b)) return truth_literal(false);
    if (a) return fr;
    if (b) return fl;
  } else if (k == node_kind::kOr) {
    if ((a && *a) || (b && *b)) return truth_literal(true);
    if (a) return fr;
    if (b) return fl;
  } else {
    if ((a && !*a) || (b && *b)) return truth_literal(true);
    if (a) return fr;
    if (b)
      return new_node(
          {{"type", Value::str(std::string(node_kind::kNot))}, {"value", fl}, {"sem_type", Value::str("boolean")}});
  }
  if (fl.same(l) && fr.same(r)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

void never_holds(const ScriptNotes& notes, BuildState& st, const std::string& text) {
  notes.add("# Never holds: " + one_line(text));
  push_sparse_row(st, {}, Value::real(-1.0), false);
}

std::string truth_of(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env) {
  // Comparisons of texts inside it are constants under the loop values.
  const Value settled = data_comparisons::settle_truth(
      node, [](const Value&) { return false; },
      [&](const Value& comparison) { return text_comparison(g, comparison, env); });
  return bool_expr_var(g, reifiable(g, fold_truth_constants(settled), env), env, ctx);
}

std::optional<std::string> try_truth(const FormParts& g, BuildContext& ctx, const Value& node, const Value& env) {
  std::optional<std::string> out;
  if (!absorbs_semantic_error([&] { out = truth_of(g, ctx, node, env); })) return std::nullopt;
  return out;
}

bool absorbs_semantic_error(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (...) {
    if (is_soft_semantic_error(std::current_exception())) return false;
    throw;
  }
}

bool is_01_column(const ColumnModel& columns, const std::string& name) {
  const int64_t* col = columns.var_indices->find(name);
  if (!col || *col < 0) return false;
  size_t i = static_cast<size_t>(*col);
  if (!columns.integrality || i >= columns.integrality->size() || i >= columns.bounds.size()) return false;
  // Bounds inside [0, 1] (a boolean fixed by a simple constraint stays 0/1).
  const Bound b = columns.bounds[i];
  return (*columns.integrality)[i] == 1 && b.lo.is_number() && b.hi.is_number() && b.lo.to_double() >= 0.0 &&
         b.hi.to_double() <= 1.0;
}

void fix_column(ColumnModel& columns, BuildState& st, const std::string& name, Value rhs) {
  const int64_t* col = columns.var_indices->find(name);
  if (!col) throw no_column(name);
  push_sparse_row(st, {{*col, 1.0}}, std::move(rhs), true);
}

std::string add_flag_column(const ModelInput& input, ColumnModel& columns, std::string base) {
  while (aux_name_taken(input, columns, base)) base += "_";
  add_truth_column(columns, base);
  return base;
}

int64_t column_index(const ColumnModel& columns, const std::string& name) {
  const int64_t* col = columns.var_indices->find(name);
  if (!col) throw no_column(name);
  return *col;
}

std::string column_name_of(const EvalParts& g, const Value& var_node, const Value& env) {
  // An index the loop values do not give (x[n], x[k + 1]) is evaluated.
  return str(bool_var_column(g, var_node, env));
}

void for_each_sum_term(const EvalParts& g, const Value& sum_node, const Value& env,
                       const std::function<void(const Value&)>& visit) {
  Value iterators = field(sum_node, "iterators");
  if (iterators.is_none()) iterators = Value::list();
  Value filter = field(sum_node, "index_constraint");
  Value outer = env.is_map() ? env : Value::new_map();
  Unrolling loop;
  loop.filter = &filter;
  walk_iterators_dynamic(
      g, iterators, outer,
      [&](const Value& work, const std::vector<Value>&) {
        Value env2 = copy_map(work);
        if (!filter.is_none()) {
          if (!filter_holds(g, filter, env2)) return;
        }
        visit(env2);
      },
      loop);
}

}  // namespace tarvo::scipy
