// Compiling filters: comparisons of column-free forms joined by && || !,
// split into conjuncts, each tested at the sum level that completes it, and
// the equalities that pick a level's one value.
#include <algorithm>
#include <cmath>

#include "backends/scipy/compiled/compiler.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

// Compiles a filter into nodes and works out when, inside a nested sum, its parts can be tested.
// truth compiles a condition, and sum_filter splits a filter with conjuncts_of, compiles the parts
// through truth and uses note_slots to find the loop level that completes each. If settled accepts
// every part, affine then looks for equalities that fix a level's loop value. A result of -1 or
// false means the filter was not compiled.
bool CompiledTerms::Compiler::reads_columns(int i) const {
  const CompiledNode& n = nodes[static_cast<size_t>(i)];
  if (n.kind == CompiledNode::Column || n.kind == CompiledNode::BlockColumn || n.kind == CompiledNode::TupleColumn)
    return true;
  return (n.a >= 0 && reads_columns(n.a)) || (n.b >= 0 && reads_columns(n.b));
}

// Division, tuple fields and parameter entries land in the default; one of them anywhere in a
// filter leaves sum_filter without picks.
bool CompiledTerms::Compiler::settled(int i) const {
  const CompiledNode& n = nodes[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number:
    case CompiledNode::Slot: return true;
    case CompiledNode::Add:
    case CompiledNode::Sub:
    case CompiledNode::Mul:
    case CompiledNode::Cmp:
    case CompiledNode::And:
    case CompiledNode::Or: return settled(n.a) && settled(n.b);
    case CompiledNode::Neg:
    case CompiledNode::Paren:
    case CompiledNode::Not: return settled(n.a);
    default: return false;
  }
}

void CompiledTerms::Compiler::note_slots(int i, std::vector<int>& out) const {
  const CompiledNode& n = nodes[static_cast<size_t>(i)];
  if (n.kind == CompiledNode::Slot || n.kind == CompiledNode::Field || n.kind == CompiledNode::TupleColumn)
    out.push_back(n.slot);
  // A dimension slot of -1 marks an index fixed at compile time, which depends on no loop.
  for (int k : n.dim_slots)
    if (k >= 0) out.push_back(k);
  if (n.a >= 0) note_slots(n.a, out);
  if (n.b >= 0) note_slots(n.b, out);
}

// Returns the coefficient of slot in a sum of whole numbers and slots, or nothing for other
// shapes. For slot i, i + i - 3 gives 1 + 1 - 0 = 2; other slots count as constants. The leaves
// count is shared across the recursion, so the limit holds for the whole expression.
std::optional<int64_t> CompiledTerms::Compiler::affine(int i, int slot, size_t& leaves) const {
  const CompiledNode& n = nodes[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number:
      // The negated less-than also turns NaN away.
      if (++leaves > kAffineLeaves || !(std::fabs(n.value) < kPickExact) || n.value != std::floor(n.value))
        return std::nullopt;
      return 0;
    case CompiledNode::Slot:
      if (++leaves > kAffineLeaves) return std::nullopt;
      return n.slot == slot ? 1 : 0;
    case CompiledNode::Add:
    case CompiledNode::Sub: {
      auto x = affine(n.a, slot, leaves);
      auto y = x ? affine(n.b, slot, leaves) : std::nullopt;
      if (!y) return std::nullopt;
      return n.kind == CompiledNode::Add ? *x + *y : *x - *y;
    }
    case CompiledNode::Neg: {
      auto x = affine(n.a, slot, leaves);
      if (!x) return std::nullopt;
      return -*x;
    }
    case CompiledNode::Paren: return affine(n.a, slot, leaves);
    default: return std::nullopt;
  }
}

// Parentheses add no node here, so (i == 3) compiles to a bare Cmp, the shape sum_filter needs for
// a pick.
int CompiledTerms::Compiler::truth(const Value& node) {
  Depth guard(depth);
  if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
  std::string_view kind = kind_of(node);
  CompiledNode n;
  if (kind == node_kind::kParens) {
    const Value* e = node.get("expression");
    return e ? truth(*e) : -1;
  }
  if (kind == node_kind::kAnd || kind == node_kind::kOr) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return -1;
    n.kind = kind == node_kind::kAnd ? CompiledNode::And : CompiledNode::Or;
    if ((n.a = truth(*l)) < 0 || (n.b = truth(*r)) < 0) return -1;
    return add(std::move(n));
  }
  if (kind == node_kind::kNot) {
    const Value* v = node.get("value");
    if (!v || (n.a = truth(*v)) < 0) return -1;
    n.kind = CompiledNode::Not;
    return add(std::move(n));
  }
  if (kind != node_kind::kBinop) return -1;
  const Value* op = node.get("op");
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!op || !op->is_str() || !l || !r) return -1;
  const std::string& o = op->as_str();
  // Zero marks an arithmetic operator, which has no truth value: i + 1 alone is refused.
  n.op = o == "==" ? '=' : o == "!=" ? '!' : o == "<" ? '<' : o == "<=" ? 'l' : o == ">" ? '>' : o == ">=" ? 'g' : 0;
  if (!n.op) return -1;
  if ((n.a = form(*l)) < 0 || (n.b = form(*r)) < 0) return -1;
  // A filter over decision variables is refused by the tree walk.
  if (reads_columns(n.a) || reads_columns(n.b)) return -1;
  n.kind = CompiledNode::Cmp;
  return add(std::move(n));
}

void CompiledTerms::Compiler::conjuncts_of(const Value& node, std::vector<const Value*>& out) {
  std::string_view kind = node.is_map() ? kind_of(node) : std::string_view();
  const Value* inner = kind == node_kind::kParens ? node.get("expression") : nullptr;
  // Once out holds kMaxConjuncts parts, a further && is kept whole as one part, which truth
  // compiles to an And node, so no condition is lost.
  if (inner && out.size() < kMaxConjuncts) return conjuncts_of(*inner, out);
  if (kind == node_kind::kAnd && out.size() < kMaxConjuncts) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (l && r) {
      conjuncts_of(*l, out);
      conjuncts_of(*r, out);
      return;
    }
  }
  out.push_back(&node);
}

// Needs n.iters filled in and first_slot set to this sum's lowest slot, since smaller slots are
// taken as belonging to loops outside. On false, n is left partly filled.
bool CompiledTerms::Compiler::sum_filter(const Value& filter, CompiledNode& n, size_t first_slot) {
  std::vector<const Value*> parts;
  conjuncts_of(filter, parts);
  n.settled = true;
  for (const Value* part : parts) {
    int c = truth(*part);
    if (c < 0) return false;
    n.conjuncts.push_back(c);
    n.settled = n.settled && settled(c);
  }
  n.picks.assign(n.iters.size(), CompiledNode::Pick{});
  n.pick_slots.assign(n.iters.size(), {});
  for (int c : n.conjuncts) {
    std::vector<int> slots;
    note_slots(c, slots);
    // The level is the innermost loop read. With loops i then j, i == 2 gets level 0 and j == i +
    // 1 gets level 1; a part that reads neither keeps -1.
    int level = -1;
    for (int k : slots) {
      if (static_cast<size_t>(k) < first_slot) {
        if (std::find(n.outer_slots.begin(), n.outer_slots.end(), k) == n.outer_slots.end()) n.outer_slots.push_back(k);
        continue;
      }
      for (size_t L = 0; L < n.iters.size(); ++L)
        if (n.iters[L].slot == k) level = std::max(level, static_cast<int>(L));
    }
    n.conjunct_level.push_back(level);
  }
  if (!n.settled) return true;
  for (size_t c = 0; c < n.conjuncts.size(); ++c) {
    const int level = n.conjunct_level[c];
    const CompiledNode& cmp = nodes[static_cast<size_t>(n.conjuncts[c])];
    // The first usable equality of a level becomes its pick; later ones stay plain conjuncts.
    if (level < 0 || cmp.kind != CompiledNode::Cmp || cmp.op != '=' ||
        n.picks[static_cast<size_t>(level)].conjunct >= 0)
      continue;
    size_t leaves = 0;
    const int slot = n.iters[static_cast<size_t>(level)].slot;
    std::optional<int64_t> x = affine(cmp.a, slot, leaves);
    std::optional<int64_t> y = x ? affine(cmp.b, slot, leaves) : std::nullopt;
    // Equal coefficients cancel, as in i == i + 1, and leave nothing to solve for. In i + i == j +
    // 4 at level i, the pick keeps 2 - 0 = 2.
    if (!y || *x == *y) continue;
    n.picks[static_cast<size_t>(level)] = CompiledNode::Pick{static_cast<int>(c), *x - *y};
    note_slots(n.conjuncts[c], n.pick_slots[static_cast<size_t>(level)]);
  }
  return true;
}

}  // namespace tarvo::scipy
