// Truth columns of comparisons: a 0/1 column z tied to `left op right` by
// big-M rows so that z = 1 exactly when the comparison holds, remembered
// under the comparison's key so that one comparison gets one column. A sum of
// comparisons compared with the number of its terms is the conjunction of
// the terms' own columns.
#include <algorithm>
#include <cmath>

#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/constraints/comparison_truth.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/linear_side.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::field_is;
using nodes::unwrap_parens;

namespace {

using Entries = std::vector<std::pair<int64_t, double>>;

// A comparison that may stand as a term of a counted sum.
bool simple_comparison(const Value& node) {
  // Decides whether a sum may be read as a count of truth columns. `!=` is not accepted, so a sum
  // over it is evaluated like an ordinary operand instead.
  if (!node.is_map() || !field_is(node, "type", node_kind::kBinop)) return false;
  const Value* op = node.get("op");
  if (!op || !op->is_str()) return false;
  const std::string& o = op->as_str();
  if (o != ">=" && o != "<=" && o != "==" && o != ">" && o != "<") return false;
  return field_is(node, "sem_type", "boolean");
}

// A constant of a comparison side as a number.
double coerce_numeric(const Value& v) {
  // Text that spells a number is converted; any other constant is refused, because the rows need a
  // plain double on each side.
  if (v.is_number()) return v.to_double();
  if (v.is_str()) {
    double x = 0.0;
    if (!text_to_float(v.as_str(), x))
      throw SemanticError("Non-numeric term '" + v.as_str() + "' in linear comparison; cannot linearize");
    return x;
  }
  throw SemanticError("Unsupported constant type " + type_text(v) + " in linear comparison");
}

std::shared_ptr<BuildState> state_of(BuildContext& ctx) {
  if (!ctx.state)
    throw TypeError("Argument 'state' has incorrect type (expected _ConstraintBuildState, got " +
                    host_type_name(ctx.state_obj) + ")");
  return ctx.state;
}

}  // namespace

// Tries the base itself, then numbered suffixes until one is free: with `cmp_flag_0` taken, the
// next try is `cmp_flag_0_1`.
std::string free_aux_name(const ModelInput& input, const ColumnModel& columns, const std::string& base) {
  std::string name = base;
  for (int64_t k = 1; aux_name_taken(input, columns, name); ++k) name = base + "_" + std::to_string(k);
  return name;
}

// Appends one column to the parallel vectors of the column model; its index is the number of names
// before the call. The name is not checked here, so callers first pick a free one or make sure
// that no column bears it.
int64_t add_truth_column(ColumnModel& columns, const std::string& name) {
  int64_t col = static_cast<int64_t>(columns.var_names.size());
  columns.var_names.push_back(name);
  columns.var_indices->set(name, col);
  columns.bounds.push_back(Bound{Value::integer(0), Value::integer(1)});
  if (columns.integrality) columns.integrality->push_back(1);
  else columns.integrality = std::vector<int64_t>{1};
  // At most one zero cost is added per call, and none where the cost vector is already long
  // enough. build_constraints pads it to full length when it rewrites the `c = ` line.
  if (columns.c.size() < columns.var_names.size()) columns.c.push_back(0.0);
  return col;
}

// Tries the cheapest answer first: a remembered column, then a conjunction of term columns, then a
// new flag tied by switched rows. Terms of a counted sum come back through this function, so they
// share the same cache.
std::string comparison_truth_var(const FormParts& g, const Value& node, const Value& env_in, BuildContext& ctx) {
  static const char* const kRefused = "Not a supported comparison binop for truth var";
  if (!node.is_map() || !field_is(node, "type", node_kind::kBinop) || !field_is(node, "sem_type", "boolean"))
    throw SemanticError(kRefused);
  const Value* op_v = node.get("op");
  if (!op_v || !op_v->is_str()) throw SemanticError(kRefused);
  const std::string op = op_v->as_str();
  DepthGuard guard(" while reifying a comparison");
  // A strict comparison is the negation of the non-strict one.
  if (op == "<" || op == ">") return truth_of(g, ctx, node, env_in);
  if (op != "<=" && op != ">=" && op != "!=" && op != "==") throw SemanticError(kRefused);

  // Anything but a map counts as an empty environment, so the key and the copies below have a map
  // to work on.
  const Value env = env_in.is_map() ? env_in : Value::new_map();
  // Held here: the context's fields may be replaced while this call runs.
  const Value cache = ctx.comparison_truth_cache;
  Value key = comparison_key(g, node, env);
  if (const Value* hit = cache.map().find(key)) return str(*hit);
  // Asked for only after the cache misses, so a remembered comparison needs no build state. The
  // shared pointer keeps the state alive through the nested calls.
  const std::shared_ptr<BuildState> state = state_of(ctx);
  BuildState& st = *state;
  // The number is read when the lambda is called, after the terms have entered the cache. On an
  // empty cache, three new `<=` terms take numbers 0 to 2 and their conjunction takes 3.
  auto flag_name = [&] {
    return free_aux_name(model_input(g), column_model(g), "cmp_flag_" + std::to_string(cache.map().size()));
  };

  // A side that sums comparisons counts the comparisons that hold: it is
  // read as the sum of the terms' own truth columns.
  auto sum_terms = [&](const Value& side) -> std::optional<std::vector<std::string>> {
    Value s = unwrap_parens(side);
    // No value means the side is not a sum of comparisons; an empty list means it is one, but
    // without terms. The two must stay apart, since an empty sum still counts as 0.
    if (!s.is_map() || !field_is(s, "type", node_kind::kSum)) return std::nullopt;
    Value inner = unwrap_parens(s.get_or("expression", Value()));
    if (!simple_comparison(inner)) return std::nullopt;
    const Value* its = s.get("iterators");
    Value iterators = its && !its->is_none() ? *its : Value::list();
    auto [vars, ranges] = unroll_iterators(g, iterators, env);
    std::vector<std::string> names;
    size_t n = std::min(vars.size(), ranges.size());
    std::vector<size_t> pos(n, 0);
    // One empty range leaves no combination at all, and the loop below would read its first item,
    // so this test has to come first.
    for (size_t i = 0; i < n; ++i)
      if (ranges[i].items().empty()) return names;
    while (true) {
      poll_signals();
      // Each combination gets its own copy, so index values never leak into the environment of the
      // whole comparison.
      Value env2 = copy_map(env);
      for (size_t i = 0; i < n; ++i) env2.map().set(vars[i], ranges[i].items()[pos[i]]);
      bool keep = true;
      const Value* filter = s.get("index_constraint");
      if (filter && !filter->is_none()) {
        LinearForm cond = eval_expr(g, *filter, env2);
        // A filter has to come out as a constant to keep its combination; one that still depends
        // on columns drops the term.
        keep = cond.ground() && cond.constant.truthy();
      }
      if (keep) {
        // Only these fields go into the term; others of the inner node, such as `written`, do not
        // reach the nested call.
        Value term = Value::new_map();
        term.map().set("type", Value::str(std::string(node_kind::kBinop)));
        term.map().set("op", inner.get_or("op", Value()));
        term.map().set("left", inner.get_or("left", Value()));
        term.map().set("right", inner.get_or("right", Value()));
        term.map().set("sem_type", Value::str("boolean"));
        // Equal terms add the same column name again, so the list's length is the number of
        // combinations kept, not of distinct columns.
        names.push_back(comparison_truth_var(g, term, env2, ctx));
      }
      // Next combination, the last iterator fastest.
      if (n == 0) return names;
      // Counts like an odometer: ranges of 2 and 3 items give (0,0), (0,1), (0,2), (1,0) and so
      // on. After (1,2) both positions wrap and the six combinations are done.
      size_t i = n;
      while (i > 0) {
        --i;
        if (++pos[i] < ranges[i].items().size()) break;
        pos[i] = 0;
        if (i == 0) return names;
      }
    }
  };
  const std::optional<std::vector<std::string>> left_truths = sum_terms(node.get_or("left", Value()));
  const std::optional<std::vector<std::string>> right_truths = sum_terms(node.get_or("right", Value()));
  auto column_of = [&](const std::string& t) {
    const int64_t* found = column_model(g).var_indices->find(t);
    if (!found) throw no_column(t);
    return *found;
  };

  // ---- count form: sum(cmp) == number of its terms, the terms' conjunction ----------
  if (op == "==" && (left_truths || right_truths)) {
    // With counted sums on both sides the left one supplies the terms, and the right one is
    // evaluated as an expression.
    const std::vector<std::string>& z_names = left_truths ? *left_truths : *right_truths;
    Value other = left_truths ? node.get_or("right", Value()) : node.get_or("left", Value());
    LinearForm k = eval_expr(g, other, copy_map(env));
    std::optional<double> k_value;
    if (k.ground()) {
      if (k.constant.is_bool()) k_value = k.constant.as_bool() ? 1.0 : 0.0;
      else if (k.constant.is_number()) k_value = k.constant.to_double();
    }
    double count = static_cast<double>(z_names.size());
    // Only the full count is a conjunction: three terms against 3 end here, while three terms
    // against 2 go on to the general form as z1 + z2 + z3 - 2 == 0.
    if (k_value && std::fabs(*k_value - count) < 1e-12) {
      std::string bname = flag_name();
      int64_t b = add_truth_column(g, bname);
      std::vector<int64_t> terms;
      for (const std::string& t : z_names) terms.push_back(column_of(t));
      push_link_rows(st, link_rows(LinkOp::And, terms.size()), b, terms);
      cache.map().set(key, Value::str(bname));
      g.notes.add("# comparison truth var for conjunction of sum-comparisons");
      return bname;
    }
  }

  // ---- general form: f = left - right against 0 -----------------------------------
  auto side_form = [&](const char* field, const std::optional<std::vector<std::string>>& terms) {
    if (!terms) return eval_operand(g, node.at(field), copy_map(env));
    LinearForm f;
    for (const std::string& t : *terms) f.coefs.add(t, 1.0);
    return f;
  };
  LinearForm lf = side_form("left", left_truths);
  LinearForm rf = side_form("right", right_truths);
  double lc = coerce_numeric(lf.constant);
  double rc = coerce_numeric(rf.constant);
  SideCoefs f;
  // Right-hand coefficients enter negated, so a name on both sides ends up with the difference: 3x
  // against x leaves 2x.
  for_each_coef(lf, [&](const std::string& n, double a) { f.add_name(n, a); });
  for_each_coef(rf, [&](const std::string& n, double a) { f.add_name(n, -a); });
  for (const SideCoefs::Entry& e : f.entries())
    if (!column_of_term(g, e.name)) throw no_column(e.name);
  const Entries side = side_entries(g, f);
  const bool integral = integral_entries(g, side);
  // The comparison is s op r, with s the column part of f.
  const double r = rc - lc;

  // This and the coefficient check come before the flag is made, so a refused comparison leaves no
  // untied flag column of its own.
  if (std::isnan(r))
    throw SemanticError(
        "Semantic Error: the constant part of a comparison is undefined (NaN): infinities on both "
        "sides cancel nowhere");
  for (const auto& [col, a] : side)
    if (!std::isfinite(a))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(a) + " of column " +
                          str_repr(column_model(g).var_names[static_cast<size_t>(col)]) +
                          " in a comparison is not a finite number");

  std::string bname = flag_name();
  // Keeps any collision suffix, so `cmp_flag_4_1` is paired with `cmp_side_4_1`.
  const std::string number = bname.substr(std::string("cmp_flag_").size());
  const int64_t z = add_truth_column(g, bname);
  // No finite big-M could switch such a row. For x <= infinity the constant of f is minus
  // infinity, the comparison holds, and one equality row fixes z to 1.
  if (std::optional<bool> known = decided_by_infinity(-r, op)) {
    // Against an infinite constant the comparison is decided.
    push_sparse_row(st, {{z, 1.0}}, Value::real(*known ? 1.0 : 0.0), true);
    cache.map().set(key, Value::str(bname));
    g.notes.add("# comparison truth var for " + op);
    return bname;
  }
  // The rows of each direction are written when the pass ends, with the
  // big-M the bounds of the whole model allow (see switched_rows.cpp).
  Affine a;
  // The form handed on is s - r against 0: x + 3 <= y + 5 has entries x: 1 and y: -1, r = 2 and
  // constant -2.
  a.entries = side;
  a.constant = -r;
  a.step = grid_step(g, side);
  // An integral side without a positive grid step still moves by whole units, so 1 is a valid step
  // for it.
  if (integral && a.step <= 0.0) a.step = 1.0;
  const Value* written = node.get("written");
  const FormParts sw = g.switching(written && written->is_map() ? *written : node);
  // The extra side column is added only if the callback is run; a comparison that does not need it
  // gets z alone.
  reify_comparison_into(sw, st, a, op, z, [&] {
    return add_truth_column(sw, free_aux_name(model_input(sw), column_model(sw), "cmp_side_" + number));
  });
  // Remembered only once the comparison has been handed over: if an earlier step throws, a later
  // call starts afresh instead of finding a flag that nothing ties.
  cache.map().set(key, Value::str(bname));
  sw.notes.add("# comparison truth var for " + op);
  return bname;
}

}  // namespace tarvo::scipy
