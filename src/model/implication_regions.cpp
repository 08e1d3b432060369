// The region an antecedent leaves its one column (see implication_regions.hpp).
#include "model/implication_regions.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/data_comparisons.hpp"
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

namespace {

using nodes::kind_of;

// The region of its one column where a branch may hold: the intersection of
// the regions its comparisons (through brackets, negations of a comparison
// and conjunctions) leave it; none where it is anything else or reads more
// than one column. `never` where it holds nowhere: the regions meet in no
// value, or one of its comparisons fails all over the region (`(p == 0) &&
// (p > 0)`, whose regions meet at 0 since a strict end is kept).
struct BranchRegion {
  ColumnRegion column;
  bool never = false;
};
std::optional<BranchRegion> branch_region(const Value& branch, const ReadOneColumn& read, const DecideOver& decide) {
  std::vector<Value> stack{branch}, parts;
  std::optional<ColumnRegion> out;
  while (!stack.empty()) {
    Value n = nodes::unwrap_parens(stack.back());
    stack.pop_back();
    if (kind_of(n) == node_kind::kAnd) {
      const Value* l = n.get("left");
      const Value* r = n.get("right");
      if (!l || !r) return std::nullopt;
      stack.push_back(*r);
      stack.push_back(*l);
      continue;
    }
    bool holds = true;
    while (kind_of(n) == node_kind::kNot && n.get("value")) {
      holds = !holds;
      n = nodes::unwrap_parens(n.at("value"));
    }
    const Value* op = n.get("op");
    const Value* l = n.get("left");
    const Value* r = n.get("right");
    if (kind_of(n) != node_kind::kBinop || !nodes::is_comparison_op(op) || !l || !r || nodes::truth_valued(*l) ||
        nodes::truth_valued(*r))
      return std::nullopt;
    const std::optional<OneColumn> x = read(n);
    if (!x || (out && out->key != x->key)) return std::nullopt;
    const std::string o = holds ? op->as_str() : negated_op(op->as_str());
    parts.push_back(holds ? n : nodes::with_field(n, "op", Value::str(o)));
    // (`!=` narrows nothing: the column's interval holds it)
    const std::optional<Interval> part = antecedent_region(x->bounds, x->coefficient, x->constant, o, x->whole);
    const Interval& iv = part ? *part : x->bounds;
    if (!out) {
      out = ColumnRegion{x->key, iv};
      continue;
    }
    Interval& region = out->region;
    if (iv.first && (!region.first || *iv.first > *region.first)) region.first = iv.first;
    if (iv.second && (!region.second || *iv.second < *region.second)) region.second = iv.second;
  }
  if (!out) return std::nullopt;
  const Interval& region = out->region;
  if (region.first && region.second && *region.first > *region.second) return BranchRegion{*out, true};
  for (const Value& part : parts)
    if (decide(part, *out) == std::optional<bool>(false)) return BranchRegion{*out, true};
  return BranchRegion{*out, false};
}

// Whether a truth is certainly `want` once its comparisons are settled.
bool certainly(const Value& node, bool want) {
  DepthGuard guard(" while reading a disjunction");
  const Value n = nodes::unwrap_parens(node);
  if (std::optional<bool> b = nodes::literal_truth(n)) return *b == want;
  const std::string_view k = kind_of(n);
  if (k == node_kind::kNot) return n.get("value") && certainly(n.at("value"), !want);
  const Value* l = n.get("left");
  const Value* r = n.get("right");
  if (!l || !r) return false;
  if (k == node_kind::kAnd)
    return want ? certainly(*l, true) && certainly(*r, true) : certainly(*l, false) || certainly(*r, false);
  if (k == node_kind::kOr)
    return want ? certainly(*l, true) || certainly(*r, true) : certainly(*l, false) && certainly(*r, false);
  if (k == node_kind::kImplies)
    return want ? certainly(*l, false) || certainly(*r, true) : certainly(*l, true) && certainly(*r, false);
  return false;
}

// Past this many branches a disjunction is left as it is: each branch is
// weighed against every other.
constexpr size_t kMostBranches = 64;

Value rewritten(const Value& node, const ReadOneColumn& read, const DecideOver& decide);

// A disjunction (its chain of `||` through brackets) with the branches that
// imply another left out.
Value disjunction_without_implied(const Value& node, const ReadOneColumn& read, const DecideOver& decide) {
  std::vector<Value> branches;
  std::vector<Value> stack{node};
  while (!stack.empty()) {
    const Value top = stack.back();
    stack.pop_back();
    const Value n = nodes::unwrap_parens(top);
    if (kind_of(n) == node_kind::kOr && n.get("left") && n.get("right")) {
      stack.push_back(n.at("right"));
      stack.push_back(n.at("left"));
    } else {
      branches.push_back(top);
    }
  }
  bool changed = false;
  for (Value& b : branches) {
    Value f = rewritten(b, read, decide);
    if (!f.same(b)) b = f, changed = true;
  }
  std::vector<char> kept(branches.size(), 1);
  if (branches.size() <= kMostBranches)
    for (size_t i = 0; i < branches.size(); ++i) {
      const std::optional<BranchRegion> region = branch_region(branches[i], read, decide);
      if (!region) continue;
      // (a branch that holds nowhere implies any other)
      auto over = [&](const Value& c) { return decide(c, region->column); };
      for (size_t j = 0; j < branches.size() && kept[i]; ++j)
        if (j != i && kept[j] &&
            (region->never || certainly(data_comparisons::settle_comparisons_in(branches[j], over), true)))
          kept[i] = 0, changed = true;
    }
  if (!changed) return node;
  std::optional<Value> out;
  for (size_t i = 0; i < branches.size(); ++i) {
    if (!kept[i]) continue;
    out = out ? nodes::with_field(nodes::with_field(node, "left", *out), "right", branches[i]) : branches[i];
  }
  return *out;
}

Value rewritten(const Value& node, const ReadOneColumn& read, const DecideOver& decide) {
  DepthGuard guard(" while reading a disjunction");
  if (!node.is_map()) return node;
  const std::string_view k = kind_of(node);
  if (k == node_kind::kOr) return disjunction_without_implied(node, read, decide);
  auto fields = [&](std::initializer_list<const char*> keys) {
    Value out = node;
    for (const char* key : keys)
      if (const Value* v = node.get(key)) {
        Value f = rewritten(*v, read, decide);
        if (!f.same(*v)) out = nodes::with_field(out, key, f);
      }
    return out;
  };
  if (k == node_kind::kParens) return fields({"expression"});
  if (k == node_kind::kNot || k == node_kind::kUminus) return fields({"value"});
  if (k == node_kind::kImplicationConstraint) return fields({"antecedent", "consequent"});
  if (k == node_kind::kAnd || k == node_kind::kImplies || k == node_kind::kConstraint) return fields({"left", "right"});
  if (k != node_kind::kBinop) return node;
  // A comparison, or arithmetic a truth may stand in.
  const Value* op = node.get("op");
  if (!nodes::is_comparison_op(op) && !nodes::text_is(op, "+") && !nodes::text_is(op, "-") &&
      !nodes::text_is(op, "*"))
    return node;
  return fields({"left", "right"});
}

}  // namespace

Value without_implied_branches(const Value& truth, const ReadOneColumn& read, const DecideOver& decide) {
  return rewritten(truth, read, decide);
}

}  // namespace tarvo::implication_regions
