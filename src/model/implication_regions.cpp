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
  std::vector<Value> parts;  // its comparisons, each as it holds there
};

// Whether a comparison says what `part` does, written the same way or with
// its sides swapped (`2 < p` and `p > 2`).
bool says_the_same(const Value& comparison, const Value& part) {
  const Value c = nodes::unwrap_parens(comparison);
  const Value* op = c.get("op");
  const Value* l = c.get("left");
  const Value* r = c.get("right");
  const Value* pop = part.get("op");
  if (!op || !l || !r || !pop || !op->is_str() || !pop->is_str()) return false;
  const std::string& o = op->as_str();
  if (o == pop->as_str() && py_equal(*l, part.at("left")) && py_equal(*r, part.at("right"))) return true;
  const std::string mirrored = o == "<" ? ">" : o == ">" ? "<" : o == "<=" ? ">=" : o == ">=" ? "<=" : o;
  return mirrored == pop->as_str() && py_equal(*l, part.at("right")) && py_equal(*r, part.at("left"));
}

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
  if (region.first && region.second && *region.first > *region.second) return BranchRegion{*out, true, {}};
  for (const Value& part : parts)
    if (decide(part, *out) == std::optional<bool>(false)) return BranchRegion{*out, true, {}};
  return BranchRegion{*out, false, std::move(parts)};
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

// Where a truth stands in what must hold: it must hold there too, or fail,
// or either may be asked (a side of `t == u`, a term of a row), or it is
// read only at points of the model (the objective).
enum class Stand { kHolds, kFails, kEither, kAnywhere };

Stand flipped(Stand s) { return s == Stand::kHolds ? Stand::kFails : s == Stand::kFails ? Stand::kHolds : s; }
Stand either(Stand s) { return s == Stand::kAnywhere ? s : Stand::kEither; }

struct Reading {
  const ReadOneColumn& read;
  const DecideOver& decide;
};

Value rewritten(const Value& node, Stand stand, const Reading& r);

// A disjunction (its chain of `||` through brackets) with the branches that
// imply another left out.
Value disjunction_without_implied(const Value& node, Stand stand, const Reading& r) {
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
    Value f = rewritten(b, stand, r);
    if (!f.same(b)) b = f, changed = true;
  }
  // Only where the disjunction must hold (or in the objective): the region
  // is read over bounds that may come from this very constraint, which hold
  // only where it does. Where the disjunction must fail, leaving a branch
  // out would let through the points where that branch alone holds.
  std::vector<char> kept(branches.size(), 1);
  if ((stand == Stand::kHolds || stand == Stand::kAnywhere) && branches.size() <= kMostBranches)
    for (size_t i = 0; i < branches.size(); ++i) {
      const std::optional<BranchRegion> region = branch_region(branches[i], r.read, r.decide);
      if (!region) continue;
      // (a branch that holds nowhere implies any other; a comparison it
      // holds itself holds wherever it does, a strict end included)
      auto over = [&](const Value& c) -> std::optional<bool> {
        for (const Value& part : region->parts)
          if (says_the_same(c, part)) return true;
        return r.decide(c, region->column);
      };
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

Value rewritten(const Value& node, Stand stand, const Reading& r) {
  DepthGuard guard(" while reading a disjunction");
  if (!node.is_map() || stand == Stand::kEither) return node;
  const std::string_view k = kind_of(node);
  if (k == node_kind::kOr) return disjunction_without_implied(node, stand, r);
  auto sides = [&](std::initializer_list<std::pair<const char*, Stand>> keys) {
    Value out = node;
    for (const auto& [key, s] : keys)
      if (const Value* v = node.get(key)) {
        Value f = rewritten(*v, s, r);
        if (!f.same(*v)) out = nodes::with_field(out, key, f);
      }
    return out;
  };
  if (k == node_kind::kParens) return sides({{"expression", stand}});
  if (k == node_kind::kNot) return sides({{"value", flipped(stand)}});
  if (k == node_kind::kAnd) return sides({{"left", stand}, {"right", stand}});
  if (k == node_kind::kImplies) return sides({{"left", flipped(stand)}, {"right", stand}});
  if (k == node_kind::kImplicationConstraint) return sides({{"antecedent", flipped(stand)}, {"consequent", stand}});
  if (k == node_kind::kUminus) return sides({{"value", either(stand)}});
  if (k != node_kind::kBinop && k != node_kind::kConstraint) return node;
  const Value* op = node.get("op");
  const Value* l = node.get("left");
  const Value* rt = node.get("right");
  if (!l || !rt) return node;
  // A truth against a literal (`t == true`, `t != false`) holds or fails as
  // the constraint does; two truths, or a truth in arithmetic, either way.
  if (nodes::text_is(op, "==") || nodes::text_is(op, "!=")) {
    const std::optional<bool> lit_l = nodes::literal_truth(nodes::unwrap_parens(*l));
    const std::optional<bool> lit_r = nodes::literal_truth(nodes::unwrap_parens(*rt));
    if (lit_l.has_value() != lit_r.has_value()) {
      const bool same = *(lit_l ? lit_l : lit_r) == nodes::text_is(op, "==");
      const Stand s = same ? stand : flipped(stand);
      return lit_l ? sides({{"right", s}}) : sides({{"left", s}});
    }
  }
  if (!nodes::is_comparison_op(op) && !nodes::text_is(op, "+") && !nodes::text_is(op, "-") && !nodes::text_is(op, "*"))
    return node;
  return sides({{"left", either(stand)}, {"right", either(stand)}});
}

}  // namespace

Value without_implied_branches(const Value& truth, const ReadOneColumn& read, const DecideOver& decide, bool anywhere) {
  return rewritten(truth, anywhere ? Stand::kAnywhere : Stand::kHolds, Reading{read, decide});
}

}  // namespace tarvo::implication_regions
