// Constraint forms over truth values: trees of 0/1 atoms against constants,
// boolean "!=", weighted sums of truth columns, 0/1 columns equal to or
// related with boolean expressions, reified sums of boolean variables,
// and/or trees against a literal and disjunctions of comparisons. Also the
// pieces every form shares: linear differences with their intervals, big-M
// values, comparisons tied to 0/1 columns, and truth columns of trees.
#include <algorithm>
#include <cmath>

#include "bind/module_constant.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/python/module_name.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

using nodes::kind_of;
using nodes::text_is;
using nodes::float_of;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;

Value field(const Value& node, std::string_view key) { return node.is_map() ? node.get_or(key, Value()) : Value(); }

std::string op_text(const Value& op) { return op.is_str() ? op.as_str() : std::string(); }

bool comparison_op(const std::string& o) {
  return o == "<=" || o == ">=" || o == "==" || o == "!=" || o == "<" || o == ">";
}

bool number_equal(const Value& node, int64_t k) {
  return kind_of(node) == "number" && py_equal(field(node, "value"), Value::integer(k));
}

Value new_node(std::initializer_list<std::pair<const char*, Value>> fields) {
  Value n = Value::new_map();
  for (const auto& [k, v] : fields) n.map().set(std::string_view(k), v);
  return n;
}

Value comparison_node(const std::string& op, const Value& left, const Value& right) {
  return new_node({{"type", Value::str("binop")},
                   {"op", Value::str(op)},
                   {"left", left},
                   {"right", right},
                   {"sem_type", Value::str("boolean")}});
}

Value not_node(const Value& inner) {
  return new_node({{"type", Value::str("not")}, {"value", inner}, {"sem_type", Value::str("boolean")}});
}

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

Generator::Affine Generator::affine_difference(const Value& left, const Value& right, const Value& env_in) {
  Value env = env_in.is_map() ? env_in : Value::new_map();
  SideCoefs f;
  // A side's linear form; a bare value in place of a node counts as itself
  // when it is a number, else as 0.
  auto side = [&](const Value& node, double sign) {
    if (!node.is_map()) return node.is_number() ? sign * node.to_double() : 0.0;
    LinearForm lf = eval_operand(node, env);
    if (lf.constant.is_str())
      throw SemanticError("Non-numeric term '" + lf.constant.as_str() + "' in linear comparison; cannot linearize");
    if (!lf.constant.is_number())
      throw SemanticError("Unsupported constant type " + type_text(lf.constant) + " in linear comparison");
    for_each_coef(lf, [&](const std::string& name, double coef) {
      if (!column_of_term(name)) throw no_column(name);
      f.add_name(name, sign * coef);
    });
    return sign * lf.constant.to_double();
  };
  Affine a;
  a.constant = side(left, 1.0);
  a.constant += side(right, -1.0);
  a.entries = side_entries(f);
  for (const auto& [col, coef] : a.entries)
    if (!std::isfinite(coef))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(coef) + " of column " +
                          str_repr(var_names[static_cast<size_t>(col)]) + " in a comparison is not a finite number");
  if (std::isnan(a.constant))
    throw SemanticError("Semantic Error: the constant part of a comparison is undefined (NaN): infinities on both "
                        "sides cancel nowhere");
  a.step = grid_step(a.entries);
  double lo = 0.0, hi = 0.0;
  bool bounded = true;
  for (const auto& [col, coef] : a.entries) {
    if (coef == 0.0) continue;
    auto [clo, chi] = column_interval(var_names[static_cast<size_t>(col)]);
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

double Generator::affine_big_m(const Affine& a) {
  if (!a.lo || !a.hi) return form_constant("BIG_M_DEFAULT");
  double f_min = *a.lo + a.constant, f_max = *a.hi + a.constant;
  double width = std::max({std::fabs(f_min), std::fabs(f_max), f_max - f_min});
  if (!std::isfinite(width)) return form_constant("BIG_M_DEFAULT");
  // The margin of 1 also covers the gap of the strict side, up to a gap of 1.
  return cover_gap(std::max(width + 1.0, 1.0));
}

double Generator::form_constant(const char* name) {
  auto it = form_constants_.find(name);
  if (it != form_constants_.end()) return it->second;
  double d = bind::module_float(kSparseEmit, name);
  form_constants_.emplace(name, d);
  return d;
}

double Generator::grid_step(const std::vector<std::pair<int64_t, double>>& entries) const {
  if (!integrality) return 0.0;
  for (const auto& [col, coef] : entries)
    if (col < 0 || static_cast<size_t>(col) >= integrality->size() || (*integrality)[static_cast<size_t>(col)] != 1)
      return 0.0;
  for (double q = 1.0; q <= 1e4; q *= 10.0) {
    bool on_grid = true;
    for (const auto& [col, coef] : entries) {
      double scaled_coef = coef * q;
      if (!std::isfinite(scaled_coef) ||
          std::fabs(scaled_coef - std::round(scaled_coef)) > 1e-9 * std::max(1.0, std::fabs(scaled_coef))) {
        on_grid = false;
        break;
      }
    }
    if (on_grid) return 1.0 / q;
  }
  return 0.0;
}

// A solver takes a 0/1 column up to 1e-6 off its value (HiGHS's MIP
// feasibility tolerance, which SciPy does not let a script change) and a row
// up to 1e-6 past its bound, so a row switched by M may move by M * 1e-6 +
// 1e-6. A strict comparison keeps a gap ten times that, and at least BOOL_EPS.
constexpr double kGapPerBigM = 1e-5;

double Generator::strict_gap(double big_m) { return std::max(form_constant("BOOL_EPS"), kGapPerBigM * big_m); }

double Generator::cover_gap(double m) {
  double gap = strict_gap(m);
  return gap > 1.0 ? m + gap : m;
}

Generator::Thresholds Generator::thresholds_of(double r, double step, double big_m) {
  const double gap = strict_gap(big_m);
  // On a grid the next value is one step away; a step finer than the gap
  // cannot be told apart from the thresholds, and the gap takes its place.
  if (step > 0.0 && (step >= 1.0 || step >= gap)) {
    const double q = std::round(1.0 / step);
    double rq = r * q;
    if (std::fabs(rq - std::round(rq)) <= 1e-9 * std::max(1.0, std::fabs(rq))) rq = std::round(rq);
    double at_most = std::floor(rq), at_least = std::ceil(rq);
    return {at_most / q, at_least / q, (at_most + 1.0) / q, (at_least - 1.0) / q};
  }
  return {r, r, r + gap, r - gap};
}

std::optional<bool> Generator::decided_by_infinity(double constant, const std::string& op) {
  if (!std::isinf(constant)) return std::nullopt;
  // s + constant op 0 with s finite: the side is +infinity or -infinity.
  const bool up = constant > 0;
  if (op == "!=") return true;
  if (op == "==") return false;
  if (op == ">" || op == ">=") return up;
  if (op == "<" || op == "<=") return !up;
  return std::nullopt;
}

void Generator::reify_comparison_into(BuildState& st, const Affine& a, const std::string& op, int64_t z,
                                      const std::function<int64_t()>& side) {
  if (std::optional<bool> known = decided_by_infinity(a.constant, op)) {
    push_sparse_row(st, {{z, 1.0}}, Value::real(*known ? 1.0 : 0.0), true);
    return;
  }
  const double M = affine_big_m(a);
  const Thresholds t = thresholds_of(-a.constant, a.step, M);
  // sign * s plus the extra entries, <= rhs.
  auto row = [&](double sign, std::initializer_list<std::pair<int64_t, double>> extra, double rhs) {
    Entries e = scaled(a.entries, sign);
    for (const auto& x : extra) e.push_back(x);
    push_sparse_row(st, row_from_terms(std::move(e)), Value::real(rhs), false);
  };
  if (op == "<=") {
    row(1.0, {{z, M}}, t.at_most + M);    // z = 1: s <= r
    row(-1.0, {{z, -M}}, -t.above);       // z = 0: s > r
  } else if (op == "<") {
    row(1.0, {{z, M}}, t.below + M);      // z = 1: s < r
    row(-1.0, {{z, -M}}, -t.at_least);    // z = 0: s >= r
  } else if (op == ">=") {
    row(-1.0, {{z, M}}, -t.at_least + M);  // z = 1: s >= r
    row(1.0, {{z, -M}}, t.below);          // z = 0: s < r
  } else if (op == ">") {
    row(-1.0, {{z, M}}, -t.above + M);     // z = 1: s > r
    row(1.0, {{z, -M}}, t.at_most);        // z = 0: s <= r
  } else if (op == "==") {
    const int64_t w = side();  // w = 1 on the upper side of a difference, 0 on the lower
    row(1.0, {{z, M}}, t.at_most + M);                 // z = 1: s <= r
    row(-1.0, {{z, M}}, -t.at_least + M);              // z = 1: s >= r
    row(-1.0, {{z, -M}, {w, M}}, -t.above + M);        // z = 0, w = 1: s > r
    row(1.0, {{z, -M}, {w, -M}}, t.below);             // z = 0, w = 0: s < r
  } else if (op == "!=") {
    const int64_t w = side();
    row(1.0, {{z, -M}}, t.at_most);                    // z = 0: s <= r
    row(-1.0, {{z, -M}}, -t.at_least);                 // z = 0: s >= r
    row(-1.0, {{z, M}, {w, M}}, -t.above + 2 * M);     // z = 1, w = 1: s > r
    row(1.0, {{z, M}, {w, -M}}, t.below + M);          // z = 1, w = 0: s < r
  } else {
    throw unsupported_operator_error("comparison", op);
  }
}

void Generator::enforce_when(BuildState& st, const Affine& a, const std::string& op, int64_t ind, bool negated) {
  if (std::optional<bool> known = decided_by_infinity(a.constant, op)) {
    // Always holds: nothing to enforce; never holds: the indicator stays off.
    if (!*known) push_sparse_row(st, {{ind, 1.0}}, Value::real(negated ? 1.0 : 0.0), true);
    return;
  }
  const double M = affine_big_m(a);
  const Thresholds t = thresholds_of(-a.constant, a.step, M);
  // sign * s <= rhs, relaxed by M while the indicator is off.
  auto row = [&](double sign, double rhs) {
    Entries e = scaled(a.entries, sign);
    e.emplace_back(ind, negated ? -M : M);
    push_sparse_row(st, row_from_terms(std::move(e)), Value::real(negated ? rhs : rhs + M), false);
  };
  if (op == "<=" || op == "==") row(1.0, t.at_most);
  if (op == ">=" || op == "==") row(-1.0, -t.at_least);
  if (op == "<") row(1.0, t.below);
  if (op == ">") row(-1.0, -t.above);
  if (op != "<=" && op != ">=" && op != "==" && op != "<" && op != ">")
    throw unsupported_operator_error("implication consequent", op);
}

bool Generator::boolean_valued(const Value& node_in) const {
  Value node = unwrap_paren(node_in);
  std::string_view k = kind_of(node);
  if (k == "and" || k == "or" || k == "not" || k == "implies" || k == "boolean_literal") return true;
  if (k == "binop") return text_is(node.get("sem_type"), "boolean") && comparison_op(op_text(field(node, "op")));
  if (k == "constraint") return is_atomic_bool(node);
  if (k == "name" || k == "indexed_name") return is_boolean_var_node(node);
  return false;
}

Value Generator::reifiable(const Value& node, const Value& env) const {
  DepthGuard guard(" while preparing a boolean expression");
  std::string_view k = kind_of(node);
  if (k == "parenthesized_expression") {
    Value inner = field(node, "expression");
    Value r = reifiable(inner, env);
    return r.same(inner) ? node : r;
  }
  if (k == "and" || k == "or" || k == "implies") {
    Value l = field(node, "left"), r = field(node, "right");
    Value l2 = reifiable(l, env), r2 = reifiable(r, env);
    if (l2.same(l) && r2.same(r)) return node;
    return with_field(with_field(node, "left", l2), "right", r2);
  }
  if (k == "not") {
    Value v = field(node, "value");
    Value v2 = reifiable(v, env);
    return v2.same(v) ? node : with_field(node, "value", v2);
  }
  if (k == "name" || k == "indexed_name") {
    // A boolean decision variable holds when it is 1.
    if (!is_boolean_var_node(node)) return node;
    return new_node({{"type", Value::str("constraint")},
                     {"op", Value::str("==")},
                     {"left", node},
                     {"right", new_node({{"type", Value::str("number")}, {"value", Value::integer(1)}})}});
  }
  if (k == "constraint" && is_atomic_bool(node)) {
    // An atom v == 0/1 reads the variable as a truth value only when its
    // column is 0/1; any other variable is compared as a number.
    Value l = field(node, "left"), r = field(node, "right");
    const Value& var = is_var_node(l) && is_number_01(r) ? l : r;
    std::string name;
    if (runs_cleanly([&] { name = column_name_of(var, env); }, /*absorb_all=*/true) && is_01_column(name)) return node;
    return comparison_node("==", l, r);
  }
  if (k != "binop" || !text_is(node.get("sem_type"), "boolean")) return node;
  const std::string op = op_text(field(node, "op"));
  Value l = field(node, "left"), r = field(node, "right");
  if (op == "<") return not_node(comparison_node(">=", l, r));
  if (op == ">") return not_node(comparison_node("<=", l, r));
  if ((op == "==" || op == "!=") && boolean_valued(l) && boolean_valued(r)) {
    // Two truth values: equal, or exclusive or. A literal side folds away.
    Value lu = unwrap_paren(l), ru = unwrap_paren(r);
    if (kind_of(lu) == "boolean_literal" || kind_of(ru) == "boolean_literal") {
      const Value& lit = kind_of(lu) == "boolean_literal" ? lu : ru;
      const Value& other = kind_of(lu) == "boolean_literal" ? r : l;
      if (kind_of(unwrap_paren(other)) == "boolean_literal") return node;  // ground: the evaluator's business
      bool holds_when_true = field(lit, "value").truthy() == (op == "==");
      Value o = reifiable(other, env);
      return holds_when_true ? o : not_node(o);
    }
    Value x = comparison_node("!=", reifiable(l, env), reifiable(r, env));
    return op == "!=" ? x : not_node(x);
  }
  return node;
}

ReifierScope::ReifierScope(Generator& g, BuildContext& ctx) : g_(g) {
  if (g.xor_reifier) return;
  BuildContext* c = &ctx;
  g.xor_reifier = [&g, c](const Value& left, const Value& right, const Value& env2) {
    return g.truth_of(*c, comparison_node("!=", left, right), env2);
  };
  g.value_reifier = [&g, c](const Value& node, const Value& env2) {
    // The reification reads the comparisons inside symbolically, as the
    // constraint pass does.
    std::optional<bool> prev = g.allow_symbolic_bool;
    g.allow_symbolic_bool = true;
    struct Restore {
      Generator& g;
      std::optional<bool> prev;
      ~Restore() { g.allow_symbolic_bool = prev; }
    } restore{g, prev};
    Value n = unwrap_paren(node);
    // A comparison built by hand may lack its truth-value mark.
    if (kind_of(n) == "binop" && !text_is(n.get("sem_type"), "boolean")) n = with_field(n, "sem_type", Value::str("boolean"));
    return g.truth_of(*c, n, env2);
  };
  installed_ = true;
  // The outermost scope also reads the module's constants afresh for its forms.
  g.form_constants_.clear();
}

ReifierScope::~ReifierScope() {
  if (!installed_) return;
  g_.xor_reifier = nullptr;
  g_.value_reifier = nullptr;
  g_.form_constants_.clear();
}

namespace {

bool is_truth_literal(const Value& n) { return kind_of(n) == "boolean_literal"; }

Value truth_literal(bool v) {
  return new_node({{"type", Value::str("boolean_literal")}, {"value", Value::boolean(v)},
                   {"sem_type", Value::str("boolean")}});
}

}  // namespace

Value Generator::fold_truth_constants(const Value& node) {
  DepthGuard guard(" while folding truth constants");
  std::string_view k = kind_of(node);
  if (k == "parenthesized_expression") {
    Value inner = field(node, "expression");
    Value f = fold_truth_constants(inner);
    if (f.same(inner)) return node;
    return is_truth_literal(f) ? f : with_field(node, "expression", f);
  }
  if (k == "not") {
    Value v = field(node, "value");
    Value f = fold_truth_constants(v);
    if (is_truth_literal(f)) return truth_literal(!field(f, "value").truthy());
    return f.same(v) ? node : with_field(node, "value", f);
  }
  if (k != "and" && k != "or" && k != "implies") return node;
  Value l = field(node, "left"), r = field(node, "right");
  Value fl = fold_truth_constants(l), fr = fold_truth_constants(r);
  auto lit = [](const Value& n) -> std::optional<bool> {
    if (!is_truth_literal(n)) return std::nullopt;
    return field(n, "value").truthy();
  };
  std::optional<bool> a = lit(fl), b = lit(fr);
  if (k == "and") {
    if ((a && !*a) || (b && !*b)) return truth_literal(false);
    if (a) return fr;
    if (b) return fl;
  } else if (k == "or") {
    if ((a && *a) || (b && *b)) return truth_literal(true);
    if (a) return fr;
    if (b) return fl;
  } else {
    if ((a && !*a) || (b && *b)) return truth_literal(true);
    if (a) return fr;
    if (b) return new_node({{"type", Value::str("not")}, {"value", fl}, {"sem_type", Value::str("boolean")}});
  }
  if (fl.same(l) && fr.same(r)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

void Generator::never_holds(BuildState& st, const std::string& text) {
  add_code_line("# Never holds: " + one_line(text));
  push_sparse_row(st, {}, Value::real(-1.0), false);
}

std::string Generator::truth_of(BuildContext& ctx, const Value& node, const Value& env) {
  return bool_expr_var(reifiable(fold_truth_constants(node), env), env, ctx);
}

std::optional<std::string> Generator::try_truth(BuildContext& ctx, const Value& node, const Value& env) {
  std::optional<std::string> out;
  if (!absorbs_semantic_error([&] { out = truth_of(ctx, node, env); })) return std::nullopt;
  return out;
}

bool Generator::absorbs_semantic_error(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (...) {
    if (is_soft_semantic_error(std::current_exception())) return false;
    throw;
  }
}

bool Generator::is_01_column(const std::string& name) const {
  const int64_t* col = var_indices.find(name);
  if (!col || *col < 0) return false;
  size_t i = static_cast<size_t>(*col);
  if (!integrality || i >= integrality->size() || i >= bounds.size()) return false;
  // Bounds inside [0, 1] (a boolean fixed by a simple constraint stays 0/1).
  const Bound& b = bounds[i];
  return (*integrality)[i] == 1 && b.lo.is_number() && b.hi.is_number() && b.lo.to_double() >= 0.0 &&
         b.hi.to_double() <= 1.0;
}

void Generator::fix_column(BuildState& st, const std::string& name, Value rhs) {
  const int64_t* col = var_indices.find(name);
  if (!col) throw no_column(name);
  push_sparse_row(st, {{*col, 1.0}}, std::move(rhs), true);
}

std::string Generator::add_flag_column(std::string base) {
  while (aux_name_taken(base)) base += "_";
  add_truth_column(base);
  return base;
}

int64_t Generator::column_index(const std::string& name) const {
  const int64_t* col = var_indices.find(name);
  if (!col) throw no_column(name);
  return *col;
}

std::string Generator::column_name_of(const Value& var_node, const Value& env) const {
  if (kind_of(var_node) == "indexed_name") return multi_indexed_var_name(var_node, env, nullptr);
  return str(var_node.at("value"));
}

// ---- boolean trees against a constant, boolean "!=" ------------------------------------------------

bool Generator::form_tree_constant(BuildContext& ctx, const Value& constr, const Value& env) {
  if (kind_of(constr) != "constraint") return false;
  const std::string op = op_text(field(constr, "op"));
  if (op != "==" && op != ">=" && op != "<=" && op != "!=") return false;
  Value left = field(constr, "left");
  if (!is_bool_tree(left)) return false;
  Value right = field(constr, "right");
  std::string aux = truth_of(ctx, left, env);
  if (log.debug_on()) log.debug("[DEBUG] Created auxiliary " + aux + " for boolean expr: " + str(left));
  if (is_tautology_bool_aux(op, right)) {
    if (log.debug_on()) log.debug("[DEBUG] Skipping tautological constraint: " + aux + " " + op + " " + str(right));
    return true;
  }
  BuildState& st = *ctx.state;
  std::string_view rk = kind_of(right);
  if (op == "==" && (rk == "number" || rk == "boolean_literal")) {
    fix_column(st, aux, Value::real(float_of(right.get_or("value", Value::integer(0)))));
    return true;
  }
  if ((op == ">=" && number_equal(right, 1)) || (op == "!=" && number_equal(right, 0))) {
    fix_column(st, aux, Value::real(1.0));
    return true;
  }
  return false;
}

bool Generator::form_boolean_inequality(BuildContext& ctx, const Value& constr, const Value& env) {
  if (kind_of(constr) != "constraint" || !text_is(constr.get("op"), "!=")) return false;
  Value left = field(constr, "left"), right = field(constr, "right");
  if (!is_bool_expr(left) || !is_bool_expr(right)) return false;
  // The exclusive or of the two sides must hold.
  std::string x = truth_of(ctx, comparison_node("!=", left, right), env);
  fix_column(*ctx.state, x, Value::real(1.0));
  return true;
}

// ---- weighted boolean sums -----------------------------------------------------------------------------

namespace {

// One row over the truth columns: sum of weight * column op k.
void weighted_row(Generator& g, BuildState& st, Entries terms, const std::string& op, double k) {
  Entries row = Generator::row_from_terms(std::move(terms));
  if (op == "==") {
    push_sparse_row(st, row, Value::real(k), true);
    return;
  }
  // Over 0/1 columns the sum lies on the grid of its weights: a strict bound
  // moves to the next value of the grid.
  if (op == ">") k = g.thresholds_of(k, g.grid_step(row)).above;
  if (op == "<") k = g.thresholds_of(k, g.grid_step(row)).below;
  if (op == ">=" || op == ">") push_sparse_row(st, scaled(row, -1.0), Value::real(-k), false);
  else push_sparse_row(st, row, Value::real(k), false);
}

}  // namespace

void Generator::for_each_sum_term(const Value& sum_node, const Value& env, const std::function<void(const Value&)>& visit) {
  Value iterators = field(sum_node, "iterators");
  if (iterators.is_none()) iterators = Value::list();
  Value filter = field(sum_node, "index_constraint");
  Value outer = env.is_map() ? env : Value::new_map();
  walk_iterators_dynamic(iterators, outer, [&](const Value& work, const std::vector<Value>&) {
    Value env2 = copy_map(work);
    if (!filter.is_none()) {
      // A filter that cannot be evaluated keeps the term.
      bool keep = true;
      runs_cleanly([&] { keep = eval_expr(filter, env2).constant.truthy(); });
      if (!keep) return;
    }
    visit(env2);
  });
}

bool Generator::form_weighted_sum_early(BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  WeightedSum wb = weighted_bool_sum_early(w.left);
  if (!wb) return false;
  std::optional<LinearForm> rhs;
  runs_cleanly([&] { rhs = eval_expr(w.right, env.is_map() ? copy_map(env) : Value::new_map()); }, /*absorb_all=*/true);
  const std::string op = op_text(w.op);
  if (op != ">=" && op != "==" && op != "<=" && op != ">" && op != "<") return false;
  if (!rhs || !rhs->ground() || !rhs->constant.is_number()) return false;
  const double k = rhs->constant.to_double();
  const auto& [sum_node, weight_node, bool_node] = *wb;
  Entries terms;
  for_each_sum_term(sum_node, env, [&](const Value& env2) {
    LinearForm wf = eval_expr(weight_node, env2);
    if (!wf.ground() || wf.constant.is_str() || wf.constant.is_tuple())
      throw SemanticError("Weighted boolean sums require numeric weights");
    std::string z = truth_of(ctx, bool_node, env2);
    terms.emplace_back(column_index(z), float_of(wf.constant));
  });
  weighted_row(*this, *ctx.state, std::move(terms), op, k);
  return true;
}

bool Generator::form_weighted_sum(BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  // From here on every form sees the operands without their parentheses.
  w.left = unwrap_paren(w.left);
  w.right = unwrap_paren(w.right);
  const std::string op = op_text(field(constr, "op"));
  if (op != ">=" && op != "==" && op != "<=" && op != ">" && op != "<") return false;
  WeightedSum wb = weighted_bool_sum(w.left);
  if (!wb || kind_of(w.right) != "number") return false;
  const double k = float_of(w.right.get_or("value", Value()));
  const auto& [sum_node, weight_node, bool_node] = *wb;
  Entries terms;
  for_each_sum_term(sum_node, env, [&](const Value& env2) {
    LinearForm wf = eval_expr(weight_node, env2);
    if (!wf.ground() || wf.constant.is_str() || wf.constant.is_tuple())
      throw SemanticError("Weighted boolean sums require numeric weights");
    double weight = float_of(wf.constant);
    std::string z = truth_of(ctx, bool_node, env2);
    terms.emplace_back(column_index(z), weight);
  });
  weighted_row(*this, *ctx.state, std::move(terms), op, k);
  return true;
}

// ---- 0/1 columns and boolean expressions -------------------------------------------------------------------

bool Generator::form_column_equals_expression(BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  if (op_text(w.op) != "==" || !w.left.is_map() || !w.right.is_map()) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const Value& col_side = pass == 0 ? w.left : w.right;
    const Value& expr_side = pass == 0 ? w.right : w.left;
    if (!is_decl_bool_var(col_side, env)) continue;
    std::optional<std::string> t;
    runs_cleanly([&] { t = truth_of(ctx, expr_side, env); });
    if (!t) continue;
    std::string c = column_name_of(col_side, env);
    if (*t == c) return true;
    const int64_t* cc = var_indices.find(c);
    const int64_t* tc = var_indices.find(*t);
    if (!cc) throw no_column(c);
    if (!tc) throw no_column(*t);
    push_sparse_row(*ctx.state, row_from_terms({{*cc, 1.0}, {*tc, -1.0}}), Value::real(0.0), true);
    return true;
  }
  return false;
}

bool Generator::form_reified_bool_sum(BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  if (op_text(field(constr, "op")) != "==") return false;
  auto is_ge = [](const Value& q) { return kind_of(q) == "constraint" && text_is(q.get("op"), ">="); };
  const Value* s;
  const Value* q;
  if (is_boolean_var_node(w.left) && is_ge(w.right)) s = &w.left, q = &w.right;
  else if (is_boolean_var_node(w.right) && is_ge(w.left)) s = &w.right, q = &w.left;
  else return false;
  Value k_node = field(*q, "right");
  if (kind_of(k_node) != "number") return false;
  auto collected = collect_sum(field(*q, "left"));
  if (!collected) return false;
  const auto& [names, constant] = *collected;
  Value k = k_node.get_or("value", Value());
  if (!k.is_number() || !constant.is_number())
    throw py::type_error("unsupported operand type(s) for -: '" + k.type_name() + "' and '" + constant.type_name() + "'");
  const bool whole = k.is_integral() && constant.is_integral();
  // The count of the variables is whole: a fractional threshold rounds up.
  const double kp = std::ceil(k.to_double() - constant.to_double() - 1e-9);
  const double n = static_cast<double>(names.size());
  std::string sname = kind_of(*s) == "name" ? str(s->at("value")) : multi_indexed_var_name(*s, env, nullptr);
  auto col = [&](const std::string& name) {
    const int64_t* c = var_indices.find(name);
    if (!c) throw no_column(name);
    return *c;
  };
  BuildState& st = *ctx.state;
  const int64_t sc = col(sname);
  if (kp <= 0) {
    push_sparse_row(st, {{sc, 1.0}}, Value::real(1.0), true);
  } else if (kp > n) {
    push_sparse_row(st, {{sc, 1.0}}, Value::real(0.0), true);
  } else {
    Entries a{{sc, kp}};
    Entries b;
    for (const std::string& v : names) {
      a.emplace_back(col(v), -1.0);
      b.emplace_back(col(v), 1.0);
    }
    b.emplace_back(sc, -(n - kp + 1.0));
    push_sparse_row(st, row_from_terms(std::move(a)), Value::real(0.0), false);  // s = 1: count >= k
    Value rhs = whole ? Value::integer(static_cast<int64_t>(kp) - 1) : Value::real(kp - 1.0);
    push_sparse_row(st, row_from_terms(std::move(b)), rhs, false);  // s = 0: count <= k - 1
  }
  return true;
}

// ---- trees against literals, relations ------------------------------------------------------------------------

bool Generator::form_tree_literal(BuildContext& ctx, const Value&, FormOperands& w, const Value& env) {
  std::string op = op_text(w.op);
  if (op != "==" && op != "<=" && op != ">=") return false;
  auto literal = [](const Value& n) { return is_bool_literal(n) || is_number_01(n); };
  if (is_bool_tree(w.left) && literal(w.right)) {
  } else if (is_bool_tree(w.right) && literal(w.left)) {
    // literal <= tree reads tree >= literal.
    std::swap(w.left, w.right);
    if (op == "<=") op = ">=";
    else if (op == ">=") op = "<=";
  } else {
    return false;
  }
  int64_t L = is_bool_literal(w.right) ? (field(w.right, "value").truthy() ? 1 : 0)
                                       : static_cast<int64_t>(float_of(field(w.right, "value")));
  std::optional<int64_t> E;
  std::string_view tk = kind_of(w.left);
  if (op == "==") {
    if (tk != "and" && tk != "or") E = L;
  } else if (op == ">=") {
    if (L == 1) E = 1;
  } else if (L == 0) {
    E = 0;
  }
  if (E) {
    std::string c = truth_of(ctx, w.left, env);
    fix_column(*ctx.state, c, Value::real(static_cast<double>(*E)));
    return true;
  }
  // tree >= 0 and tree <= 1 always hold; an and/or chain equal to a literal goes on.
  return op != "==";
}

bool Generator::form_bool_relation(BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  const std::string op = op_text(field(constr, "op"));
  if (op != "==" && op != "<=" && op != ">=") return false;
  const bool lb = is_boolean_var_node(w.left), rb = is_boolean_var_node(w.right);
  if (!lb && !rb) {
    // Two boolean expressions related by their truth columns: (x >= 2) == (y >= 2).
    auto expression = [&](const Value& n) { return boolean_valued(n) && !is_bool_literal(unwrap_paren(n)); };
    if (!expression(w.left) || !expression(w.right)) return false;
    std::string tl, tr;
    if (!absorbs_semantic_error([&] {
          tl = truth_of(ctx, w.left, env);
          tr = truth_of(ctx, w.right, env);
        }))
      return false;
    if (tl != tr || op != "==") emit_bool_relation(*ctx.state, tl, tr, op);
    return true;
  }
  if (lb == rb) return false;
  const Value& var = lb ? w.left : w.right;
  const Value& expr = lb ? w.right : w.left;
  // A variable that is not boolean has no truth column to relate (the usual
  // `serve[i][j] <= open[j]`): the row is an ordinary linear one.
  {
    const Value inner = unwrap_paren(expr);
    const std::string_view k = kind_of(inner);
    if ((k == "name" || k == "indexed_name") && !is_boolean_var_node(inner)) return false;
  }
  std::string t, v;
  if (!absorbs_semantic_error([&] {
        t = truth_of(ctx, unwrap_paren(expr), env);
        v = column_name_of(var, env);
      }))
    return false;
  if (t != v) {
    // The row reads left op right.
    if (lb) emit_bool_relation(*ctx.state, v, t, op);
    else emit_bool_relation(*ctx.state, t, v, op);
  }
  return true;
}

// ---- and/or trees -----------------------------------------------------------------------------------------------

bool Generator::form_and_or_literal(BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  if (is_bool_literal(w.left) && is_and_or(w.right)) std::swap(w.left, w.right);
  if (!is_and_or(w.left) || !is_bool_literal(w.right) || op_text(field(constr, "op")) != "==") return false;
  const std::string bool_op = str(w.left.at("type"));
  const bool lit_val = w.right.get_or("value", Value::boolean(true)).truthy();
  std::vector<Value> operands;
  flatten_chain(w.left, bool_op, operands);
  std::vector<std::pair<std::string, int>> literals;
  bool atoms = absorbs_semantic_error([&] {
    for (const Value& o : operands) literals.push_back(resolve_var_and_polarity(o, env));
  });
  // Direct rows read every atom's column as a truth value: 0/1 columns only.
  for (const auto& lit : literals) atoms = atoms && is_01_column(lit.first);
  BuildState& st = *ctx.state;
  if (atoms) {
    const double n = static_cast<double>(literals.size());
    double negatives = 0.0;
    Entries signed_terms;  // +1 per positive, -1 per negative literal
    for (const auto& [name, pol] : literals) {
      signed_terms.emplace_back(column_index(name), pol == 1 ? 1.0 : -1.0);
      if (pol != 1) negatives += 1.0;
    }
    if (bool_op == "and" && lit_val) {
      for (const auto& [name, pol] : literals)
        push_sparse_row(st, {{column_index(name), 1.0}}, Value::real(pol == 1 ? 1.0 : 0.0), true);
    } else if (bool_op == "and") {
      push_sparse_row(st, row_from_terms(signed_terms), Value::real((n - 1.0) - negatives), false);
    } else if (lit_val) {
      push_sparse_row(st, row_from_terms(scaled(signed_terms, -1.0)), Value::real(negatives - 1.0), false);
      return true;
    } else {
      push_sparse_row(st, row_from_terms(signed_terms), Value::real(-negatives), true);
      return true;
    }
  }
  return absorbs_semantic_error([&] {
    std::string z = truth_of(ctx, w.left, env);
    fix_column(st, z, Value::real(lit_val ? 1.0 : 0.0));
  });
}

bool Generator::form_disjunction(BuildContext& ctx, const Value& constr, FormOperands& w, const Value& env) {
  std::string_view lk = kind_of(w.left);
  if ((lk != "and" && lk != "or") || op_text(field(constr, "op")) != "==") return false;
  if (!w.right.is_map()) not_a_node("The right side of a constraint", w.right);
  // Compared with anything but true, the tree is a 0/1 value of the general row.
  if (!is_true_literal(w.right)) return false;
  if (lk == "and") {
    emit_conj(ctx, w.left, env);
    return true;
  }
  std::vector<std::vector<Value>> ds = disjuncts(w.left);
  BuildState& st = *ctx.state;
  std::vector<int64_t> flags;
  for (size_t k = 0; k < ds.size(); ++k) {
    std::string flag = add_flag_column("or_flag_" + std::to_string(k));
    const int64_t fc = column_index(flag);
    flags.push_back(fc);
    for (const Value& comp : ds[k]) {
      const std::string op = op_text(comp.at("op"));
      Affine a = affine_difference(comp.at("left"), comp.at("right"), env);
      if (op != "!=") {
        enforce_when(st, a, op, fc, false);
        continue;
      }
      // s != r while the flag holds: above r (w = 1) or below it (w = 0);
      // always so against an infinite r.
      if (decided_by_infinity(a.constant, op)) continue;
      const int64_t wc = column_index(add_flag_column("or_side_" + std::to_string(k)));
      const double M = affine_big_m(a);
      const Thresholds t = thresholds_of(-a.constant, a.step, M);
      Entries up = scaled(a.entries, -1.0);
      up.emplace_back(fc, M);
      up.emplace_back(wc, M);
      push_sparse_row(st, row_from_terms(std::move(up)), Value::real(-t.above + 2 * M), false);
      Entries down = a.entries;
      down.emplace_back(fc, M);
      down.emplace_back(wc, -M);
      push_sparse_row(st, row_from_terms(std::move(down)), Value::real(t.below + M), false);
    }
  }
  if (!flags.empty()) {
    Entries cover;
    for (int64_t f : flags) cover.emplace_back(f, -1.0);
    push_sparse_row(st, row_from_terms(std::move(cover)), Value::real(-1.0), false);
  }
  return true;
}

}  // namespace tarvo::scipy
