// Boolean expression columns: atoms on 0/1 variables, negation, and, or,
// implication, exclusive or, comparisons and equality links, each reified as
// a 0/1 column tied to the columns of its parts by linear rows. Subtrees are
// remembered by structure (for the generator's life) and by node object (for
// one pass), so a shared subexpression gets one column and one set of rows.
#include "common/pyrepr.hpp"
#include "common/short_sort.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/constraints/comparison_truth.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using nodes::field_is;
using nodes::unwrap_parens;

namespace {

// Whether an operand of `!=` is itself a boolean expression (the `!=` is then
// an exclusive or).
bool is_boolean_operand(const Value& v) {
  if (!v.is_map()) return false;
  if (field_is(v, "sem_type", "boolean")) return true;
  if (field_is(v, "type", node_kind::kBooleanLiteral)) return true;
  if (field_is(v, "type", node_kind::kConstraint) && field_is(v, "op", "==")) {
    const Value* l = v.get("left");
    const Value* r = v.get("right");
    if ((l && is_var_node(*l)) || (r && is_var_node(*r))) return true;
  }
  return field_is(v, "type", node_kind::kAnd) || field_is(v, "type", node_kind::kOr) ||
         field_is(v, "type", node_kind::kNot);
}

std::shared_ptr<BuildState> state_of(BuildContext& ctx) {
  if (!ctx.state)
    throw TypeError("Argument 'state' has incorrect type (expected _ConstraintBuildState, got " +
                    host_type_name(ctx.state_obj) + ")");
  return ctx.state;
}

}  // namespace

// ---- atoms and node tests ------------------------------------------------------------

std::string new_bool_aux_var(const ModelInput& input, ColumnModel& columns) {
  if (!aux_created(columns)) aux_created(columns).emplace();
  std::string name = free_aux_name(input, columns, "_baux" + std::to_string(aux_created(columns)->size()));
  add_truth_column(columns, name);
  aux_created(columns)->push_back(name);
  return name;
}

std::pair<Value, int> atomic_bool_var(const EvalParts& g, const Value& node, const Value& env) {
  if (!node.is_map()) throw SemanticError("Non-dict atomic boolean node");
  if (field_is(node, "type", node_kind::kConstraint) && field_is(node, "op", "==")) {
    const Value& left = node.at("left");
    const Value& right = node.at("right");
    if (is_var_node(left) && is_number_01(right))
      return {bool_var_column(g, left, env), py_equal(right.at("value"), Value::integer(1)) ? 1 : -1};
    if (is_var_node(right) && is_number_01(left))
      return {bool_var_column(g, right, env), py_equal(left.at("value"), Value::integer(1)) ? 1 : -1};
  }
  throw SemanticError("Unsupported atomic boolean literal");
}

bool is_bool_var_node(const Value& node) { return is_var_node(node) && field_is(node, "sem_type", "boolean"); }

bool is_bool_composite_node(const Value& node, bool include_not) {
  if (!node.is_map() || !field_is(node, "sem_type", "boolean")) return false;
  std::string_view t = node.node_type();
  return t == node_kind::kAnd || t == node_kind::kOr || t == node_kind::kBinop || t == node_kind::kParens ||
         (include_not && t == node_kind::kNot);
}

std::optional<std::pair<Value, Value>> extract_bool_var_equality(const Value& node_in) {
  Value node = unwrap_parens(node_in);
  if (!node.is_map() || !field_is(node, "type", node_kind::kBinop) || !field_is(node, "op", "==")) return std::nullopt;
  Value left = node.get_or("left", Value());
  Value right = node.get_or("right", Value());
  if (!left.is_map() || !right.is_map()) return std::nullopt;
  if (is_bool_var_node(left) && is_bool_composite_node(right, true)) return std::make_pair(left, right);
  if (is_bool_var_node(right) && is_bool_composite_node(left, true)) return std::make_pair(right, left);
  return std::nullopt;
}

// ---- boolean expression columns ---------------------------------------------------------

namespace {

// One expression reified: its keys in the memo tables, the caches of the
// pass it fills, and the rows it writes through the context. Each kind of
// node has its own step; the parts of a node are reified by bool_expr_var.
struct BoolReification {
  const FormParts& g;
  const Value& node;
  const Value& env;
  BuildContext& ctx;
  const Value memo_key;
  const Value sk;
  // Held here: the context's fields may be replaced while this call runs.
  const Value subtree_v, memo_v, neg_v;
  MapObj& subtree;
  MapObj& memo;
  MapObj& neg;

  BoolReification(const FormParts& parts, const Value& n, const Value& e, BuildContext& c)
      : g(parts),
        node(n),
        env(e),
        ctx(c),
        memo_key(bool_memo_key(parts, n, e)),
        sk(bool_struct_key(parts, n, e)),
        subtree_v(c.subtree_var_cache),
        memo_v(c.expr_memo),
        neg_v(c.neg_cache),
        subtree(subtree_v.map()),
        memo(memo_v.map()),
        neg(neg_v.map()) {}

  std::string reify();

 private:
  int64_t column(const std::string& name) const {
    const int64_t* col = find_column(g, name);
    if (!col) throw no_column(name);
    return *col;
  }
  // One row over named columns; coefficients of a column named twice add up.
  void write(std::initializer_list<std::pair<std::string, double>> terms, double rhs, bool eq) {
    std::vector<std::pair<int64_t, double>> entries;
    for (const auto& [name, coef] : terms) entries.emplace_back(column(name), coef);
    stable_sort_short(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int64_t, double>> merged;
    for (const auto& [col, v] : entries) {
      if (!merged.empty() && merged.back().first == col) merged.back().second += v;
      else merged.emplace_back(col, v);
    }
    push_sparse_row(*state_of(ctx), merged, Value::real(rhs), eq);
  }
  // The link rows of `op` tying z to its operands.
  void link(LinkOp op, const std::string& z, std::initializer_list<std::string> operands) {
    const int64_t zc = column(z);
    std::vector<int64_t> cols;
    for (const std::string& o : operands) cols.push_back(column(o));
    push_link_rows(*state_of(ctx), link_rows(op, cols.size()), zc, cols);
  }
  void store(const std::string& col, bool in_memo) {
    keep_key_nodes(g, node);
    subtree.set(sk, Value::str(col));
    if (in_memo) memo.set(memo_key, Value::str(col));
  }
  // The variables of equality-link children of an and/or node, each tied to `w`.
  void tie_links(const std::vector<Value>& links, const std::string& w) {
    for (const Value& var : links) {
      Value b = bool_var_column(g, var, env);
      std::string bn = str(b);
      if (bn == w || !has_column(g, bn) || !has_column(g, w)) continue;
      write({{bn, 1.0}, {w, -1.0}}, 0.0, true);
    }
  }
  // The negation of column v: one column per column negated.
  std::string negation_of(const std::string& v, bool in_memo) {
    if (const Value* n = neg.find(Value::str(v))) {
      std::string nn = str(*n);
      store(nn, in_memo);
      return nn;
    }
    std::string z = new_bool_aux_var(model_input(g), column_model(g));
    link(LinkOp::Not, z, {v});
    neg.set(Value::str(v), Value::str(z));
    store(z, in_memo);
    return z;
  }

  std::string shared_shape(const std::string& found);
  std::string aux_var();
  std::string truth_constant();
  std::optional<std::string> exclusive_or();
  std::optional<std::string> comparison();
  std::string atom();
  std::string and_or(bool is_and);
  std::string implication();
};

std::string BoolReification::reify() {
  if (const Value* hit = subtree.find(sk)) return shared_shape(str(*hit));
  if (const Value* hit = memo.find(memo_key)) return str(*hit);
  if (!node.is_map()) throw SemanticError("Invalid boolean expr node (not a dict): " + repr_clipped(node));
  const Value type = node.get_or("type", Value());
  const std::string t = type.is_str() ? type.as_str() : std::string();
  const bool typed = type.is_str();
  const bool boolean = field_is(node, "sem_type", "boolean");

  if (typed && t == node_kind::kAuxVar && boolean) return aux_var();
  if (typed && t == node_kind::kParens) return bool_expr_var(g, node.get_or("expression", Value()), env, ctx);
  if (typed && t == node_kind::kBooleanLiteral) return truth_constant();
  if (((typed && t == node_kind::kBinop && boolean) || (typed && t == node_kind::kConstraint)) &&
      field_is(node, "op", "!="))
    if (std::optional<std::string> z = exclusive_or()) return *z;
  if (typed && t == node_kind::kBinop && boolean)
    if (std::optional<std::string> c = comparison()) return *c;
  if (typed && t == node_kind::kConstraint && field_is(node, "op", "==")) return atom();
  if (typed && t == node_kind::kNot) return negation_of(bool_expr_var(g, node.at("value"), env, ctx), false);
  if (typed && (t == node_kind::kAnd || t == node_kind::kOr)) return and_or(t == node_kind::kAnd);
  if (typed && t == node_kind::kImplies) return implication();

  throw SemanticError("Unsupported or non-resolvable boolean expression node type: " + str_clipped(type) + " (" +
                      repr_clipped(node) + ")");
}

// A distinct and/or node of the same shape: its own link variables are
// tied to the shared column as well (once per node object).
std::string BoolReification::shared_shape(const std::string& found) {
  Value inner = unwrap_parens(node);
  if (!memo.contains(memo_key) &&
      (field_is(inner, "type", node_kind::kAnd) || field_is(inner, "type", node_kind::kOr))) {
    std::vector<Value> links;
    for (const char* side : {"left", "right"})
      if (auto p = extract_bool_var_equality(inner.get_or(side, Value()))) links.push_back(p->first);
    if (!links.empty()) {
      tie_links(links, found);
      keep_key_nodes(g, node);
      memo.set(memo_key, Value::str(found));
    }
  }
  return found;
}

// Auxiliary-variable node: a 0/1 column the evaluator made (or names).
std::string BoolReification::aux_var() {
  Value vname_v = node.at("name");
  std::string vname = str(vname_v);
  if (!has_column(g, vname)) {
    int64_t idx = add_truth_column(g, vname);
    if (module_log(g).debug_on())
      module_log(g).debug("[DEBUG] Registered aux_var node: " + vname + " (idx=" + std::to_string(idx) + ")");
  } else if (module_log(g).debug_on()) {
    module_log(g).debug("[DEBUG] aux_var node already registered: " + vname +
                        " (idx=" + std::to_string(*find_column(g, vname)) + ")");
  }
  store(vname, true);
  return vname;
}

// A truth constant: a 0/1 column fixed to it.
std::string BoolReification::truth_constant() {
  std::string z = new_bool_aux_var(model_input(g), column_model(g));
  write({{z, 1.0}}, node.get_or("value", Value()).truthy() ? 1.0 : 0.0, true);
  store(z, true);
  return z;
}

// Exclusive or: `!=` between two boolean expressions (none for another `!=`).
std::optional<std::string> BoolReification::exclusive_or() {
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  if (!is_boolean_operand(left) || !is_boolean_operand(right)) return std::nullopt;
  std::string x = bool_expr_var(g, left, env, ctx);
  std::string y = bool_expr_var(g, right, env, ctx);
  std::string z = new_bool_aux_var(model_input(g), column_model(g));
  link(LinkOp::Xor, z, {x, y});
  store(z, true);
  return z;
}

// Comparisons, and equality links `b == <boolean expression>` (none for
// another operator).
std::optional<std::string> BoolReification::comparison() {
  const Value* op_v = node.get("op");
  std::string op = op_v && op_v->is_str() ? op_v->as_str() : std::string();
  if (op != "<=" && op != ">=" && op != "!=" && op != "==") return std::nullopt;
  Value left = node.get_or("left", Value());
  Value right = node.get_or("right", Value());
  if (op == "==" && left.is_map() && right.is_map()) {
    const Value* var = nullptr;
    const Value* expr = nullptr;
    if (is_bool_var_node(left) && is_bool_composite_node(right, true)) var = &left, expr = &right;
    else if (is_bool_var_node(right) && is_bool_composite_node(left, true)) var = &right, expr = &left;
    if (var) {
      std::string e = bool_expr_var(g, *expr, env, ctx);
      std::string b = str(bool_var_column(g, *var, env));
      if (b != e && has_column(g, b) && has_column(g, e)) write({{b, 1.0}, {e, -1.0}}, 0.0, true);
      store(b, true);
      return b;
    }
  }
  std::string c = comparison_truth_var(g, node, env, ctx);
  store(c, true);
  return c;
}

// Atom: a 0/1 variable against 1 (the column itself) or 0 (its negation).
std::string BoolReification::atom() {
  auto [v_value, polarity] = atomic_bool_var(g, node, env);
  std::string v = str(v_value);
  if (polarity == 1) {
    store(v, true);
    return v;
  }
  return negation_of(v, true);
}

std::string BoolReification::and_or(bool is_and) {
  std::vector<Value> links;
  Value left = node.at("left");
  Value right = node.at("right");
  for (Value* child : {&left, &right}) {
    if (auto p = extract_bool_var_equality(*child)) {
      links.push_back(p->first);
      *child = p->second;
    }
  }
  std::string x = bool_expr_var(g, left, env, ctx);
  std::string y = bool_expr_var(g, right, env, ctx);
  if (x == y) {
    store(x, true);
    tie_links(links, x);
    return x;
  }
  std::string z = new_bool_aux_var(model_input(g), column_model(g));
  link(is_and ? LinkOp::And : LinkOp::Or, z, {x, y});
  store(z, true);
  tie_links(links, z);
  return z;
}

// Implication: or(not left, right).
std::string BoolReification::implication() {
  Value negated = Value::new_map();
  negated.map().set("type", Value::str(std::string(node_kind::kNot)));
  negated.map().set("value", node.at("left"));
  Value rewritten = Value::new_map();
  rewritten.map().set("type", Value::str(std::string(node_kind::kOr)));
  rewritten.map().set("left", negated);
  rewritten.map().set("right", node.at("right"));
  return bool_expr_var(g, rewritten, env, ctx);
}

}  // namespace

std::string bool_expr_var(const FormParts& g, const Value& node, const Value& env_in, BuildContext& ctx) {
  DepthGuard guard(" while reifying a boolean expression");
  const Value env = env_in.is_map() ? env_in : Value::new_map();
  // Structure keys are remembered for the parts of this expression, read
  // under this very environment; a call under another one keeps its own.
  MemoTables::StructKeyMemo local;
  MemoTables::StructKeyMemo* outer = memo_tables(g).struct_keys_;
  if (!outer || outer->env != env.identity()) {
    local.env = env.identity();
    memo_tables(g).struct_keys_ = &local;
  }
  struct Restore {
    MemoTables::StructKeyMemo*& slot;
    MemoTables::StructKeyMemo* saved;
    ~Restore() { slot = saved; }
  } restore{memo_tables(g).struct_keys_, outer};
  return BoolReification(g, node, env, ctx).reify();
}

}  // namespace tarvo::scipy
