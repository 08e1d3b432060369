// Truth constants folded out of the constraints before anything is read of
// them: `false && e` is false, `e || true` true, `!false` true, `1 != 1`
// false, `false => e` and `e => true` hold. A comparison that only stands
// beside a constant that decides its operator is then never switched (it
// would need a big-M for nothing), and the bounds the rows imply see the
// parts that are left.
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/builtins.hpp"
#include "model/big_m.hpp"
#include "model/data_comparisons.hpp"
#include "model/implication_regions.hpp"
#include "model/truth_rows.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/truths.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

namespace {

using nodes::kind_of;
using nodes::literal_truth;
using nodes::truth_literal;
using nodes::with_field;
using nodes::written_number;

// The arithmetic node (brackets, unary minus, +, -, *) with `f` applied to
// each operand; the node itself where nothing changes or it is no such node.
template <typename F>
Value map_arithmetic(const Value& node, F&& f) {
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens || k == node_kind::kUminus) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value fv = f(*v);
    return fv.same(*v) ? node : with_field(node, key, fv);
  }
  const Value* op = node.get("op");
  if (k != node_kind::kBinop || !(nodes::text_is(op, "+") || nodes::text_is(op, "-") || nodes::text_is(op, "*")))
    return node;
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!l || !r) return node;
  Value fl = f(*l), fr = f(*r);
  if (fl.same(*l) && fr.same(*r)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}


// Whether two nodes are the same expression, brackets aside (`!(a)` and
// `(!a)`): the same operators over the same leaves.
bool same_expression(const Value& a, const Value& b) {
  DepthGuard guard("comparing two expressions");
  const Value x = nodes::unwrap_parens(a), y = nodes::unwrap_parens(b);
  if (x.is_map() != y.is_map() || x.is_sequence() != y.is_sequence()) return false;
  if (x.is_sequence()) {
    const std::vector<Value>& xs = x.items();
    const std::vector<Value>& ys = y.items();
    if (xs.size() != ys.size()) return false;
    for (size_t i = 0; i < xs.size(); ++i)
      if (!same_expression(xs[i], ys[i])) return false;
    return true;
  }
  if (!x.is_map()) return py_equal(x, y);
  if (x.map().size() != y.map().size()) return false;
  for (const auto& [key, v] : x.map().items()) {
    const Value* w = y.map().find(key);
    if (!w || !same_expression(v, *w)) return false;
  }
  return true;
}

}  // namespace

Value fold_truth_constants(const Inputs& in, const Value& node) {
  DepthGuard guard("folding truth constants");
  if (!node.is_map()) return node;
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) {
    const Value* inner = node.get("expression");
    if (!inner) return node;
    Value f = fold_truth_constants(in, *inner);
    if (literal_truth(f)) return f;
    return f.same(*inner) ? node : with_field(node, "expression", f);
  }
  if (k == node_kind::kNot) {
    const Value* v = node.get("value");
    if (!v) return node;
    Value f = fold_truth_constants(in, *v);
    if (std::optional<bool> b = literal_truth(f)) return truth_literal(!*b, node);
    return f.same(*v) ? node : with_field(node, "value", f);
  }
  if (k == node_kind::kBinop && nodes::is_comparison_op(node.get("op"))) {
    // Two numbers written out: the comparison is a constant.
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return node;
    const std::string op = node.at("op").as_str();
    // Against an infinite constant the comparison is decided.
    if (std::optional<bool> known = decided_by_infinity(in, *l, op, *r)) return truth_literal(*known, node);
    auto truth = [](const Value& v) { return nodes::truth_valued(v) || literal_truth(nodes::unwrap_parens(v)); };
    if ((op == "==" || op == "!=") && truth(*l) && truth(*r)) {
      // Two truths that fold to constants: equal or not.
      Value fl = fold_truth_constants(in, *l), fr = fold_truth_constants(in, *r);
      std::optional<bool> x = literal_truth(fl), y = literal_truth(fr);
      if (x && y) return truth_literal((*x == *y) == (op == "=="), node);
      // A truth against a literal is that truth or its negation (`false !=
      // (p >= 1)` is `p >= 1`), so the rows read what it asks of them.
      if (x || y) {
        const Value& t = x ? fr : fl;
        return *(x ? x : y) == (op == "==") ? t : implication_regions::negated_truth(t);
      }
      if (!fl.same(*l) || !fr.same(*r)) return with_field(with_field(node, "left", fl), "right", fr);
      return node;
    }
    if ((op == "==" || op == "!=") && truth(*l) != truth(*r)) {
      // A truth against a boolean variable (or a number): the truth folded
      // (`(a <= infinity) == a` is `true == a`).
      const char* key = truth(*l) ? "left" : "right";
      Value f = fold_truth_constants(in, node.at(key));
      return f.same(node.at(key)) ? node : with_field(node, key, f);
    }
    std::optional<double> a = written_number(*l), b = written_number(*r);
    if (!a || !b) return node;
    const bool holds = op == "<="   ? *a <= *b
                       : op == ">=" ? *a >= *b
                       : op == "<"  ? *a < *b
                       : op == ">"  ? *a > *b
                       : op == "==" ? *a == *b
                                    : *a != *b;
    return truth_literal(holds, node);
  }
  if (k != node_kind::kAnd && k != node_kind::kOr && k != node_kind::kImplies) return node;
  const Value* lp = node.get("left");
  const Value* rp = node.get("right");
  if (!lp || !rp) return node;
  Value fl = fold_truth_constants(in, *lp), fr = fold_truth_constants(in, *rp);
  std::optional<bool> a = literal_truth(fl), b = literal_truth(fr);
  if (k == node_kind::kAnd) {
    if ((a && !*a) || (b && !*b)) return truth_literal(false, node);
    if (a) return fr;
    if (b) return fl;
    if (same_expression(fl, fr)) return fl;  // `t && t` is t
  } else if (k == node_kind::kOr) {
    if ((a && *a) || (b && *b)) return truth_literal(true, node);
    if (a) return fr;
    if (b) return fl;
    if (same_expression(fl, fr)) return fl;  // `t || t` is t
  } else {
    if ((a && !*a) || (b && *b)) return truth_literal(true, node);
    if (a) return fr;
    if (b) return nodes::not_node(fl);
  }
  if (fl.same(*lp) && fr.same(*rp)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

Value fold_truths_in_arithmetic(const Inputs& in, const Value& node) {
  DepthGuard guard("folding truth constants");
  if (!node.is_map()) return node;
  if (nodes::truth_valued(node)) {
    Value f = fold_truth_constants(in, node);
    if (std::optional<bool> b = literal_truth(f))
      return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(*b)}});
    return f;
  }
  return map_arithmetic(node, [&](const Value& part) { return fold_truths_in_arithmetic(in, part); });
}

Value fold_constraint_constants(const Inputs& in, const Value& constraint) {
  if (!constraint.is_map()) return constraint;
  std::string_view k = kind_of(constraint);
  Value out = constraint;
  auto fold_field = [&](const char* key, bool as_constraint) {
    const Value* v = out.get(key);
    if (!v) return;
    Value f = as_constraint ? fold_constraint_constants(in, *v) : fold_truth_constants(in, *v);
    if (!f.same(*v)) out = with_field(out, key, f);
  };
  if (k == node_kind::kConstraint) {
    // Only a relation between truths: a truth in arithmetic stays as written.
    const Value* op = constraint.get("op");
    const Value* l = constraint.get("left");
    const Value* r = constraint.get("right");
    auto truth = [](const Value* v) {
      return v && (nodes::truth_valued(*v) || literal_truth(nodes::unwrap_parens(*v)));
    };
    if (!(nodes::text_is(op, "==") || nodes::text_is(op, "!=")) || !truth(l) || !truth(r)) {
      // A row: the truths standing in its arithmetic fold on their own.
      for (const char* key : {"left", "right"}) {
        const Value* v = out.get(key);
        if (!v) continue;
        Value f = fold_truths_in_arithmetic(in, *v);
        if (!f.same(*v)) out = with_field(out, key, f);
      }
      return out;
    }
    fold_field("left", false);
    fold_field("right", false);
  } else if (k == node_kind::kImplicationConstraint) {
    fold_field("antecedent", false);
    fold_field("consequent", false);
    const Value* ant = out.get("antecedent");
    const Value* cons = out.get("consequent");
    std::optional<bool> a = ant ? literal_truth(*ant) : std::nullopt, c = cons ? literal_truth(*cons) : std::nullopt;
    if (!a && !c) return out;
    // A constant side decides the implication: it holds, or one side must
    // hold (or fail) as a constraint of its own.
    Value body, want;
    if ((a && !*a) || (c && *c)) body = truth_literal(true, out), want = truth_literal(true, out);
    else if (a) body = *cons, want = truth_literal(true, out);
    else body = *ant, want = truth_literal(false, out);
    Value rel = nodes::new_node({{"type", Value::str(std::string(node_kind::kConstraint))},
                                 {"op", Value::str("==")},
                                 {"left", body},
                                 {"right", want}});
    for (const auto& [key, v] : out.map().items())
      if (key.is_str() && key.as_str() != "type" && key.as_str() != "antecedent" && key.as_str() != "consequent")
        rel.map().set(key, v);
    return rel;
  } else if (k == node_kind::kForallConstraint) {
    fold_field("constraint", true);
    if (const Value* many = out.get("constraints"); many && many->is_sequence()) {
      std::vector<Value> items;
      bool changed = false;
      for (const Value& c : many->items()) {
        items.push_back(fold_constraint_constants(in, c));
        changed = changed || !items.back().same(c);
      }
      if (changed) out = with_field(out, "constraints", Value::list(std::move(items)));
    }
  }
  return out;
}

namespace {

// The truth of a comparison that the intervals of its sides decide (the
// shared rule, switched::decided_by_interval), or none.
std::optional<bool> decided_by_bounds(const BoundParts& g, const Value& comparison) {
  const Value* l = comparison.get("left");
  const Value* r = comparison.get("right");
  const Value* op = comparison.get("op");
  if (!l || !r || !op || !op->is_str()) return std::nullopt;
  if (nodes::text_is(op, "==") || nodes::text_is(op, "!="))
    // Over whole-number variables the side may never reach 0 between its bounds.
    if (std::optional<GridForm> grid = grid_form(g, *l, *r))
      if (switched::zero_on_grid(grid->coefficients, grid->constant) == std::optional<bool>(false))
        return nodes::text_is(op, "!=");
  Value diff = nodes::new_node(
      {{"type", Value::str(std::string(node_kind::kBinop))}, {"op", Value::str("-")}, {"left", *l}, {"right", *r}});
  std::optional<Interval> iv = linear_bounds_safe(g, diff);
  // The linear form with like terms merged may be narrower; both hold.
  if (std::optional<Interval> lin = linear_interval(g, *l, *r)) {
    if (!iv) iv = Interval{};
    if (lin->first && (!iv->first || *lin->first > *iv->first)) iv->first = lin->first;
    if (lin->second && (!iv->second || *lin->second < *iv->second)) iv->second = lin->second;
  }
  return iv ? switched::decided_by_interval(*iv, op->as_str()) : std::nullopt;
}

// Whether `node` is a boolean variable (or a cell of one).
bool boolean_name(const Inputs& in, const LoopScope& loops, const Value& node) {
  const Value n = nodes::unwrap_parens(node);
  std::string_view k = kind_of(n);
  if (k != node_kind::kName && k != node_kind::kIndexedName) return false;
  const Value* base = k == node_kind::kName ? n.get("value") : n.get("name");
  if (!base || !base->is_str() || is_loop_variable(loops, *base)) return false;
  const Value* d = dvar_declaration(in, *base);
  return d && nodes::text_is(d->get("var_type"), "boolean");
}

// A truth, or a boolean variable standing as one.
bool truth_side(const Inputs& in, const LoopScope& loops, const Value& node) {
  return nodes::truth_valued(node) || boolean_name(in, loops, node);
}

// The side with what the rows fix in it as constants: boolean variables and
// the comparisons fixed_truths holds, through parentheses, not, and, or and
// implications (arithmetic is left as written).
Value with_fixed_truths(const BoundParts& g, const Value& node) {
  DepthGuard guard("settling the truths the rows fix");
  if (!node.is_map()) return node;
  std::string_view k = kind_of(node);
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    const Value* base = k == node_kind::kName ? node.get("value") : node.get("name");
    if (!base || !base->is_str() || is_loop_variable(loop_scope(g), *base)) return node;
    const Value* d = dvar_declaration(inputs(g), *base);
    if (!d || !nodes::text_is(d->get("var_type"), "boolean")) return node;
    std::optional<std::string> key =
        k == node_kind::kName ? std::optional<std::string>(base->as_str()) : constant_cell_key(node);
    if (!key) return node;
    if (auto lo = row_facts(g).implied_lbs.find(*key); lo != row_facts(g).implied_lbs.end() && lo->second > 0.5)
      return truth_literal(true, node);
    if (auto hi = row_facts(g).implied_ubs.find(*key); hi != row_facts(g).implied_ubs.end() && hi->second < 0.5)
      return truth_literal(false, node);
    return node;
  }
  if (k == node_kind::kBinop && nodes::is_comparison_op(node.get("op"))) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r || !l->is_map() || !r->is_map()) return node;
    const std::string cmp = node.at("op").as_str();
    auto fixed = row_facts(g).fixed_truths.find({&l->map(), &r->map(), cmp});
    if (fixed != row_facts(g).fixed_truths.end()) return truth_literal(fixed->second, node);
    auto truth = [](const Value& v) { return nodes::truth_valued(v) || literal_truth(nodes::unwrap_parens(v)); };
    const bool truths = (truth(*l) || boolean_name(inputs(g), loop_scope(g), *l)) &&
                        (truth(*r) || boolean_name(inputs(g), loop_scope(g), *r)) && (truth(*l) || truth(*r));
    if ((cmp == "==" || cmp == "!=") && truths) {
      // Two truths (a boolean variable among them): what the rows fix in
      // each, then equal or not.
      Value fl = with_fixed_truths(g, *l), fr = with_fixed_truths(g, *r);
      if (fl.same(*l) && fr.same(*r)) return node;
      return fold_truth_constants(inputs(g), with_field(with_field(node, "left", fl), "right", fr));
    }
    // (a truth against a number is no arithmetic to bound: it stays, and is
    // refused where it is written)
    if (truth(*l) || truth(*r)) return node;
    // The bounds of its sides decide it: the comparison is a constant.
    std::optional<bool> holds = decided_by_bounds(g, node);
    return holds ? truth_literal(*holds, node) : node;
  }
  if (k == node_kind::kParens || k == node_kind::kNot) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value f = with_fixed_truths(g, *v);
    return f.same(*v) ? node : with_field(node, key, f);
  }
  if (k != node_kind::kAnd && k != node_kind::kOr && k != node_kind::kImplies) return node;
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!l || !r) return node;
  Value fl = with_fixed_truths(g, *l), fr = with_fixed_truths(g, *r);
  if (fl.same(*l) && fr.same(*r)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

// A side of two truths that must be equal, with what the rows fix settled
// below the side only: the rows read the side itself as one 0/1 column (a
// boolean variable as its own), whose value they may have fixed by this
// very relation; the parts inside it they never read here.
Value settle_below_side(const BoundParts& g, const Value& side) {
  const Value n = nodes::unwrap_parens(side);
  std::string_view k = kind_of(n);
  if (k == node_kind::kNot || k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kImplies) {
    Value f = with_fixed_truths(g, n);
    return f.same(n) ? side : f;
  }
  if (k != node_kind::kBinop || !nodes::is_comparison_op(n.get("op"))) return side;
  const Value* l = n.get("left");
  const Value* r = n.get("right");
  if (!l || !r || !truth_side(inputs(g), loop_scope(g), *l) || !truth_side(inputs(g), loop_scope(g), *r)) return side;
  Value fl = with_fixed_truths(g, *l), fr = with_fixed_truths(g, *r);
  if (fl.same(*l) && fr.same(*r)) return side;
  return fold_truth_constants(inputs(g), with_field(with_field(n, "left", fl), "right", fr));
}

// A truth that must be `want`, with the fixed truths settled only in the
// parts the row bounds never read (an implication, a conjunction that may
// fail, two truths unequal): what fixes a truth never comes from a part
// settled by it.
Value settle_unread(const BoundParts& g, const Value& node, bool want) {
  DepthGuard guard("settling the truths the rows fix");
  if (!node.is_map()) return node;
  std::string_view k = kind_of(node);
  auto both = [&](const char* lk, const char* rk, bool wl, bool wr) {
    const Value* l = node.get(lk);
    const Value* r = node.get(rk);
    if (!l || !r) return node;
    Value fl = settle_unread(g, *l, wl), fr = settle_unread(g, *r, wr);
    if (fl.same(*l) && fr.same(*r)) return node;
    return with_field(with_field(node, lk, fl), rk, fr);
  };
  if (k == node_kind::kParens || k == node_kind::kNot) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value f = settle_unread(g, *v, k == node_kind::kParens ? want : !want);
    return f.same(*v) ? node : with_field(node, key, f);
  }
  if ((want && k == node_kind::kAnd) || (!want && k == node_kind::kOr)) return both("left", "right", want, want);
  if (!want && k == node_kind::kImplies) return both("left", "right", true, false);
  if (k == node_kind::kBooleanLiteral || k == node_kind::kName || k == node_kind::kIndexedName) return node;
  if ((k == node_kind::kBinop || k == node_kind::kConstraint) && nodes::is_comparison_op(node.get("op"))) {
    const std::string op = node.at("op").as_str();
    const bool unequal = (op == "==" && !want) || (op == "!=" && want);
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!unequal || !l || !r) {
      // A truth compared with a constant is that truth; any other
      // comparison is a row of its own.
      if (op == "==" && l && r && literal_truth(nodes::unwrap_parens(*r)))
        return both("left", "right", literal_truth(nodes::unwrap_parens(*r)).value() == want, want);
      if (op == "==" && l && r && literal_truth(nodes::unwrap_parens(*l)))
        return both("left", "right", want, literal_truth(nodes::unwrap_parens(*l)).value() == want);
      if ((op == "==" || op == "!=") && l && r && truth_side(inputs(g), loop_scope(g), *l) &&
          truth_side(inputs(g), loop_scope(g), *r)) {
        // Two truths equal: no row reads a variable's bound from them, so
        // the comparisons in them that their sides' bounds decide are
        // constants, and so is what other rows fix below each side.
        auto decide = [&](const Value& c) { return decided_by_bounds(g, c); };
        Value fl = settle_below_side(g, data_comparisons::settle_comparisons_in(*l, decide));
        Value fr = settle_below_side(g, data_comparisons::settle_comparisons_in(*r, decide));
        if (!fl.same(*l) || !fr.same(*r))
          return fold_truth_constants(inputs(g), with_field(with_field(node, "left", fl), "right", fr));
      }
      return node;
    }
    // A truth unequal to a literal must be the other literal: the rows read
    // it so, so it settles only as such.
    if (std::optional<bool> lr = literal_truth(nodes::unwrap_parens(*r))) return both("left", "right", !*lr, want);
    if (std::optional<bool> ll = literal_truth(nodes::unwrap_parens(*l))) return both("left", "right", want, !*ll);
    if (!nodes::truth_valued(*l) && !nodes::truth_valued(*r)) return node;
    Value fl = with_fixed_truths(g, *l), fr = with_fixed_truths(g, *r);
    if (fl.same(*l) && fr.same(*r)) return node;
    return with_field(with_field(node, "left", fl), "right", fr);
  }
  return with_fixed_truths(g, node);
}

// A row of arithmetic with the comparisons in it that the bounds of their
// own sides decide written as 0 or 1 (`(a > 2) + 0 >= 1` over a boolean a
// is `0 + 0 >= 1`). Only the sides' bounds: what the row itself implies for
// the truth is no ground to settle it.
Value settle_in_arithmetic(const BoundParts& g, const Value& node) {
  return truth_rows::settle_arithmetic(node, [&](const Value& comparison) { return decided_by_bounds(g, comparison); });
}

// While it lives, the one variable or cell `key` reads as lying in `region`
// (the rows' facts narrowed, as under an antecedent); the former narrowing
// comes back after.
class NarrowedScope {
 public:
  NarrowedScope(const BoundParts& g, const std::string& key, const Interval& region)
      : facts_(row_facts(g)), saved_(facts_.narrowed) {
    facts_.narrowed = std::pair<std::string, Interval>{key, region};
  }
  ~NarrowedScope() { facts_.narrowed = saved_; }
  NarrowedScope(const NarrowedScope&) = delete;
  NarrowedScope& operator=(const NarrowedScope&) = delete;

 private:
  RowFacts& facts_;
  std::optional<std::pair<std::string, Interval>> saved_;
};

// An implication whose antecedent compares one variable or cell, with the
// comparisons of its consequent that the antecedent's region of it decides
// written as constants (model/implication_regions.hpp); none where nothing
// is decided.
std::optional<Value> settle_under_antecedent(const BoundParts& g, const Value& constraint) {
  const std::optional<implication_regions::AntecedentComparison> a =
      implication_regions::antecedent_comparison(constraint);
  if (!a) return std::nullopt;
  const Value& l = a->node.at("left");
  const Value& r = a->node.at("right");
  if (nodes::truth_valued(l) || nodes::truth_valued(r)) return std::nullopt;
  const Value* cons = constraint.get("consequent");
  std::optional<OneColumn> x = one_column_form(g, l, r);
  if (!x) return std::nullopt;
  const std::string& o = a->op;
  std::optional<Interval> region =
      implication_regions::antecedent_region(x->bounds, x->coefficient, x->constant, o, x->whole);
  if (!region) return std::nullopt;
  const NarrowedScope narrow(g, x->key, *region);
  Value settled =
      data_comparisons::settle_comparisons_in(*cons, [&](const Value& c) { return decided_by_bounds(g, c); });
  if (settled.same(*cons)) return std::nullopt;
  return with_field(constraint, "consequent", settled);
}

// The constraint with the branches of its disjunctions that imply another
// branch left out (model/implication_regions.hpp; `anywhere`: a truth of
// the objective), each branch's one variable or cell read over the region
// it leaves it.
Value without_implied_branches(const BoundParts& g, const Value& truth, bool anywhere = false) {
  auto read = [&](const Value& comparison) {
    return one_column_form(g, comparison.at("left"), comparison.at("right"));
  };
  auto decide = [&](const Value& comparison, const implication_regions::ColumnRegion& region) {
    const NarrowedScope narrow(g, region.key, region.region);
    return decided_by_bounds(g, comparison);
  };
  return implication_regions::without_implied_branches(truth, read, decide, anywhere);
}

// The truths a row of truths reads: those the rows fix, with their values,
// how many others it reads, and whether any is more than a boolean variable.
struct TruthParts {
  std::vector<std::pair<Value, bool>> fixed;
  std::vector<Value> open;
};

// The least and the most a row's arithmetic takes over numbers and truths:
// a comparison or a boolean variable whose truth the rows fix counts its
// value, any other truth 0 or 1 (each noted in `parts`); none where it
// reads anything else (another variable, data, a product of two truths).
using Span = std::pair<double, double>;
std::optional<Span> truth_span(const BoundParts& g, const Value& node, TruthParts& parts) {
  DepthGuard guard("reading a row of fixed truths");
  const Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return std::nullopt;
  std::string_view k = kind_of(n);
  auto truth = [&](std::optional<bool> value) -> std::optional<Span> {
    if (!value) return parts.open.push_back(n), Span{0.0, 1.0};
    parts.fixed.emplace_back(n, *value);
    return *value ? Span{1.0, 1.0} : Span{0.0, 0.0};
  };
  if (k == node_kind::kNumber) {
    const Value* v = n.get("value");
    if (!v || !v->is_number() || !std::isfinite(v->to_double())) return std::nullopt;
    return Span{v->to_double(), v->to_double()};
  }
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    // A boolean variable the rows fix (its part of the conjunction holds it).
    if (!boolean_name(inputs(g), loop_scope(g), n)) return std::nullopt;
    return truth(literal_truth(with_fixed_truths(g, n)));
  }
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies) {
    auto it = row_facts(g).fixed_logic.find(&n.map());
    return truth(it == row_facts(g).fixed_logic.end() ? std::nullopt : std::optional<bool>(it->second));
  }
  if (k == node_kind::kUminus) {
    const Value* v = n.get("value");
    std::optional<Span> inner = v ? truth_span(g, *v, parts) : std::nullopt;
    return inner ? std::optional<Span>(Span{-inner->second, -inner->first}) : std::nullopt;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* l = n.get("left");
  const Value* r = n.get("right");
  if (!l || !r || !l->is_map() || !r->is_map()) return std::nullopt;
  if (nodes::is_comparison_op(n.get("op"))) {
    // (a relation between truths too: the rows read it as a column alike)
    auto it = row_facts(g).fixed_truths.find({&l->map(), &r->map(), n.at("op").as_str()});
    return truth(it == row_facts(g).fixed_truths.end() ? std::nullopt : std::optional<bool>(it->second));
  }
  const Value* op = n.get("op");
  if (!(nodes::text_is(op, "+") || nodes::text_is(op, "-") || nodes::text_is(op, "*"))) return std::nullopt;
  std::optional<Span> a = truth_span(g, *l, parts);
  if (!a) return std::nullopt;
  std::optional<Span> b = truth_span(g, *r, parts);
  if (!b) return std::nullopt;
  if (nodes::text_is(op, "+")) return Span{a->first + b->first, a->second + b->second};
  if (nodes::text_is(op, "-")) return Span{a->first - b->second, a->second - b->first};
  // A product with a number scales; two open factors are no row of truths.
  if (a->first != a->second && b->first != b->second) return std::nullopt;
  const double c = a->first == a->second ? a->first : b->first;
  const Span& x = a->first == a->second ? *b : *a;
  if (!std::isfinite(c)) return std::nullopt;
  return c >= 0 ? Span{c * x.first, c * x.second} : Span{c * x.second, c * x.first};
}

// Whether a comparison is decided over the region a fixed comparison of
// the same one column leaves it (`p == 5` where `p <= 1` holds).
bool decided_beside(const BoundParts& g, const Value& open, const std::vector<std::pair<Value, bool>>& fixed) {
  const Value* ol = open.get("left");
  const Value* or_ = open.get("right");
  if (kind_of(open) != node_kind::kBinop || !nodes::is_comparison_op(open.get("op")) || !ol || !or_ ||
      nodes::truth_valued(*ol) || nodes::truth_valued(*or_))
    return false;
  const std::optional<OneColumn> x = one_column_form(g, *ol, *or_);
  if (!x) return false;
  for (const auto& [f, value] : fixed) {
    const Value* fl = f.get("left");
    const Value* fr = f.get("right");
    if (kind_of(f) != node_kind::kBinop || !nodes::is_comparison_op(f.get("op")) || !fl || !fr ||
        nodes::truth_valued(*fl) || nodes::truth_valued(*fr))
      continue;
    const std::optional<OneColumn> y = one_column_form(g, *fl, *fr);
    if (!y || y->key != x->key) continue;
    const std::string op = f.at("op").as_str();
    const std::optional<Interval> region = implication_regions::antecedent_region(
        y->bounds, y->coefficient, y->constant, value ? op : implication_regions::negated_op(op), y->whole);
    if (!region) continue;
    const NarrowedScope narrow(g, y->key, *region);
    if (decided_by_bounds(g, open)) return true;
  }
  return false;
}

// A row of truths that holds at the values the model's rows fix for some
// of them (`(1 >= n) + (n <= 2) + 0 > 1` holds both), whatever the others
// are where the fixed ones hold (`(p == 5) + 2 * (p <= 1) > 1`, where p <= 1
// decides p == 5): the model holds as those fixed parts do, so the row is
// their conjunction, each a row of its own, whose bounds the next reading
// of the rows sees; the other truths it no longer reads. A boolean
// variable the rows fix is one of the parts too (`a - (t != !a) >= 1` is
// `a && !(t != !a)`): the part holds what the row fixed it by. (Settled as
// constants instead, the row would vanish, and nothing would hold the
// fixed parts.)
std::optional<Value> fixed_truth_rows(const BoundParts& g, const Value& constraint) {
  const Value* op = constraint.get("op");
  const Value* l = constraint.get("left");
  const Value* r = constraint.get("right");
  if (!op || !op->is_str() || !l || !r) return std::nullopt;
  TruthParts parts;
  std::optional<Span> lv = truth_span(g, *l, parts);
  if (!lv) return std::nullopt;
  std::optional<Span> rv = truth_span(g, *r, parts);
  // (a row of boolean variables alone is a plain row: it stays one; a row
  // of one fixed truth alone is read as that truth already)
  const auto is_name = [](const std::pair<Value, bool>& f) {
    return kind_of(f.first) == node_kind::kName || kind_of(f.first) == node_kind::kIndexedName;
  };
  if (!rv || std::all_of(parts.fixed.begin(), parts.fixed.end(), is_name) ||
      (parts.fixed.size() < 2 && parts.open.empty()))
    return std::nullopt;
  // (the truths left open are read no more only where the fixed ones decide
  // them, as reading the rows again would)
  for (const Value& open : parts.open)
    if (!decided_beside(g, open, parts.fixed)) return std::nullopt;
  const std::string& o = op->as_str();
  const bool holds = o == "<="   ? lv->second <= rv->first
                     : o == ">=" ? lv->first >= rv->second
                     : o == "<"  ? lv->second < rv->first
                     : o == ">"  ? lv->first > rv->second
                     : o == "==" ? lv->first == lv->second && rv->first == rv->second && lv->first == rv->first
                     : o == "!=" ? lv->second < rv->first || lv->first > rv->second
                                 : false;
  if (!holds) return std::nullopt;
  std::optional<Value> all;
  for (const auto& [cmp, value] : parts.fixed) {
    const Value part = value ? cmp
                             : nodes::not_node(nodes::new_node({{"type", Value::str(std::string(node_kind::kParens))},
                                                                {"expression", cmp},
                                                                {"sem_type", Value::str("boolean")}}));
    all = all ? nodes::new_node({{"type", Value::str(std::string(node_kind::kAnd))},
                                 {"left", *all},
                                 {"right", part},
                                 {"sem_type", Value::str("boolean")}})
              : part;
  }
  Value row = copy_map(constraint);
  row.map().set("op", Value::str("=="));
  row.map().set("left", *all);
  row.map().set("right", truth_literal(true, constraint));
  return row;
}

}  // namespace

Value settle_objective_truths(const BoundParts& g, const Value& node) {
  DepthGuard guard("settling the truths the rows fix");
  if (!node.is_map()) return node;
  if (nodes::truth_valued(node)) {
    // The objective bounds nothing: what the rows fix in a truth it reads
    // (a variable, a comparison, a comparison its sides' bounds decide)
    // makes that truth a constant, switched by no row.
    Value f = fold_truth_constants(inputs(g), with_fixed_truths(g, node));
    if (std::optional<bool> b = literal_truth(nodes::unwrap_parens(f)))
      return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(*b)}});
    f = without_implied_branches(g, f, /*anywhere=*/true);
    return f.same(node) ? node : f;
  }
  return map_arithmetic(node, [&](const Value& part) { return settle_objective_truths(g, part); });
}

Value settle_fixed_sides(const BoundParts& g, const Value& constraint) {
  // A branch of a disjunction that implies another adds nothing: it is left
  // out before any row or indicator is chosen for the disjunction.
  {
    Value dropped = without_implied_branches(g, constraint);
    if (!dropped.same(constraint)) return settle_fixed_sides(g, fold_constraint_constants(inputs(g), dropped));
  }
  if (constraint.is_map() && kind_of(constraint) == node_kind::kConstraint) {
    const Value* cl = constraint.get("left");
    const Value* cr = constraint.get("right");
    if (cl && cr && !nodes::truth_valued(*cl) && !nodes::truth_valued(*cr)) {
      Value fl = settle_in_arithmetic(g, *cl), fr = settle_in_arithmetic(g, *cr);
      Value out =
          fl.same(*cl) && fr.same(*cr) ? constraint : with_field(with_field(constraint, "left", fl), "right", fr);
      if (std::optional<Value> row = truth_rows::single_truth_row(out)) return settle_fixed_sides(g, *row);
      if (truth_rows::holds_whatever_truths(out)) {
        // It says nothing: none of its truths is switched.
        Value row = copy_map(out);
        row.map().set("op", Value::str("=="));
        row.map().set("left", truth_literal(true, out));
        row.map().set("right", truth_literal(true, out));
        return row;
      }
      if (std::optional<Value> rows = fixed_truth_rows(g, out)) return *rows;
      return out;
    }
  }
  if (constraint.is_map() && kind_of(constraint) == node_kind::kConstraint) {
    const Value* cl = constraint.get("left");
    const Value* cr = constraint.get("right");
    // A truth ordered against a number or a truth literal (`(y <= 3) >= true`,
    // what a side the bounds decide leaves) is that truth required, as the
    // SciPy back end reads it.
    if (std::optional<Value> row = truth_rows::ordered_truth(constraint)) return settle_fixed_sides(g, *row);
    if (cl && cr && !literal_truth(nodes::unwrap_parens(*cl)) && !literal_truth(nodes::unwrap_parens(*cr))) {
      // A relation between two truths bounds no variable in the rows: the
      // comparisons in it that the bounds of their sides decide are
      // constants, by the rule the SciPy back end reads them by.
      auto decide = [&](const Value& c) { return decided_by_bounds(g, c); };
      Value settled = data_comparisons::settle_comparisons(constraint, decide);
      // So does one between a truth and a boolean variable (the rows read
      // the truth as a 0/1 column of its own, which nothing else reads).
      if (settled.same(constraint) &&
          boolean_name(inputs(g), loop_scope(g), *cl) != boolean_name(inputs(g), loop_scope(g), *cr) &&
          nodes::truth_valued(boolean_name(inputs(g), loop_scope(g), *cl) ? *cr : *cl)) {
        const char* key = boolean_name(inputs(g), loop_scope(g), *cl) ? "right" : "left";
        const char* name_key = key[0] == 'r' ? "left" : "right";
        Value f = data_comparisons::settle_comparisons_in(constraint.at(key), decide);
        if (!f.same(constraint.at(key))) settled = with_field(constraint, key, f);
        // The variable's value, where other rows fix it: this relation
        // cannot, as the truth's column is read nowhere else.
        Value fixed = with_fixed_truths(g, constraint.at(name_key));
        if (literal_truth(fixed)) settled = with_field(settled, name_key, fixed);
      }
      if (!settled.same(constraint)) return settle_fixed_sides(g, fold_constraint_constants(inputs(g), settled));
    }
    Value out = settle_unread(g, constraint, true);
    // (unchanged, it is still read for a comparison that must be a constant)
    const bool touched = !out.same(constraint);
    if (touched) out = fold_constraint_constants(inputs(g), out);
    const Value kept = out;
    const Value& same = touched ? kept : constraint;
    // A truth that must be a constant: a comparison under it (through its
    // negations) is a row of its own.
    const Value* op = out.get("op");
    const Value* l = out.get("left");
    const Value* r = out.get("right");
    if (!l || !r || !(nodes::text_is(op, "==") || nodes::text_is(op, "!="))) return same;
    std::optional<bool> lit = literal_truth(nodes::unwrap_parens(*r));
    Value truth = *l;
    if (!lit) {
      lit = literal_truth(nodes::unwrap_parens(*l));
      truth = *r;
    }
    if (!lit) return same;
    bool want = *lit == nodes::text_is(op, "==");
    // A truth that must be true or false: written as `== true` or `== false`,
    // the form the conjunctions and negations that must hold are read in.
    if (nodes::text_is(op, "!=")) {
      Value eq = copy_map(out);
      eq.map().set("op", Value::str("=="));
      eq.map().set("left", truth);
      eq.map().set("right", truth_literal(want, out));
      out = eq;
    }
    truth = nodes::unwrap_parens(truth);
    while (kind_of(truth) == node_kind::kNot && truth.get("value")) {
      want = !want;
      truth = nodes::unwrap_parens(truth.at("value"));
    }
    if (kind_of(truth) != node_kind::kBinop || !nodes::is_comparison_op(truth.get("op"))) return same;
    if (nodes::truth_valued(truth.at("left")) || nodes::truth_valued(truth.at("right"))) return same;
    std::string o = truth.at("op").as_str();
    if (!want) o = o == "<=" ? ">" : o == ">=" ? "<" : o == "<" ? ">=" : o == ">" ? "<=" : o == "==" ? "!=" : "==";
    Value row = copy_map(out);
    row.map().set("op", Value::str(o));
    row.map().set("left", truth.at("left"));
    row.map().set("right", truth.at("right"));
    return row;
  }
  // Implications bound nothing in the rows, so what fixes their sides never
  // comes from themselves.
  if (!constraint.is_map() || kind_of(constraint) != node_kind::kImplicationConstraint) return constraint;
  // Nor do the comparisons in them: those their sides' bounds decide are
  // constants.
  {
    Value settled =
        data_comparisons::settle_comparisons(constraint, [&](const Value& c) { return decided_by_bounds(g, c); });
    if (!settled.same(constraint)) return settle_fixed_sides(g, fold_constraint_constants(inputs(g), settled));
  }
  // Where the antecedent holds, its one column lies in a narrower region,
  // which may decide comparisons of the consequent.
  if (std::optional<Value> settled = settle_under_antecedent(g, constraint))
    return settle_fixed_sides(g, fold_constraint_constants(inputs(g), *settled));
  Value out = constraint;
  for (const char* key : {"antecedent", "consequent"}) {
    const Value* v = out.get(key);
    if (!v) continue;
    Value f = with_fixed_truths(g, *v);
    if (!f.same(*v)) out = with_field(out, key, f);
  }
  return out.same(constraint) ? constraint : fold_constraint_constants(inputs(g), out);
}

}  // namespace tarvo::gurobi
