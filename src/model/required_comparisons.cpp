#include "model/required_comparisons.hpp"

#include "model/implication_regions.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::required {

namespace {

// The branches of a disjunction (of a conjunction that must fail), nested
// ones of the same kind flattened.
void branches_of(const Value& expr, std::string_view kind, std::vector<Value>& out) {
  DepthGuard guard(" while reading the branches of a disjunction");
  const Value n = nodes::unwrap_parens(expr);
  if (nodes::kind_of(n) != kind) {
    out.push_back(n);
    return;
  }
  for (const char* key : {"left", "right"})
    if (const Value* v = n.get(key)) branches_of(*v, kind, out);
}

bool holds(double x, double y, const std::string& o) {
  return o == "==" ? x == y : o == "!=" ? x != y : o == "<=" ? x <= y : o == ">=" ? x >= y : o == "<" ? x < y : x > y;
}

}  // namespace

void requirements(const Value& expr, bool want, const Reading& reading, const Found& found) {
  DepthGuard guard(" while reading the rows a constraint implies");
  const Value e = nodes::unwrap_parens(expr);
  const std::string_view k = nodes::kind_of(e);
  if (k == node_kind::kNot) {
    if (const Value* v = e.get("value")) requirements(*v, !want, reading, found);
    return;
  }
  if ((want && k == node_kind::kAnd) || (!want && k == node_kind::kOr)) {
    for (const char* key : {"left", "right"})
      if (const Value* v = e.get(key)) requirements(*v, want, reading, found);
    return;
  }
  if ((want && k == node_kind::kOr) || (!want && k == node_kind::kAnd)) {
    std::vector<Value> branches;
    branches_of(e, k, branches);
    found.either(branches, want);
    return;
  }
  // An implication that fails: its antecedent holds and its consequent fails.
  if (!want && k == node_kind::kImplies) {
    const Value* l = e.get("left");
    const Value* r = e.get("right");
    if (l && r) {
      requirements(*l, true, reading, found);
      requirements(*r, false, reading, found);
    }
    return;
  }
  if (const std::optional<bool> v = nodes::literal_truth(e)) {
    if (*v != want) found.never(e);
    return;
  }
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    if (reading.boolean_variable(e)) found.truth(e, want);
    return;
  }
  if (k != node_kind::kBinop && k != node_kind::kConstraint) return;
  const Value* op = e.get("op");
  const Value* lp = e.get("left");
  const Value* rp = e.get("right");
  if (!nodes::is_comparison_op(op) || !lp || !rp) return;
  std::string o = op->as_str();
  const Value l = nodes::unwrap_parens(*lp), r = nodes::unwrap_parens(*rp);
  // Two literals compared (what a relation folds to): it holds or it never
  // does.
  const std::optional<bool> lt = nodes::literal_truth(l), rt = nodes::literal_truth(r);
  if (lt && rt) {
    if (holds(*lt, *rt, o) != want) found.never(e);
    return;
  }
  // A truth compared with a literal is that truth required (or its
  // negation).
  if ((o == "==" || o == "!=") && (want || reading.literal_in_failing)) {
    const bool eq = (o == "==") == want;
    if (rt && reading.truth(l)) return requirements(l, *rt == eq, reading, found);
    if (lt && reading.truth(r)) return requirements(r, *lt == eq, reading, found);
  }
  // What must hold: the negation of a comparison that must fail.
  if (!want) o = implication_regions::negated_op(o);
  // Sides whose variables cancel (`a != a`, `1 + 0 != 1`): it holds or it
  // never does.
  if (o == "==" || o == "!=") {
    if (const std::optional<bool> equal = reading.sides_equal(*lp, *rp)) {
      if (*equal != (o == "==")) found.never(e);
      return;
    }
  }
  found.comparison(e, *lp, *rp, o);
}

}  // namespace tarvo::required
