// Truth constants folded out of the constraints before anything is read of
// them: `false && e` is false, `e || true` true, `!false` true, `1 != 1`
// false, `false => e` and `e => true` hold. A comparison that only stands
// beside a constant that decides its operator is then never switched (it
// would need a big-M for nothing), and the bounds the rows imply see the
// parts that are left.
#include <cmath>
#include <optional>

#include "common/builtins.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/generator.hpp"

namespace tarvo::gurobi {

namespace {

using nodes::kind_of;

std::optional<bool> literal(const Value& n) {
  if (!n.is_map() || kind_of(n) != node_kind::kBooleanLiteral) return std::nullopt;
  const Value* v = n.get("value");
  if (!v) return std::nullopt;
  return v->truthy();
}

Value truth_literal(bool b, const Value& like) {
  Value n = nodes::new_node({{"type", Value::str(std::string(node_kind::kBooleanLiteral))},
                             {"value", Value::boolean(b)},
                             {"sem_type", Value::str("boolean")}});
  // The line stays where the folded expression stood.
  for (const char* key : {"line", "lineno"})
    if (const Value* v = like.get(key)) n.map().set(std::string_view(key), *v);
  return n;
}

Value with_field(const Value& node, const char* key, const Value& v) {
  Value c = copy_map(node);
  c.map().set(std::string_view(key), v);
  return c;
}

// A number written in the model (possibly negated).
std::optional<double> number(const Value& node) {
  Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return std::nullopt;
  if (kind_of(n) == node_kind::kUminus) {
    std::optional<double> v = number(n.at("value"));
    return v ? std::optional<double>(-*v) : std::nullopt;
  }
  if (kind_of(n) != node_kind::kNumber) return std::nullopt;
  const Value* v = n.get("value");
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_double();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

Value Generator::fold_truth_constants(const Value& node) const {
  DepthGuard guard("folding truth constants");
  if (!node.is_map()) return node;
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) {
    const Value* inner = node.get("expression");
    if (!inner) return node;
    Value f = fold_truth_constants(*inner);
    if (literal(f)) return f;
    return f.same(*inner) ? node : with_field(node, "expression", f);
  }
  if (k == node_kind::kNot) {
    const Value* v = node.get("value");
    if (!v) return node;
    Value f = fold_truth_constants(*v);
    if (std::optional<bool> b = literal(f)) return truth_literal(!*b, node);
    return f.same(*v) ? node : with_field(node, "value", f);
  }
  if (k == node_kind::kBinop && nodes::is_comparison_op(node.get("op"))) {
    // Two numbers written out: the comparison is a constant.
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return node;
    const std::string op = node.at("op").as_str();
    // Against an infinite constant the comparison is decided.
    if (std::optional<bool> known = decided_by_infinity(*l, op, *r)) return truth_literal(*known, node);
    std::optional<double> a = number(*l), b = number(*r);
    if (!a || !b) return node;
    const bool holds = op == "<=" ? *a <= *b : op == ">=" ? *a >= *b : op == "<" ? *a < *b
                     : op == ">" ? *a > *b : op == "==" ? *a == *b : *a != *b;
    return truth_literal(holds, node);
  }
  if (k != node_kind::kAnd && k != node_kind::kOr && k != node_kind::kImplies) return node;
  const Value* lp = node.get("left");
  const Value* rp = node.get("right");
  if (!lp || !rp) return node;
  Value fl = fold_truth_constants(*lp), fr = fold_truth_constants(*rp);
  std::optional<bool> a = literal(fl), b = literal(fr);
  if (k == node_kind::kAnd) {
    if ((a && !*a) || (b && !*b)) return truth_literal(false, node);
    if (a) return fr;
    if (b) return fl;
  } else if (k == node_kind::kOr) {
    if ((a && *a) || (b && *b)) return truth_literal(true, node);
    if (a) return fr;
    if (b) return fl;
  } else {
    if ((a && !*a) || (b && *b)) return truth_literal(true, node);
    if (a) return fr;
    if (b) return nodes::not_node(fl);
  }
  if (fl.same(*lp) && fr.same(*rp)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

Value Generator::fold_truths_in_arithmetic(const Value& node) const {
  DepthGuard guard("folding truth constants");
  if (!node.is_map()) return node;
  if (nodes::truth_valued(node)) {
    Value f = fold_truth_constants(node);
    if (std::optional<bool> b = literal(f))
      return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(*b)}});
    return f;
  }
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) {
    const Value* inner = node.get("expression");
    if (!inner) return node;
    Value f = fold_truths_in_arithmetic(*inner);
    return f.same(*inner) ? node : with_field(node, "expression", f);
  }
  if (k == node_kind::kUminus) {
    const Value* v = node.get("value");
    if (!v) return node;
    Value f = fold_truths_in_arithmetic(*v);
    return f.same(*v) ? node : with_field(node, "value", f);
  }
  const Value* op = node.get("op");
  if (k != node_kind::kBinop || !(nodes::text_is(op, "+") || nodes::text_is(op, "-") || nodes::text_is(op, "*")))
    return node;
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!l || !r) return node;
  Value fl = fold_truths_in_arithmetic(*l), fr = fold_truths_in_arithmetic(*r);
  if (fl.same(*l) && fr.same(*r)) return node;
  return with_field(with_field(node, "left", fl), "right", fr);
}

Value Generator::fold_constraint_constants(const Value& constraint) const {
  if (!constraint.is_map()) return constraint;
  std::string_view k = kind_of(constraint);
  Value out = constraint;
  auto fold_field = [&](const char* key, bool as_constraint) {
    const Value* v = out.get(key);
    if (!v) return;
    Value f = as_constraint ? fold_constraint_constants(*v) : fold_truth_constants(*v);
    if (!f.same(*v)) out = with_field(out, key, f);
  };
  if (k == node_kind::kConstraint) {
    // Only a relation between truths: a truth in arithmetic stays as written.
    const Value* op = constraint.get("op");
    const Value* l = constraint.get("left");
    const Value* r = constraint.get("right");
    auto truth = [](const Value* v) { return v && (nodes::truth_valued(*v) || literal(nodes::unwrap_parens(*v))); };
    if (!(nodes::text_is(op, "==") || nodes::text_is(op, "!=")) || !truth(l) || !truth(r)) {
      // A row: the truths standing in its arithmetic fold on their own.
      for (const char* key : {"left", "right"}) {
        const Value* v = out.get(key);
        if (!v) continue;
        Value f = fold_truths_in_arithmetic(*v);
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
    std::optional<bool> a = ant ? literal(*ant) : std::nullopt, c = cons ? literal(*cons) : std::nullopt;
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
        items.push_back(fold_constraint_constants(c));
        changed = changed || !items.back().same(c);
      }
      if (changed) out = with_field(out, "constraints", Value::list(std::move(items)));
    }
  }
  return out;
}

}  // namespace tarvo::gurobi
