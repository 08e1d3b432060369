// Keys of the reification tables: comparison keys (one truth column per
// comparison as it resolves under the iterator environment), boolean
// structure keys (one column per boolean subtree shape) and memo keys (one
// column per node object and environment).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/pyrepr.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "common/value.hpp"
#include "common/builtins.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/nodes.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::field_is;
using nodes::unwrap_parens;

namespace {

Value text(const char* s) { return Value::str(s); }

Value tuple_of(std::initializer_list<Value> items) { return Value::tuple(std::vector<Value>(items)); }

// A value as a key component: lists and maps cannot be hashed, so they enter
// by their printed form (tagged, so that they never equal a text).
Value component(const Value& v) {
  // The type name goes in beside the printed form, so two unhashable values of different types
  // stay apart even where they print alike.
  if (v.is_list() || v.is_map())
    return tuple_of({text("<unhashable>"), Value::str(v.type_name()), Value::str(repr(v))});
  if (v.is_tuple()) {
    // Tuples are rebuilt item by item because an unhashable value may sit at any depth: `(1, [2])`
    // becomes a tuple of 1 and the tagged text of `[2]`. The guard bounds this recursion.
    NestingGuard guard("keying a tuple");
    std::vector<Value> items;
    bool changed = false;
    for (const Value& x : v.items()) {
      items.push_back(component(x));
      changed = changed || !items.back().same(x);
    }
    // When no item was replaced the original tuple is returned, so an already hashable key part
    // keeps its identity and an enclosing call sees it as unchanged too.
    return changed ? Value::tuple(std::move(items)) : v;
  }
  return v;
}

// Ranks order values of different kinds against each other. Every sequence shares rank 3, so
// sequences are told apart by their elements and length alone.
int kind_rank(const Value& v) {
  if (v.is_none()) return 0;
  if (v.is_number()) return 1;
  if (v.is_str()) return 2;
  if (v.is_sequence()) return 3;
  if (v.is_map()) return 4;
  return 5;
}

// Entries of an environment as sorted (name, repr of value) pairs, leaving out `skip`.
Value env_snapshot(const Value& env, const std::vector<Value>& skip) {
  // Bindings i=1, j=2 give `(("i", "1"), ("j", "2"))` whatever order the map yields them in; the
  // sort makes equal environments give equal keys. Values enter as their repr, which keeps the
  // number 1 apart from the text '1'. An environment that is not a map gives the empty tuple.
  std::vector<Value> pairs;
  if (env.is_map()) {
    env.map().for_each([&](const Value& k, const Value& v) {
      for (const Value& s : skip)
        if (py_equal(s, k)) return;
      pairs.push_back(tuple_of({component(k), Value::str(repr(v))}));
    });
  }
  std::sort(pairs.begin(), pairs.end(), [](const Value& a, const Value& b) { return key_compare(a, b) < 0; });
  return Value::tuple(std::move(pairs));
}

// An eq_link key is (tag, variable key, composite key), so the size must be checked before item 2
// may be read.
bool is_eq_link_key(const Value& k) {
  return k.is_tuple() && k.items().size() >= 3 && k.items()[0].is_str() && k.items()[0].as_str() == "eq_link";
}

}  // namespace

// ---- order and identity -----------------------------------------------------------

int key_compare(const Value& a, const Value& b) {
  int ra = kind_rank(a), rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: {
      // Equality comes first, so 1, 1.0 and True tie. Integers are then compared as integers,
      // since neighbours such as 2^53 and 2^53 + 1 would collapse into one double.
      if (py_equal(a, b)) return 0;
      if ((a.is_int() || a.is_bool()) && (b.is_int() || b.is_bool())) return a.as_int() < b.as_int() ? -1 : 1;
      // Two NaNs get past the equality test above, as NaN equals nothing, and must tie here: a
      // sort needs an order in which neither of them comes before the other.
      double x = a.to_double(), y = b.to_double();
      // NaN after every other number.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : 1) : -1;
      if (x != y) return x < y ? -1 : 1;
      // Unequal numbers that one double cannot tell apart: as Python orders them.
      return python_compare(a, b, /*less=*/true) ? -1 : 1;
    }
    case 2: {
      // A byte comparison, which for UTF-8 text is also code point order.
      int c = a.as_str().compare(b.as_str());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
      DepthGuard guard(" while comparing keys");
      const auto& xs = a.items();
      const auto& ys = b.items();
      // The first differing element decides, and on a shared prefix the shorter sequence comes
      // first: (1, 2) before (1, 2, 0), but (1, 3) after both.
      for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
        if (int c = key_compare(xs[i], ys[i])) return c;
      if (xs.size() == ys.size()) return 0;
      return xs.size() < ys.size() ? -1 : 1;
    }
    // Maps and remaining kinds are ordered by their printed form, so two distinct objects that
    // print the same compare as equal.
    default: {
      int c = repr(a).compare(repr(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

Value node_identity(const Value& node) {
  // A value that is neither map, sequence nor opaque leaves this null and yields 0, so identity
  // tells such values apart from nodes but not from one another.
  const void* id = nullptr;
  if (node.is_map()) {
    id = node.map().origin ? static_cast<const void*>(node.map().origin.get()) : node.identity();
  } else if (node.is_sequence()) {
    id = node.list_obj().origin ? static_cast<const void*>(node.list_obj().origin.get()) : node.identity();
  } else if (node.is_opaque()) {
    id = node.opaque_obj().get();
  }
  return Value::integer(static_cast<int64_t>(reinterpret_cast<intptr_t>(id)));
}

void keep_key_nodes(MemoTables& memo, const Value& node) {
  const void* p = node.identity();
  // The table is keyed by the native object's address, not by node_identity, and try_emplace
  // leaves the first holder in place when the same node is kept again.
  if (p) memo.reify_nodes_.try_emplace(p, node);
}

// ---- comparison keys ----------------------------------------------------------------

Value bound_key(const EvalParts& g, const Value& part_in, const Value& env) {
  DepthGuard guard(" while keying a comparison");
  // Parentheses go first, so `(x)` and `x` share a key.
  Value part = unwrap_parens(part_in);
  if (!part.is_map()) return tuple_of({text("lit"), component(part)});
  Value node_type = part.get_or("type", Value());
  std::string_view t = node_type.is_str() ? std::string_view(node_type.as_str()) : std::string_view();
  Value env_map = env.is_map() ? env : Value::new_map();

  if (node_type.is_str() && t == node_kind::kIndexedName) {
    // The column the reference denotes; an index that does not name a column
    // (a parameter, an index that cannot be worked out) keys by the text and
    // the environment it is read under.
    std::optional<std::string> column;
    // Errors are absorbed here because failing to resolve is an ordinary outcome: `column` stays
    // empty and the textual key below is used. A name that was formed but belongs to no column is
    // treated the same way.
    runs_cleanly(
        [&] {
          Value v = bool_var_column(g, part, env_map);
          if (v.is_str() && has_column(g, v.as_str())) column = v.as_str();
        },
        /*absorb_all=*/true);
    // The resolved name replaces both index and environment, so `x[i]` under i=1 and `x[j]` under
    // j=1 share one key when they denote the same column.
    if (column) return tuple_of({text("indexed"), Value::str(*column)});
    const Value* dims = part.get("dimensions");
    return tuple_of({text("indexed_raw"), component(part.get_or("name", Value())),
                     Value::str(dims ? str(*dims) : "None"), env_snapshot(env_map, {})});
  }
  if (node_type.is_str() && t == node_kind::kName) {
    Value name = part.get_or("value", Value());
    const Value* bound = nullptr;
    // A bound name is keyed by its value: `i` under i=3 gives `("name", 3)`, and unbound it gives
    // `("name", "i")`. The map is searched only for the kinds tested here, so a list standing as a
    // name is never looked up.
    if (env_map.is_map() && (name.is_str() || name.is_number() || name.is_none() || name.is_tuple()))
      bound = env_map.map().find(name);
    return tuple_of({text("name"), component(bound ? *bound : name)});
  }
  // The node type serves as the tag, which keeps the literals true and 1 apart although
  // key_compare holds their bare values equal.
  if (node_type.is_str() &&
      (t == node_kind::kNumber || t == node_kind::kStringLiteral || t == node_kind::kBooleanLiteral))
    return tuple_of({node_type, component(part.get_or("value", Value()))});
  // Operands keep their written order, since the operator may be one like subtraction. `a + b` and
  // `b + a` therefore get different keys.
  if (node_type.is_str() && t == node_kind::kBinop) {
    Value op = component(part.get_or("op", Value()));
    Value lk = bound_key(g, part.get_or("left", Value()), env_map);
    Value rk = bound_key(g, part.get_or("right", Value()), env_map);
    return tuple_of({text("binop"), op, lk, rk});
  }
  if (node_type.is_str() && t == node_kind::kSum) {
    // Names the sum binds itself are left out of the snapshot. The rest must stay in it, because
    // the iterators are keyed as unresolved text: a range that mentions an outer name covers
    // different members under different bindings.
    std::vector<Value> local;
    const Value* its = part.get("iterators");
    if (its && its->is_sequence())
      for (const Value& it : its->items())
        if (it.is_map())
          if (const Value* name = it.get("iterator"); name && name->truthy()) local.push_back(*name);
    Value snapshot = env_snapshot(env_map, local);
    Value ek = bound_key(g, part.get_or("expression", Value()), env_map);
    Value fk = bound_key(g, part.get_or("index_constraint", Value()), env_map);
    return tuple_of({text("sum"), Value::str(its ? str(*its) : "None"), snapshot, ek, fk});
  }
  // Any other operand: its text, read under the environment.
  return tuple_of({component(node_type), Value::str(str(part)), env_snapshot(env_map, {})});
}

Value comparison_key(const EvalParts& g, const Value& node, const Value& env) {
  // Raises the error Python gives for calling `.get` on an object that has no such method.
  if (!node.is_map()) throw AttributeError("'" + node.type_name() + "' object has no attribute 'get'");
  Value op = component(node.get_or("op", Value()));
  Value left = node.get_or("left", Value());
  Value right = node.get_or("right", Value());
  Value lk = bound_key(g, left, env);
  Value rk = bound_key(g, right, env);
  bool symmetric = op.is_str() && (op.as_str() == "==" || op.as_str() == "!=");
  // Sorting the operand keys gives `x == y` and `y == x` one key. Inequalities keep their sides,
  // and `x <= 3` is not matched with `3 >= x`.
  if (symmetric && key_compare(lk, rk) > 0) std::swap(lk, rk);
  return tuple_of({text("cmp"), op, lk, rk});
}

// ---- boolean structure keys ------------------------------------------------------------

Value bool_var_column(const EvalParts& g, const Value& var_node, const Value& env) {
  // A node that is not indexed gives its own value as the name, with no lookup in the environment.
  if (var_node.node_type() != node_kind::kIndexedName) return var_node.at("value");
  Value env_map = env.is_map() ? env : Value::new_map();
  // Plain iterator indices first; index expressions (x[i + 1]) through the evaluator.
  Value plain;
  bool ok = runs_cleanly([&] { plain = multi_indexed_var_name_value(g, var_node, env_map, nullptr); }, true);
  // Forming a name is not enough: it is accepted at this point only if the column exists,
  // otherwise the evaluator gets its turn.
  if (ok && plain.is_str() && has_column(g, plain.as_str())) return plain;
  IndexEvaluator by_value = [&g](const Value& dim, const Value& e) { return eval_index_expr(g, dim, e); };
  Value evaluated;
  bool ok2 = runs_cleanly([&] { evaluated = multi_indexed_var_name_value(g, var_node, env_map, &by_value); }, true);
  if (ok2 && evaluated.is_str() && has_column(g, evaluated.as_str())) return evaluated;
  // Neither attempt found a column, so a name that was merely formed is returned, the plain one
  // first. A caller that needs a real column has to check, as bound_key does with has_column. If
  // both attempts failed, the plain one is repeated unguarded so that its error reaches the
  // caller.
  if (ok) return plain;
  if (ok2) return evaluated;
  return multi_indexed_var_name_value(g, var_node, env_map, nullptr);  // its error
}

Value bool_struct_key(const EvalParts& g, const Value& node_in, const Value& env) {
  DepthGuard guard(" while keying a boolean expression");
  // Within one reification every subtree's key is asked for again at each
  // level above it: answer from the memo of that reification.
  const bool memo =
      memo_tables(g).struct_keys_ && node_in.is_map() && memo_tables(g).struct_keys_->env == env.identity();
  if (memo)
    if (auto it = memo_tables(g).struct_keys_->keys.find(node_in.identity());
        it != memo_tables(g).struct_keys_->keys.end())
      return it->second.second;
  Value key = bool_struct_key_uncached(g, node_in, env);
  // The entry holds the node beside its key, so the address it is filed under is not reused while
  // the entry lives.
  if (memo) memo_tables(g).struct_keys_->keys.try_emplace(node_in.identity(), node_in, key);
  return key;
}

Value bool_struct_key_uncached(const EvalParts& g, const Value& node_in, const Value& env) {
  Value node = unwrap_parens(node_in);
  if (!node.is_map()) return tuple_of({text("lit"), component(node)});
  Value node_type = node.get_or("type", Value());
  std::string_view t = node_type.is_str() ? std::string_view(node_type.as_str()) : std::string_view();

  if (node_type.is_str() && t == node_kind::kConstraint && field_is(node, "op", "==")) {
    const Value& left = node.at("left");
    const Value& right = node.at("right");
    // `v == 1` and `1 == v` give the same atom key, while `v == 0` differs in its last item. A
    // constraint of another shape matches no later case and ends at the identity key.
    if (is_var_node(left) && is_number_01(right))
      return tuple_of({text("atom"), component(bool_var_column(g, left, env)), right.at("value")});
    if (is_var_node(right) && is_number_01(left))
      return tuple_of({text("atom"), component(bool_var_column(g, right, env)), left.at("value")});
  }
  // Negations are not simplified: `not not a` has a different key from `a`. Subtrees are keyed
  // through bool_struct_key, not this function, so that they pass through the memo.
  if (node_type.is_str() && t == node_kind::kNot)
    return tuple_of({text("not"), bool_struct_key(g, node.at("value"), env)});
  if (node_type.is_str() && (t == node_kind::kAnd || t == node_kind::kOr)) {
    Value lk = bool_struct_key(g, node.at("left"), env);
    Value rk = bool_struct_key(g, node.at("right"), env);
    if (is_eq_link_key(lk)) lk = lk.items()[2];
    if (is_eq_link_key(rk)) rk = rk.items()[2];
    // `p and q` and `q and p` share a key. Only the two operands of one node are sorted, so chains
    // grouped differently, `(p and q) and r` and `p and (q and r)`, keep separate keys.
    if (key_compare(lk, rk) > 0) std::swap(lk, rk);
    return tuple_of({node_type, tuple_of({lk, rk})});
  }
  if (node_type.is_str() && t == node_kind::kBinop && field_is(node, "sem_type", "boolean")) {
    Value op = node.get_or("op", Value());
    std::string o = op.is_str() ? op.as_str() : std::string();
    if (op.is_str() && (o == "<=" || o == ">=" || o == "!=" || o == "==")) {
      const Value* left = node.get("left");
      const Value* right = node.get("right");
      // `b == (p and q)` and its mirror image give one key, with the variable always placed before
      // the composite.
      if (o == "==" && left && right && left->is_map() && right->is_map()) {
        if (is_bool_var_node(*left) && is_bool_composite_node(*right)) {
          Value vk = bound_key(g, *left, env);
          return tuple_of({text("eq_link"), vk, bool_struct_key(g, *right, env)});
        }
        if (is_bool_var_node(*right) && is_bool_composite_node(*left)) {
          Value vk = bound_key(g, *right, env);
          return tuple_of({text("eq_link"), vk, bool_struct_key(g, *left, env)});
        }
      }
      // Unlike comparison_key, this keeps the operands as written even for == and !=. A missing
      // operand is keyed as a literal None.
      Value lk = bound_key(g, left ? *left : Value(), env);
      Value rk = bound_key(g, right ? *right : Value(), env);
      return tuple_of({text("cmp"), op, lk, rk});
    }
  }
  // Any other node: this very node object, under this environment.
  return tuple_of({text("unknown"), node_identity(node), env_snapshot(env, {})});
}

Value bool_memo_key(const FormParts&, const Value& node, const Value& env) {
  // Structure plays no part here: two nodes that look alike get separate keys, and so does one
  // node under i=1 and under i=2.
  return tuple_of({node_identity(node), env_snapshot(env, {})});
}

}  // namespace tarvo::scipy
