// The region an antecedent leaves its one column (see implication_regions.hpp).
#include "model/implication_regions.hpp"

#include <algorithm>
#include <cmath>

#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::implication_regions {

std::optional<Interval> antecedent_region(const Interval& column, double coefficient, double constant,
                                          const std::string& op, bool whole) {
  if (coefficient == 0.0 || !std::isfinite(coefficient) || !std::isfinite(constant)) return std::nullopt;
  if (op != "<=" && op != "<" && op != ">=" && op != ">" && op != "==") return std::nullopt;
  // c * x + k op 0 is x op' t, the comparison turned over for c < 0.
  const double t = -constant / coefficient;
  if (!std::isfinite(t)) return std::nullopt;
  const bool at_least = op == "==" || ((op == ">=" || op == ">") == (coefficient > 0));
  const bool at_most = op == "==" || !at_least;
  // A strict end is kept as it stands (the closure), and an end that t
  // does not meet exactly (c * t + k is no 0) moves out by more than the
  // rounding of t.
  const double slack = std::fma(t, coefficient, constant) == 0.0 ? 0.0 : 1e-9 * std::max(1.0, std::fabs(t));
  Interval region = column;
  if (at_least) {
    double lo = t - slack;
    if (whole) lo = std::ceil(lo);
    if (!region.first || lo > *region.first) region.first = lo;
  }
  if (at_most) {
    double hi = t + slack;
    if (whole) hi = std::floor(hi);
    if (!region.second || hi < *region.second) region.second = hi;
  }
  if (region.first && region.second && *region.first > *region.second) return std::nullopt;
  return region;
}

std::string negated_op(const std::string& op) {
  if (op == "<=") return ">";
  if (op == "<") return ">=";
  if (op == ">=") return "<";
  if (op == ">") return "<=";
  if (op == "==") return "!=";
  return "==";
}

Value negated_truth(const Value& truth) {
  const Value c = nodes::unwrap_parens(truth);
  const Value* l = c.get("left");
  const Value* r = c.get("right");
  if (nodes::kind_of(c) == node_kind::kBinop && nodes::is_comparison_op(c.get("op")) && l && r &&
      !nodes::truth_valued(*l) && !nodes::truth_valued(*r))
    return nodes::with_field(c, "op", Value::str(negated_op(c.at("op").as_str())));
  return nodes::not_node(truth);
}

std::optional<AntecedentComparison> antecedent_comparison(const Value& implication) {
  const Value* ant = implication.get("antecedent");
  if (!ant || !implication.get("consequent")) return std::nullopt;
  Value a = nodes::unwrap_parens(*ant);
  bool holds = true;
  while (nodes::kind_of(a) == node_kind::kNot && a.get("value")) {
    holds = !holds;
    a = nodes::unwrap_parens(a.at("value"));
  }
  const Value* op = a.get("op");
  if (nodes::kind_of(a) != node_kind::kBinop || !a.get("left") || !a.get("right") || !nodes::is_comparison_op(op))
    return std::nullopt;
  return AntecedentComparison{a, holds ? op->as_str() : negated_op(op->as_str())};
}

}  // namespace tarvo::implication_regions
