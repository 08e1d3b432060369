// Rows of numbers and one truth (see truth_rows.hpp).
#include "model/truth_rows.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::truth_rows {

namespace {

using nodes::kind_of;
using nodes::literal_truth;
using nodes::truth_literal;
using nodes::written_number;


// A side of a row as numbers times truths plus a number: the truths by
// node, each with its coefficient; none where anything else stands in it.
struct TruthSum {
  std::vector<std::pair<Value, double>> truths;
  double constant = 0.0;
};
std::optional<TruthSum> truth_sum(const Value& node, double scale) {
  DepthGuard guard("reading a row of truths");
  if (!node.is_map() || !std::isfinite(scale)) return std::nullopt;
  if (nodes::truth_valued(node)) return TruthSum{{{node, scale}}, 0.0};
  if (std::optional<double> c = written_number(node)) return TruthSum{{}, scale * *c};
  if (std::optional<bool> b = literal_truth(node)) return TruthSum{{}, *b ? scale : 0.0};
  std::string_view k = kind_of(node);
  if (k == node_kind::kParens) return node.get("expression") ? truth_sum(node.at("expression"), scale) : std::nullopt;
  if (k == node_kind::kUminus) return node.get("value") ? truth_sum(node.at("value"), -scale) : std::nullopt;
  const Value* op = node.get("op");
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (k != node_kind::kBinop || !l || !r) return std::nullopt;
  if (nodes::text_is(op, "*")) {
    if (std::optional<double> c = written_number(*l)) return truth_sum(*r, scale * *c);
    if (std::optional<double> c = written_number(*r)) return truth_sum(*l, scale * *c);
    return std::nullopt;
  }
  if (!nodes::text_is(op, "+") && !nodes::text_is(op, "-")) return std::nullopt;
  std::optional<TruthSum> a = truth_sum(*l, scale);
  if (!a) return std::nullopt;
  std::optional<TruthSum> b = truth_sum(*r, nodes::text_is(op, "-") ? -scale : scale);
  if (!b) return std::nullopt;
  a->truths.insert(a->truths.end(), b->truths.begin(), b->truths.end());
  a->constant += b->constant;
  return a;
}

// The row `l o r` of numbers and one truth as `truth == value` (or a
// constant row); none where it is no such row.
std::optional<Value> one_truth_row(const Value& constraint, const Value& l, const Value& r, const std::string& o) {
  std::optional<TruthSum> left = truth_sum(l, 1.0);
  if (!left) return std::nullopt;
  std::optional<TruthSum> right = truth_sum(r, -1.0);
  if (!right) return std::nullopt;
  left->truths.insert(left->truths.end(), right->truths.begin(), right->truths.end());
  left->constant += right->constant;
  if (left->truths.size() != 1 || !std::isfinite(left->constant)) return std::nullopt;
  const auto& [truth, c] = left->truths.front();
  auto holds = [&](double t) {
    const double d = c * t + left->constant;
    return o == "<=" ? d <= 0 : o == ">=" ? d >= 0 : o == "<" ? d < 0 : o == ">" ? d > 0 : o == "==" ? d == 0 : d != 0;
  };
  const bool at0 = holds(0.0), at1 = holds(1.0);
  Value row = copy_map(constraint);
  row.map().set("op", Value::str("=="));
  // (no value: a row that never holds, `false == true`)
  row.map().set("left", at0 != at1 ? truth : truth_literal(at0, constraint));
  row.map().set("right", truth_literal(at0 != at1 ? at1 : true, constraint));
  return row;
}

}  // namespace

std::optional<Value> single_truth_row(const Value& constraint) {
  const Value* l = constraint.get("left");
  const Value* r = constraint.get("right");
  const Value* op = constraint.get("op");
  if (!l || !r || !op || !op->is_str()) return std::nullopt;
  // (a relation between truths is no row of numbers)
  for (const Value* side : {l, r})
    if (nodes::truth_valued(*side) || literal_truth(nodes::unwrap_parens(*side))) return std::nullopt;
  return one_truth_row(constraint, *l, *r, op->as_str());
}

std::optional<Value> ordered_truth(const Value& constraint) {
  const Value* l = constraint.get("left");
  const Value* r = constraint.get("right");
  const Value* op = constraint.get("op");
  if (!l || !r || !op || !op->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  if (o != "<=" && o != ">=" && o != "<" && o != ">") return std::nullopt;
  auto number = [](const Value& side) {
    const Value n = nodes::unwrap_parens(side);
    return written_number(n).has_value() || literal_truth(n).has_value();
  };
  if (!(nodes::truth_valued(*l) && number(*r)) && !(nodes::truth_valued(*r) && number(*l))) return std::nullopt;
  return one_truth_row(constraint, *l, *r, o);
}

bool holds_whatever_truths(const Value& constraint) {
  const Value* l = constraint.get("left");
  const Value* r = constraint.get("right");
  const Value* op = constraint.get("op");
  if (!l || !r || !op || !op->is_str()) return false;
  for (const Value* side : {l, r})
    if (nodes::truth_valued(*side) || literal_truth(nodes::unwrap_parens(*side))) return false;
  std::optional<TruthSum> left = truth_sum(*l, 1.0);
  if (!left) return false;
  std::optional<TruthSum> right = truth_sum(*r, -1.0);
  if (!right) return false;
  left->truths.insert(left->truths.end(), right->truths.begin(), right->truths.end());
  left->constant += right->constant;
  if (left->truths.size() < 2) return false;
  // The least and the most of the difference over every 0/1 value of the
  // truths; whole numbers of this size sum exactly.
  auto whole = [](double v) { return std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e12; };
  bool exact = whole(left->constant);
  double least = left->constant, most = left->constant, size = std::fabs(left->constant);
  for (const auto& [truth, c] : left->truths) {
    if (!std::isfinite(c)) return false;
    exact = exact && whole(c);
    (c < 0 ? least : most) += c;
    size += std::fabs(c);
  }
  if (!exact) {
    // (away from 0 by more than the rounding of the sums)
    const double margin = 1e-9 * std::max(1.0, size);
    least -= margin;
    most += margin;
  }
  const std::string& o = op->as_str();
  return o == "<="   ? most <= 0
         : o == ">=" ? least >= 0
         : o == "<"  ? most < 0
         : o == ">"  ? least > 0
         : o == "==" ? exact && least == 0 && most == 0
         : o == "!=" ? most < 0 || least > 0
                     : false;
}

namespace {

// The value of a truth that `decide` settles: a truth literal, a comparison
// of numbers it decides, their negations, and two of them equal or not
// (`(z != -1) != true` over z >= 0 is false); none where anything is open.
std::optional<bool> settled_truth(const Value& node, const std::function<std::optional<bool>(const Value&)>& decide) {
  DepthGuard guard("settling the truths in a row");
  const Value n = nodes::unwrap_parens(node);
  const std::string_view k = kind_of(n);
  if (k == node_kind::kBooleanLiteral) return n.get_or("value", Value()).truthy();
  if (k == node_kind::kNot) {
    const Value* v = n.get("value");
    const std::optional<bool> inner = v ? settled_truth(*v, decide) : std::nullopt;
    return inner ? std::optional<bool>(!*inner) : std::nullopt;
  }
  if (k == node_kind::kOr || k == node_kind::kAnd || k == node_kind::kImplies) {
    // One side settles it where it is the side's deciding value (`true || a`
    // is true whatever a is); else both sides must settle.
    const Value* l = n.get("left");
    const Value* r = n.get("right");
    if (!l || !r) return std::nullopt;
    std::optional<bool> a = settled_truth(*l, decide);
    if (a && k == node_kind::kImplies) a = !*a;
    const bool deciding = k != node_kind::kAnd;  // (the value of a side that decides: true for || and =>)
    if (a == deciding) return deciding;
    const std::optional<bool> b = settled_truth(*r, decide);
    if (b == deciding) return deciding;
    if (a && b) return !deciding;
    return std::nullopt;
  }
  const Value* op = n.get("op");
  const Value* l = n.get("left");
  const Value* r = n.get("right");
  if (k != node_kind::kBinop || !l || !r || !nodes::is_comparison_op(op)) return std::nullopt;
  auto truth = [](const Value& v) {
    return nodes::truth_valued(v) || kind_of(nodes::unwrap_parens(v)) == node_kind::kBooleanLiteral;
  };
  if (!truth(*l) && !truth(*r)) return decide(n);
  if (!nodes::text_is(op, "==") && !nodes::text_is(op, "!=")) return std::nullopt;
  const std::optional<bool> a = settled_truth(*l, decide);
  if (!a) return std::nullopt;
  const std::optional<bool> b = settled_truth(*r, decide);
  if (!b) return std::nullopt;
  return (*a == *b) == nodes::text_is(op, "==");
}

}  // namespace

Value settle_arithmetic(const Value& side, const std::function<std::optional<bool>(const Value&)>& decide) {
  DepthGuard guard("settling the truths in a row");
  if (!side.is_map()) return side;
  const std::string_view k = kind_of(side);
  if (k == node_kind::kParens || k == node_kind::kUminus) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = side.get(key);
    if (!v) return side;
    Value f = settle_arithmetic(*v, decide);
    return f.same(*v) ? side : nodes::with_field(side, key, f);
  }
  if (k == node_kind::kOr || k == node_kind::kAnd || k == node_kind::kNot || k == node_kind::kImplies) {
    // Logic in the arithmetic (`2 * ((x < 1) || a)`): its value where its
    // settled parts decide it.
    const std::optional<bool> holds = settled_truth(side, decide);
    if (!holds) return side;
    return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(*holds)}});
  }
  const Value* op = side.get("op");
  const Value* l = side.get("left");
  const Value* r = side.get("right");
  if (k != node_kind::kBinop || !l || !r) return side;
  if (nodes::is_comparison_op(op)) {
    std::optional<bool> holds =
        nodes::truth_valued(*l) || nodes::truth_valued(*r) ? settled_truth(side, decide) : decide(side);
    if (!holds) return side;
    return nodes::new_node({{"type", Value::str(std::string(node_kind::kNumber))}, {"value", Value::integer(*holds)}});
  }
  if (!nodes::text_is(op, "+") && !nodes::text_is(op, "-") && !nodes::text_is(op, "*")) return side;
  Value fl = settle_arithmetic(*l, decide), fr = settle_arithmetic(*r, decide);
  if (fl.same(*l) && fr.same(*r)) return side;
  return nodes::with_field(nodes::with_field(side, "left", fl), "right", fr);
}

}  // namespace tarvo::truth_rows
