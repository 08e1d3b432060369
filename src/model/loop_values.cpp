// Loop values written into a model tree (see loop_values.hpp).
#include "model/loop_values.hpp"

#include <algorithm>
#include <cmath>

#include "common/builtins.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::loop_values {

using nodes::kind_of;

namespace {

// The pointer leads into `bound`, so it holds only until the bindings change. Null means the name
// is not a loop variable bound here.
const Value* bound_value(const Bindings& bound, const Value* name) {
  if (!name || !name->is_str()) return nullptr;
  // The innermost loop of that name binds it.
  for (auto it = bound.rbegin(); it != bound.rend(); ++it)
    if (it->first == name->as_str()) return &it->second;
  return nullptr;
}

// The bindings without the variables a loop's iterators name again.
Bindings hidden_by(const Bindings& bound, const Value& iterators) {
  // The order of the kept bindings is preserved, because the lookup relies on the innermost being
  // last.
  Bindings out;
  for (const auto& [name, value] : bound) {
    bool named = false;
    for (const Value& it : iterators.items())
      if (const Value* v = it.is_map() ? it.get("iterator") : nullptr; v && v->is_str() && v->as_str() == name)
        named = true;
    if (!named) out.emplace_back(name, value);
  }
  return out;
}

// A number or text a ground node holds.
std::optional<Value> ground_value(const Value& node) {
  const Value n = nodes::unwrap_parens(node);
  const std::string_view k = kind_of(n);
  if (k == node_kind::kNumber || k == node_kind::kStringLiteral || k == node_kind::kNumberLiteralIndex) {
    const Value* v = n.get("value");
    if (v && (v->is_number() || v->is_str())) return *v;
  }
  // The sign is applied to whatever the operand reduces to, so nested minuses work: -(-3) gives 3.
  // The result is a real even for an integer operand, and a minus before a text gives none.
  if (k == node_kind::kUminus)
    if (std::optional<Value> inner = ground_value(n.at("value")); inner && inner->is_number())
      return Value::real(-inner->to_double());
  return std::nullopt;
}

}  // namespace

std::optional<Value> literal(const Value& value, bool index) {
  if (value.is_tuple()) {
    // A tuple of numbers and texts: its literal, as `x[<1, "a">]` writes it.
    std::vector<Value> elements;
    // The fields are written as plain literals even when the tuple stands as an index, hence
    // `false`. One field without a literal, or a tuple inside the tuple, leaves the whole tuple
    // without one.
    for (const Value& field : value.items()) {
      if (field.is_tuple()) return std::nullopt;
      std::optional<Value> lit = literal(field, false);
      if (!lit) return std::nullopt;
      elements.push_back(std::move(*lit));
    }
    if (elements.empty()) return std::nullopt;
    return nodes::new_node(
        {{"type", Value::str(std::string(node_kind::kTupleLiteral))}, {"elements", Value::list(std::move(elements))}});
  }
  if (value.is_str())
    return nodes::new_node({{"type", Value::str(std::string(node_kind::kStringLiteral))}, {"value", value}});
  // A truth value is refused explicitly before the number literal is built, as are infinities and
  // NaN.
  if (!value.is_number() || value.is_bool()) return std::nullopt;
  if (value.is_float() && !std::isfinite(value.as_float())) return std::nullopt;
  const std::string_view k = index ? node_kind::kNumberLiteralIndex : node_kind::kNumber;
  return nodes::new_node({{"type", Value::str(std::string(k))}, {"value", value}});
}

Value bind(const Value& tree, const Bindings& bound) {
  if (bound.empty()) return tree;
  DepthGuard guard("writing loop values into a row");
  if (tree.is_sequence()) {
    std::vector<Value> items;
    items.reserve(tree.items().size());
    for (const Value& x : tree.items()) items.push_back(loop_values::bind(x, bound));
    return tree.is_tuple() ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  if (!tree.is_map()) return tree;
  const std::string_view k = kind_of(tree);
  if (k == node_kind::kName || k == node_kind::kNameReferenceIndex) {
    // A bound value that has no literal leaves the name in place rather than failing, so the
    // caller may still meet a loop variable in the result.
    if (const Value* v = bound_value(bound, tree.get(k == node_kind::kName ? "value" : "name")))
      if (std::optional<Value> lit = literal(*v, k == node_kind::kNameReferenceIndex)) return *lit;
    return tree;
  }
  // The ranges of a loop read the variables around it; its body reads its own.
  const Value* iterators = tree.get("iterators");
  // With i = 2 bound, a sum over `i in 1..i` of `x[i]` gets the range 1..2, but its body keeps
  // `x[i]`, which means the inner i. The filter under "index_constraint" is treated like the body.
  const Bindings inner = iterators && iterators->is_sequence() ? hidden_by(bound, *iterators) : bound;
  Value out = Value::new_map();
  tree.map().for_each([&](const Value& key, const Value& child) {
    const bool loops = key.is_str() && key.as_str() == "iterators";
    out.map().set(key, loop_values::bind(child, loops ? bound : inner));
  });
  return out;
}

std::optional<bool> ground_truth(const Value& node) {
  DepthGuard guard("reading a filter");
  const Value n = nodes::unwrap_parens(node);
  const std::string_view k = kind_of(n);
  if (k == node_kind::kBooleanLiteral) return n.get_or("value", Value()).truthy();
  if (k == node_kind::kNot) {
    std::optional<bool> inner = ground_truth(n.at("value"));
    if (inner) return !*inner;
    return std::nullopt;
  }
  if (k == node_kind::kAnd || k == node_kind::kOr) {
    std::optional<bool> l = ground_truth(n.at("left")), r = ground_truth(n.at("right"));
    // Both sides must be known, even where one would settle the matter: a false side joined by
    // "and" to an unknown one gives none, not false.
    if (!l || !r) return std::nullopt;
    return k == node_kind::kAnd ? *l && *r : *l || *r;
  }
  const Value* op = n.get("op");
  if ((k != node_kind::kBinop && k != node_kind::kConstraint) || !nodes::is_comparison_op(op)) return std::nullopt;
  std::optional<Value> l = ground_value(n.at("left")), r = ground_value(n.at("right"));
  // A text is never compared with a number, so such a pair is known neither way, even for "!=".
  if (!l || !r || l->is_str() != r->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  // The sign of the comparison, from which each operator reads its answer: 2 against 5 gives -1,
  // so "<", "<=" and "!=" hold. Texts are ordered by character code, not by language.
  int order;
  if (l->is_str()) {
    const int c = l->as_str().compare(r->as_str());
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    const double a = l->to_double(), b = r->to_double();
    // NaN is neither below nor above anything, so without this test it would end up with order 0
    // and count as equal.
    if (std::isnan(a) || std::isnan(b)) return std::nullopt;
    order = a < b ? -1 : a > b ? 1 : 0;
  }
  if (o == "==") return order == 0;
  if (o == "!=") return order != 0;
  if (o == "<") return order < 0;
  if (o == "<=") return order <= 0;
  if (o == ">") return order > 0;
  return order >= 0;
}

namespace {

// (`undecided`: set where a filter was known neither way; the others are visited still)
bool each_from(const std::vector<Value>& its, size_t at, const Value* filter, const Domain& domain, Bindings& bound,
               const std::function<void(const Bindings&)>& visit, size_t& budget, bool& undecided) {
  // Past the last iterator, one full combination is bound. It costs one unit of budget before the
  // filter is tried, so rejected combinations count too: two iterators of 2 and 3 values need a
  // budget of 6, and with 5 the sixth makes the walk return false.
  if (at == its.size()) {
    if (budget == 0) return false;
    --budget;
    if (filter && !filter->is_none()) {
      // A filter that fails keeps no row here; one not known either way
      // keeps none either, and leaves the combinations visited only some of
      // them (a sum read without its term would read as less than it is).
      const std::optional<bool> kept = ground_truth(loop_values::bind(*filter, bound));
      if (!kept) undecided = true;
      // True here means "go on", not "kept": a rejected combination must not stop its siblings.
      if (!kept || !*kept) return true;
    }
    visit(bound);
    return true;
  }
  const Value& it = its[at];
  const Value* name = it.is_map() ? it.get("iterator") : nullptr;
  const Value* range = it.is_map() ? it.get("range") : nullptr;
  if (!name || !name->is_str() || !range) return false;
  // The range is read with the iterators before this one already bound, so in `i in 1..3, j in
  // i..3` the domain of j is asked for again at each i. An empty domain visits nothing and still
  // counts as whole.
  std::optional<std::vector<Value>> values = domain(loop_values::bind(*range, bound));
  if (!values) return false;
  for (const Value& v : *values) {
    // Each value is pushed for the deeper iterators and popped before the result is tested, so
    // `bound` is as it was on either way out. The visitor sees this same vector and must copy what
    // it wants to keep.
    bound.emplace_back(name->as_str(), v);
    const bool whole = each_from(its, at + 1, filter, domain, bound, visit, budget, undecided);
    bound.pop_back();
    if (!whole) return false;
  }
  return true;
}

}  // namespace

bool each_binding(const Value& iterators, const Value* filter, const Domain& domain, const Bindings& outer,
                  const std::function<void(const Bindings&)>& visit, size_t& budget) {
  if (!iterators.is_sequence() || iterators.items().empty()) return false;
  // The walk starts from a copy of the outer bindings, so ranges, filter and visitor see them as
  // well, and the caller's own stay untouched.
  Bindings bound = outer;
  bool undecided = false;
  return each_from(iterators.items(), 0, filter, domain, bound, visit, budget, undecided) && !undecided;
}

bool each_instance(const Value& forall, const Domain& domain, const std::function<void(const Value&)>& visit,
                   size_t& budget) {
  DepthGuard guard("reading the rows of a forall");
  const Value* its = forall.get("iterators");
  if (!its) return false;
  std::vector<Value> inner;
  // A single "constraint" takes precedence over a "constraints" list. With neither, the
  // combinations are still walked and paid for, but nothing is visited.
  if (const Value* one = forall.get("constraint")) inner.push_back(*one);
  else if (const Value* many = forall.get("constraints"); many && many->is_sequence()) inner = many->items();
  bool whole = true;
  const bool all = each_binding(
      *its, forall.get("index_constraint"), domain, {},
      [&](const Bindings& bound) {
        for (const Value& c : inner) {
          // Writing the values into a nested forall also fills its ranges and filter, which is why
          // the nested walk can start with no outer bindings.
          const Value b = loop_values::bind(c, bound);
          // The recursive call stands left of `&& whole` so that it runs even after an earlier
          // nested forall fell short; swapped, later instances would be skipped. The budget is
          // shared with the nested walk, so it limits all levels together.
          if (kind_of(b) == node_kind::kForallConstraint) whole = each_instance(b, domain, visit, budget) && whole;
          else visit(b);
        }
      },
      budget);
  return all && whole;
}

}  // namespace tarvo::loop_values
