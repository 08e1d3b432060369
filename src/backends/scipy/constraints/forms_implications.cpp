// Implications: an implication expression compared with a literal, and
// implication constraints `antecedent => consequent`.
//
// An implication constraint is written with an indicator, a 0/1 column that
// is 1 exactly when the antecedent holds: the antecedent's own column when it
// is a 0/1 variable compared with 1 (or with 0, the indicator then being the
// column's complement), an implication flag tied to a linear antecedent by
// big-M rows in both directions, or the truth column of any other boolean
// antecedent. The consequent is then enforced while the indicator holds. The
// one exception is `x > 0 => y == 1` with y a 0/1 column, written as the
// single row x - M*y <= 0.
//
// Big-M values come from the bounds the model implies, worked out when the
// pass ends (see switched_rows.cpp).
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/constraints/forms_implications.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::field;
using nodes::kind_of;
using nodes::new_node;
using nodes::number_equal;
using nodes::op_text;

namespace {

// The comparison of a constraint node, as the reification reads it.
Value comparison_of(const Value& c) {
  return new_node({{"type", Value::str(std::string(node_kind::kBinop))},
                   {"op", c.at("op")},
                   {"left", c.at("left")},
                   {"right", c.at("right")},
                   {"sem_type", Value::str("boolean")}});
}

bool linear_op(const std::string& o) { return o == "==" || o == ">=" || o == ">" || o == "<=" || o == "<"; }

// A side of an implication as a constraint node: a constraint node as it
// stands, or a comparison (the form the model compiler writes) read as one.
// None for anything else.
Value as_constraint(const Value& node) {
  Value n = unwrap_paren(node);
  std::string_view k = kind_of(n);
  if (k == node_kind::kConstraint) return n;
  if (k == node_kind::kBinop) {
    const std::string o = op_text(field(n, "op"));
    if (linear_op(o) || o == "!=")
      return new_node({{"type", Value::str(std::string(node_kind::kConstraint))},
                       {"op", Value::str(o)},
                       {"left", n.at("left")},
                       {"right", n.at("right")}});
  }
  return Value();
}

}  // namespace

// ---- an implication expression against a literal ----------------------------------------------------

bool form_implies_literal(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  if (kind_of(constr) != node_kind::kConstraint) return false;
  // The model compiler writes the implication in parentheses.
  Value left = unwrap_paren(field(constr, "left"));
  if (kind_of(left) != node_kind::kImplies) return false;
  std::string aux = truth_of(g, ctx, left, env);
  if (module_log(g).debug_on())
    module_log(g).debug("[DEBUG] Created auxiliary " + aux + " for implies expr: " + str(left));
  Value right = field(constr, "right");
  std::optional<int> val;
  if (kind_of(right) == node_kind::kBooleanLiteral) {
    Value v = field(right, "value");
    if (v.is_bool()) val = v.as_bool() ? 1 : 0;
  } else if (number_equal(right, 1)) {
    val = 1;
  } else if (number_equal(right, 0)) {
    val = 0;
  }
  if (!val) return false;
  // The truth value the implication must take, by the operator.
  const std::string op = op_text(field(constr, "op"));
  std::optional<int> fixed;
  if (op == "==") fixed = *val;
  else if (op == "!=") fixed = 1 - *val;
  else if (op == ">=") fixed = *val == 1 ? std::optional<int>(1) : std::nullopt;
  else if (op == "<=") fixed = *val == 0 ? std::optional<int>(0) : std::nullopt;
  else return false;
  // aux >= 0 and aux <= 1 always hold.
  if (fixed) fix_column(g, *ctx.state, aux, Value::real(static_cast<double>(*fixed)));
  return true;
}

// ---- implication constraints ---------------------------------------------------------------------------

void form_implication(const FormParts& g, BuildContext& ctx, const Value& constr, const Value& env) {
  const Value& ant = constr.at("antecedent");
  const Value& cons = constr.at("consequent");
  auto [ant_n, cons_n] = normalize_implication_nodes(g, ctx, ant, cons, env);
  BuildState& st = *ctx.state;
  const Value ant_c = as_constraint(ant_n);
  const Value cons_c = as_constraint(cons_n);

  // A 0/1 column compared with `val` (either side), or a bare 0/1 variable for 1.
  auto binary_literal = [&](const Value& c, const Value& bare, int64_t val) -> std::optional<std::string> {
    Value v = c.is_none() ? Value() : extract_var_eq_val(c, Value::integer(val));
    if (v.is_none() && val == 1 && is_var_node(unwrap_paren(bare))) v = unwrap_paren(bare);
    if (v.is_none()) return std::nullopt;
    std::string name = column_name_of(g, v, env);
    if (!is_01_column(g, name)) return std::nullopt;
    return name;
  };
  auto column = [&](const std::string& name) {
    const int64_t* col = find_column(g, name);
    if (!col) throw SemanticError("Implication variables not indexed properly");
    return *col;
  };

  // x > 0 => y == 1, with y a 0/1 column: x - M*y <= 0, M covering x's upper bound.
  if (!ant_c.is_none() && !cons_c.is_none()) {
    const std::string aop = op_text(field(ant_c, "op"));
    Value x = is_single_var_gt_zero(ant_c);
    const bool strict =
        (aop == ">" && is_var_node(field(ant_c, "left"))) || (aop == "<" && is_var_node(field(ant_c, "right")));
    Value y = is_var_eq_one(cons_c);
    if (!x.is_none() && strict && !y.is_none()) {
      std::string x_name = column_name_of(g, x, env), y_name = column_name_of(g, y, env);
      if (!has_column(g, x_name) || !has_column(g, y_name))
        throw SemanticError("Implication variables not indexed properly");
      if (is_01_column(g, y_name)) {
        // y = 0: x <= 0.
        const FormParts sw = g.switching(ant_c);
        const int64_t xc = column(x_name);
        switch_row(sw, st, {{xc, 1.0}}, 0.0, false, grid_step(sw, {{xc, 1.0}}), {{column(y_name), false}});
        return;
      }
    }
  }

  // Sort out the consequent before anything is written.
  enum class Cons { One, Zero, Linear, Reified } cons_kind;
  std::string cons_col;
  if (auto one = binary_literal(cons_c, cons_n, 1)) {
    cons_kind = Cons::One, cons_col = *one;
  } else if (auto zero = binary_literal(cons_c, Value(), 0)) {
    cons_kind = Cons::Zero, cons_col = *zero;
  } else if (!cons_c.is_none() && linear_op(op_text(field(cons_c, "op")))) {
    cons_kind = Cons::Linear;
    const std::string o = op_text(field(cons_c, "op"));
    // y >= 1 and y <= 0 on a 0/1 column are y == 1 and y == 0.
    Value l = field(cons_c, "left"), r = field(cons_c, "right");
    if (is_var_node(l) && kind_of(r) == node_kind::kNumber) {
      std::string name = column_name_of(g, l, env);
      if (is_01_column(g, name) && o == ">=" && number_equal(r, 1)) cons_kind = Cons::One, cons_col = name;
      if (is_01_column(g, name) && o == "<=" && number_equal(r, 0)) cons_kind = Cons::Zero, cons_col = name;
    }
  } else if (boolean_valued(g, cons_n) || !cons_c.is_none()) {
    cons_kind = Cons::Reified;
  } else {
    throw SemanticError("Implication consequent must be a constraint");
  }

  // The indicator of the antecedent.
  int64_t ind;
  bool ind_negated = false;
  if (auto b = binary_literal(ant_c, ant_n, 1)) {
    ind = column(*b);
  } else if (auto b0 = binary_literal(ant_c, Value(), 0)) {
    ind = column(*b0);
    ind_negated = true;
  } else if (!ant_c.is_none() && linear_op(op_text(field(ant_c, "op")))) {
    // The implication flag: f = 1 exactly when the antecedent holds.
    Affine a = affine_difference(g, ant_c.at("left"), ant_c.at("right"), env);
    if (!row_model(g).impl_counter) row_model(g).impl_counter = 0;
    std::string flag_name;
    do {
      flag_name = "implication_flag_c" + std::to_string(*row_model(g).impl_counter);
      *row_model(g).impl_counter += 1;
    } while (aux_name_taken(model_input(g), column_model(g), flag_name));
    ind = add_truth_column(g, flag_name);
    const std::string number = flag_name.substr(std::string("implication_flag_c").size());
    const FormParts sw = g.switching(ant_c);
    reify_comparison_into(sw, st, a, op_text(field(ant_c, "op")), ind, [&] {
      return column_index(sw, add_flag_column(model_input(sw), column_model(sw), "implication_side_c" + number));
    });
  } else {
    std::optional<std::string> t;
    if (!ant_c.is_none()) t = try_truth(g, ctx, comparison_of(ant_c), env);
    else if (boolean_valued(g, ant_n)) t = try_truth(g, ctx, ant_n, env);
    if (!t) throw SemanticError("Implication antecedent must be boolean var == 1 or linear constraint");
    ind = column(*t);
  }
  // The indicator as a term of a row: ind, or 1 - ind (coefficient, constant).
  const double ind_sign = ind_negated ? -1.0 : 1.0;
  const double ind_const = ind_negated ? 1.0 : 0.0;

  switch (cons_kind) {
    case Cons::One:
    case Cons::Reified: {
      // indicator <= y
      int64_t y = cons_kind == Cons::One
                      ? column(cons_col)
                      : column(truth_of(g, ctx, cons_c.is_none() ? cons_n : comparison_of(cons_c), env));
      push_sparse_row(st, row_from_terms({{ind, ind_sign}, {y, -1.0}}), Value::real(-ind_const), false);
      break;
    }
    case Cons::Zero: {
      // indicator + y <= 1
      int64_t y = column(cons_col);
      push_sparse_row(st, row_from_terms({{ind, ind_sign}, {y, 1.0}}), Value::real(1.0 - ind_const), false);
      break;
    }
    case Cons::Linear: {
      Affine a = affine_difference(g, cons_c.at("left"), cons_c.at("right"), env);
      const FormParts sw = g.switching(cons_c);
      enforce_when(sw, st, a, op_text(field(cons_c, "op")), ind, ind_negated);
      break;
    }
  }
}

}  // namespace tarvo::scipy
