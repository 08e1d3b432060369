// Comparisons of data in the logic of a constraint (see data_comparisons.hpp).
#include "model/data_comparisons.hpp"

#include "common/builtins.hpp"
#include "common/fault_place.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::data_comparisons {

namespace {

using nodes::kind_of;
using nodes::truth_literal;
using nodes::with_field;

using Reads = std::function<bool(const Value&)>;
using Decide = std::function<std::optional<bool>(const Value&)>;

// The logic of an expression that stands as a truth; `offered` picks the
// comparisons `decide` is asked about.
Value walk(const Value& node, const Reads& offered, const Decide& decide) {
  // The walk recurses once per nested operator, so every level holds its own guard until its
  // subtree is done.
  DepthGuard guard(" while deciding comparisons of data");
  if (!node.is_map()) return node;
  const std::string_view k = kind_of(node);
  // Only the operand is walked and the operator stays: with `s == "a"` decided as true, `!(s ==
  // "a")` comes back as `!(true)`, not as `false`.
  if (k == node_kind::kParens || k == node_kind::kNot) {
    const char* key = k == node_kind::kParens ? "expression" : "value";
    const Value* v = node.get(key);
    if (!v) return node;
    Value f = walk(*v, offered, decide);
    // An unchanged operand gives back the original node, so the level above can make the same test
    // and nothing is rebuilt except on the path down to a decided part.
    return f.same(*v) ? node : with_field(node, key, f);
  }
  if (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kImplies) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return node;
    // Both sides are walked even when the left one settles the result, so `true || c` keeps its
    // `||`. The left goes before the right, and `first` relies on that order.
    Value fl = walk(*l, offered, decide), fr = walk(*r, offered, decide);
    if (fl.same(*l) && fr.same(*r)) return node;
    return with_field(with_field(node, "left", fl), "right", fr);
  }
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    // A name standing as a truth (a boolean variable), where `offered` picks names.
    if (!offered(node)) return node;
    std::optional<bool> holds = decide(node);
    return holds ? truth_literal(*holds, node) : node;
  }
  if (k != node_kind::kBinop || !nodes::is_comparison_op(node.get("op"))) return node;
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!l || !r) return node;
  // Such a relation is never offered to `decide` as a whole. In `(s == "a") == (t == "b")` the two
  // inner comparisons are offered and the outer `==` stays.
  if (nodes::truth_valued(*l) || nodes::truth_valued(*r)) {
    // A relation between truths: the comparisons inside its sides.
    Value fl = walk(*l, offered, decide), fr = walk(*r, offered, decide);
    if (fl.same(*l) && fr.same(*r)) return node;
    return with_field(with_field(node, "left", fl), "right", fr);
  }
  // When `decide` gives no answer the node is not finished: it falls through to the literal case
  // below.
  if (offered(node))
    if (std::optional<bool> holds = decide(node)) return truth_literal(*holds, node);
  // A truth against a literal (`b == false`, b a boolean variable) holds
  // what that truth holds: its side is read as one.
  const bool literal_left = kind_of(nodes::unwrap_parens(*l)) == node_kind::kBooleanLiteral;
  const bool literal_right = kind_of(nodes::unwrap_parens(*r)) == node_kind::kBooleanLiteral;
  // Exactly one side must be a literal. For `b == false` the key is "left", so `b` is walked, and
  // a `b` decided as true leaves `true == false`.
  if (literal_left == literal_right) return node;
  const char* key = literal_left ? "right" : "left";
  Value f = walk(node.at(key), offered, decide);
  return f.same(node.at(key)) ? node : with_field(node, key, f);
}

}  // namespace

// Judged by the node's kind alone, so a name that holds a number passes as well, while arithmetic
// does not. Parentheses are not looked through here; `candidate` strips them first.
bool may_be_text(const Value& node) {
  const std::string_view k = kind_of(node);
  return k == node_kind::kStringLiteral || k == node_kind::kName || k == node_kind::kIndexedName ||
         k == node_kind::kFieldAccess;
}

bool candidate(const Value& node, const Reads& reads_decision) {
  const Value n = nodes::unwrap_parens(node);
  if (kind_of(n) != node_kind::kBinop || !nodes::is_comparison_op(n.get("op"))) return false;
  const Value l = nodes::unwrap_parens(n.get_or("left", Value()));
  const Value r = nodes::unwrap_parens(n.get_or("right", Value()));
  return may_be_text(l) && may_be_text(r) && !reads_decision(l) && !reads_decision(r);
}

namespace {

// The walk of `settle`, over the comparisons `offered` picks.
Value settle_offered(const Value& constraint, const Reads& offered, const Decide& decide) {
  if (!constraint.is_map()) return constraint;
  const std::string_view k = kind_of(constraint);
  if (k == node_kind::kImplicationConstraint) {
    // Both sides may change, so each pass looks its key up in the latest `out`, and `v` is not
    // used once `out` has been replaced.
    Value out = constraint;
    for (const char* key : {"antecedent", "consequent"})
      if (const Value* v = out.get(key)) {
        Value f = walk(*v, offered, decide);
        if (!f.same(*v)) out = with_field(out, key, f);
      }
    return out;
  }
  if (k != node_kind::kConstraint) return constraint;
  // Only a relation between truths (`(s == "a") || y <= 2` reads as
  // `... == true`): a lone comparison of texts is a constraint of its own.
  const Value* l = constraint.get("left");
  const Value* r = constraint.get("right");
  if (!l || !r) return constraint;
  // The literal is accepted besides `truth_valued` so that the `true` side of `... == true`
  // passes. A constraint such as `x <= 4` fails here and is returned untouched.
  auto truth = [](const Value& v) {
    return nodes::truth_valued(v) || kind_of(nodes::unwrap_parens(v)) == node_kind::kBooleanLiteral;
  };
  if (!truth(*l) || !truth(*r)) return constraint;
  Value fl = walk(*l, offered, decide), fr = walk(*r, offered, decide);
  if (fl.same(*l) && fr.same(*r)) return constraint;
  return with_field(with_field(constraint, "left", fl), "right", fr);
}

}  // namespace

Value settle(const Value& constraint, const Reads& reads_decision, const Decide& decide) {
  return settle_offered(constraint, [&](const Value& node) { return candidate(node, reads_decision); }, decide);
}

namespace {
// The kind is enough, because `walk` has already checked the operator and set aside relations
// between truths before it offers a binop. Names are turned down.
bool is_comparison(const Value& node) { return kind_of(node) == node_kind::kBinop; }
// Comparisons are turned down, so `walk` goes on to the literal case and reaches the `b` of `b ==
// false`.
bool is_name(const Value& node) {
  return kind_of(node) == node_kind::kName || kind_of(node) == node_kind::kIndexedName;
}
}  // namespace

Value settle_comparisons(const Value& constraint, const Decide& decide) {
  return settle_offered(constraint, is_comparison, decide);
}

Value settle_comparisons_in(const Value& truth, const Decide& decide) { return walk(truth, is_comparison, decide); }

Value settle_names(const Value& constraint, const Decide& decide) {
  return settle_offered(constraint, is_name, decide);
}

// The walk starts at the expression itself, so a lone comparison can be replaced whole, whereas
// `settle` leaves a constraint that is one comparison of texts as it is.
Value settle_truth(const Value& expression, const Reads& reads_decision, const Decide& decide) {
  return walk(expression, [&](const Value& node) { return candidate(node, reads_decision); }, decide);
}

std::optional<Value> first(const Value& constraint, const Reads& reads_decision) {
  std::optional<Value> found;
  // Answering nothing keeps `settle` from replacing anything, so it serves as a plain visit and
  // its result is dropped. The visit does not stop at the first find; later candidates are
  // ignored.
  settle(constraint, reads_decision, [&](const Value& node) -> std::optional<bool> {
    if (!found) found = node;
    return std::nullopt;
  });
  return found;
}

}  // namespace tarvo::data_comparisons
