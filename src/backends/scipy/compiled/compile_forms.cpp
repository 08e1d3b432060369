// Compiling an expression as the evaluator reads it (a form) and as a
// constraint's side is read, and the entries that compile a whole tree.
#include "backends/scipy/compiled/compiler.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/state/columns.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

// Compiles whole expression trees into nodes that refer to their operands by index, with -1 passed
// up as soon as a part cannot be compiled. form handles plain arithmetic, while side handles a
// constraint's side, where sums may also appear, and falls back to form for the rest. The compile_
// entries choose form, side or truth and share compile_root, which returns nothing on failure and
// otherwise sizes the per-node scratch lists.
int CompiledTerms::Compiler::form(const Value& node) {
  Depth guard(depth);
  if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
  std::string_view kind = kind_of(node);
  if (kind == node_kind::kNumber) {
    std::optional<double> v = plain_number(node.get_or("value", Value()));
    if (!v) return -1;
    // The kind is not set here, so this relies on the default kind of a new CompiledNode.
    CompiledNode n;
    n.value = *v;
    return add(std::move(n));
  }
  // Passing false skips the test for a parameter without data, which applies at the root of a
  // side.
  if (kind == node_kind::kName) return leaf_name(node, false);
  if (kind == node_kind::kIndexedName) return block_column(node);
  if (kind == node_kind::kFieldAccess) return tuple_field(node);
  if (kind == node_kind::kParens || kind == node_kind::kUminus) {
    const Value* inner = node.get(kind == node_kind::kUminus ? "value" : "expression");
    if (!inner) return -1;
    int a = form(*inner);
    if (a < 0) return -1;
    CompiledNode n;
    n.kind = kind == node_kind::kUminus ? CompiledNode::Neg : CompiledNode::Paren;
    n.a = a;
    return add(std::move(n));
  }
  if (kind == node_kind::kBinop) {
    const Value* op = node.get("op");
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!op || !op->is_str() || !l || !r) return -1;
    const std::string& o = op->as_str();
    // Comparisons are Binop nodes too; they are refused here and compiled by truth.
    if (o != "+" && o != "-" && o != "*" && o != "/") return -1;
    int a = form(*l);
    if (a < 0) return -1;
    int b = form(*r);
    if (b < 0) return -1;
    CompiledNode n;
    n.kind = o == "+"   ? CompiledNode::Add
             : o == "-" ? CompiledNode::Sub
             : o == "*" ? CompiledNode::Mul
                        : CompiledNode::Div;
    n.a = a;
    n.b = b;
    return add(std::move(n));
  }
  return -1;
}

// root is true just for the top node of a side. Operands and the inside of parentheses are
// compiled with false, so the stricter root rules do not reach them.
int CompiledTerms::Compiler::side(const Value& node, bool root) {
  Depth guard(depth);
  if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
  std::string_view kind = kind_of(node);
  if (kind == node_kind::kSum) {
    const size_t before = iterators.size();
    int n = sum(node);
    // Drops any loop names the sum added, whether or not it compiled. Without this, they would
    // stay visible to tuple_sum and to the operands compiled next.
    iterators.resize(before);
    return n >= 0 ? n : tuple_sum(node);
  }
  if (kind == node_kind::kNumber) return form(node);
  if (kind == node_kind::kName) return leaf_name(node, root);
  if (kind == node_kind::kIndexedName) {
    // At the root of a side, only a variable of a block of columns; a
    // parameter there is refused when it has no data.
    const Value* name = node.get("name");
    const name_refs::RefersTo ref = name_refs::refers_to(node);
    if (root && ref == name_refs::RefersTo::Parameter) return param_entry(node, true);
    if (root && name && name->is_str() && !column_model(g).var_indices->block(name->as_str())) return -1;
    return block_column(node);
  }
  const Value* op = kind == node_kind::kBinop ? node.get("op") : nullptr;
  if (op && op->is_str() && (op->as_str() == "+" || op->as_str() == "-")) {
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!l || !r) return -1;
    // Looks at direct operands only. In sum + x - y, read as (sum + x) - y, the outer node has no
    // direct sum and becomes Sub, while the inner one becomes SumAdd with x compiled by form.
    const bool sums = kind_of(*l) == node_kind::kSum || kind_of(*r) == node_kind::kSum;
    // Beside a sum, the other operand is the evaluator's.
    int a = sums && kind_of(*l) != node_kind::kSum ? form(*l) : side(*l, false);
    if (a < 0) return -1;
    int b = sums && kind_of(*r) != node_kind::kSum ? form(*r) : side(*r, false);
    if (b < 0) return -1;
    CompiledNode n;
    if (sums) n.kind = op->as_str() == "+" ? CompiledNode::SumAdd : CompiledNode::SumSub;
    else n.kind = op->as_str() == "+" ? CompiledNode::Add : CompiledNode::Sub;
    n.a = a;
    n.b = b;
    return add(std::move(n));
  }
  if (kind == node_kind::kParens) {
    const Value* inner = node.get("expression");
    int a = inner ? side(*inner, false) : -1;
    if (a < 0) return -1;
    CompiledNode n;
    n.kind = CompiledNode::Paren;
    n.a = a;
    return add(std::move(n));
  }
  // Products, quotients and negations end here: 2 * x becomes a Form node over a Mul. A plain
  // number was returned above without this wrapper.
  int a = form(node);
  if (a < 0) return -1;
  CompiledNode n;
  n.kind = CompiledNode::Form;
  n.a = a;
  return add(std::move(n));
}

CompiledTerms::CompiledTerms() = default;
CompiledTerms::~CompiledTerms() = default;
// Being noexcept lets a std::vector of these move its elements when it grows instead of copying
// them.
CompiledTerms::CompiledTerms(CompiledTerms&&) noexcept = default;
CompiledTerms& CompiledTerms::operator=(CompiledTerms&&) noexcept = default;

template <class Root>
std::optional<CompiledTerms> CompiledTerms::compile_root(const EvalParts& g, const std::vector<std::string>& iterators,
                                                         const Value& outer, Root root) {
  CompiledTerms t;
  // The compiler appends to t.nodes_ by reference, so t has to stay in place until root(c) is
  // done.
  Compiler c{g, iterators, outer, t.nodes_};
  // Slots 0 up to iterators.size() - 1 belong to the loops around the expression. With two
  // iterators, both counters start at 2.
  c.slots = c.loop_slots = iterators.size();
  t.root_ = root(c);
  if (t.root_ < 0) return std::nullopt;
  t.slots_ = c.slots;
  // Has to follow compilation, because scratch is indexed by node and the node count is final only
  // now.
  t.scratch_.resize(t.nodes_.size());
  ensure_evaluator(g.owner);
  return t;
}

std::optional<CompiledTerms> CompiledTerms::compile_form(const EvalParts& g, const Value& expr,
                                                         const std::vector<std::string>& iterators,
                                                         const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.form(expr); });
}

std::optional<CompiledTerms> CompiledTerms::compile_side(const EvalParts& g, const Value& expr,
                                                         const std::vector<std::string>& iterators,
                                                         const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.side(expr, true); });
}

// The expression must be a condition at the top: truth refuses a bare number or name.
std::optional<CompiledTerms> CompiledTerms::compile_filter(const EvalParts& g, const Value& expr,
                                                           const std::vector<std::string>& iterators,
                                                           const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.truth(expr); });
}

// Hands out node n's reusable list, emptied. A second call with the same n clears what the first
// caller still holds, so its terms must be used up before then.
TermList& CompiledTerms::scratch(size_t n) const {
  TermList& t = scratch_[n];
  t.clear();
  return t;
}

}  // namespace tarvo::scipy
