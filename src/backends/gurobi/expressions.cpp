// Expressions as gurobipy source text: the dispatch by node kind and the
// emitters of literals, names, operators, field reads and indexed names.
#include <cmath>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"

namespace tarvo::gurobi {

using name_refs::refers_to;
using name_refs::RefersTo;

namespace {

bool is_arith_op(const std::string& op) { return op == "+" || op == "-" || op == "*" || op == "/"; }

// The operator of a binop, refused unless the emitters know it: it is
// written into the script as it stands.
const std::string& known_op(const Value& node) {
  const Value& op = node.at("op");
  if (op.is_str()) {
    const std::string& o = op.as_str();
    if (is_arith_op(o) || o == "<=" || o == ">=" || o == "==" || o == "!=" || o == "<" || o == ">") return o;
  }
  // (in the SciPy back end's words)
  throw unsupported_operator_error("binop", op.is_str() ? clipped(op.as_str(), 60) : repr_clipped(op, 60));
}

bool is_comparison_node(Value node) {
  node = nodes::unwrap_parens(node);
  if (!node.is_map()) return false;
  std::string_view k = node.node_type();
  if (k != node_kind::kBinop && k != node_kind::kConstraint) return false;
  const Value* op = node.get("op");
  if (!op || !op->is_str()) return false;
  const std::string& o = op->as_str();
  return o == ">=" || o == "<=" || o == "==" || o == ">" || o == "<";
}

// A factor written as a number (with signs and parentheses around it).
std::optional<double> constant_factor(const Value& node) {
  Value n = nodes::unwrap_parens(node);
  if (n.node_type() == node_kind::kNumber) {
    const Value* v = n.get("value");
    if (v && v->is_number() && !std::isnan(v->to_double())) return v->to_double();
    return std::nullopt;
  }
  if (n.node_type() == node_kind::kUminus)
    if (std::optional<double> c = constant_factor(n.at("value"))) return -*c;
  return std::nullopt;
}

}  // namespace

// A number as the script reads it: Python's str() of the value, infinite
// and not-a-number values as the expressions that make them; text only
// when it spells a number.
std::string number_text(const Value& v) {
  if (v.is_float() && !std::isfinite(v.as_float())) {
    if (std::isnan(v.as_float())) return "float('nan')";
    return v.as_float() > 0 ? "float('inf')" : "float('-inf')";
  }
  if (v.is_number()) return str(v);
  if (v.is_str()) {
    double d;
    Value i;
    if (text_to_int(v.as_str(), i) || (text_to_float(v.as_str(), d) && std::isfinite(d))) {
      // Written as Python reads the text, so nothing but the number gets in.
      return i.is_none() ? float_repr(d) : str(i);
    }
  }
  throw SemanticError("A number in the model must be a number, not " + v.type_name() + " " + repr_clipped(v, 60) + ".",
                      std::nullopt);
}

std::string traverse_expression(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  DepthGuard guard(" while printing an expression for the gurobipy script");
  const Value& type = node.at("type");
  std::string_view k = type.is_str() ? std::string_view(type.as_str()) : std::string_view();
  // Only sums, signs and parentheses keep the way a truth value inside is
  // used; anything else (an index, a function, a conditional) uses it both ways.
  const bool keeps_need = k == node_kind::kBinop || k == node_kind::kUminus || k == node_kind::kParens ||
                          k == node_kind::kSum || k == node_kind::kNot || k == node_kind::kAnd || k == node_kind::kOr ||
                          k == node_kind::kImplies;
  const EmitParts inner = g.with_need(keeps_need ? g.modes.truth_need : kNeedBoth);
  if (k == node_kind::kNumber) return expr_number(inner, node, iters, symbolic);
  if (k == node_kind::kName) return expr_name(inner, node, iters, symbolic);
  if (k == node_kind::kBinop) return expr_binop(inner, node, iters, symbolic);
  if (k == node_kind::kIndexedName) return expr_indexed_name(inner, node, iters, symbolic);
  if (k == node_kind::kUminus) return expr_uminus(inner, node, iters, symbolic);
  if (k == node_kind::kParens) return expr_parenthesized_expression(inner, node, iters, symbolic);
  if (k == node_kind::kStringLiteral) return expr_string_literal(inner, node, iters, symbolic);
  if (k == node_kind::kBooleanLiteral) return expr_boolean_literal(inner, node, iters, symbolic);
  if (k == node_kind::kSum) return expr_sum(inner, node, iters, symbolic);
  if (k == node_kind::kFieldAccess) return expr_field_access(inner, node, iters, symbolic);
  if (k == node_kind::kMinl || k == node_kind::kMaxl)
    return expr_minmax(inner, node, iters, symbolic, k == node_kind::kMinl);
  if (k == "funcall") return expr_funcall(inner, node, iters, symbolic);
  if (k == node_kind::kNot) return expr_not(inner, node, iters, symbolic);
  if (k == node_kind::kAnd || k == node_kind::kOr)
    return expr_and_or(inner, node, iters, symbolic, k == node_kind::kAnd);
  if (k == node_kind::kImplies) return expr_implies(inner, node, iters, symbolic);
  if (k == node_kind::kConditional) return expr_conditional(inner, node, iters, symbolic);
  // A tuple stands as a value where it is compared (n != s, s a tuple of the
  // data): the script holds a set's tuples as Python tuples.
  if (k == node_kind::kTupleLiteral) {
    const Value* elements = node.get("elements");
    return tuple_text(inner, elements ? iterate_items(*elements) : std::vector<Value>(), iters, symbolic);
  }
  throw SemanticError(written::not_taken(node, "an expression"));
}

std::string expr_number(const EmitParts&, const Value& node, const Value&, bool) {
  return number_text(node.at("value"));
}

std::string expr_string_literal(const EmitParts&, const Value& node, const Value&, bool) {
  const Value* v = node.get("value");
  return v ? script_repr(*v) : std::string("None");
}

std::string expr_boolean_literal(const EmitParts&, const Value& node, const Value&, bool) {
  return node.at("value").truthy() ? "1" : "0";
}

std::string expr_parenthesized_expression(const EmitParts& g, const Value& node, const Value& iters, bool) {
  return "(" + traverse_expression(g, node.at("expression"), iters) + ")";
}

std::string expr_uminus(const EmitParts& g, const Value& node, const Value& iters, bool) {
  const EmitParts flipped = g.with_need(flip_need(g.modes.truth_need));
  if (is_comparison_node(node.at("value")))
    return "-(" + reify_scoped_comparison(flipped, node.at("value"), iters, flipped.modes.truth_need) + ")";
  return "-(" + traverse_expression(flipped, node.at("value"), iters) + ")";
}

std::string expr_minmax(const EmitParts& g, const Value& node, const Value& iters, bool symbolic, bool minimum) {
  std::string out = minimum ? "min(" : "max(";
  bool first = true;
  if (const Value* args = node.get("args"))
    for (const Value& a : iterate_items(*args)) {
      refuse_decision_operand(inputs(g), a, minimum ? "argument of min" : "argument of max");
      if (!first) out += ", ";
      out += traverse_expression(g, a, iters, symbolic);
      first = false;
    }
  return out + ")";
}

std::string expr_funcall(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  const Value* name = node.get("name");
  const Value* args = node.get("args");
  std::vector<Value> as = args ? iterate_items(*args) : std::vector<Value>();
  if (name && name->is_str() && name->as_str() == "sqrt" && as.size() == 1) {
    refuse_decision_operand(inputs(g), as[0], "argument of sqrt");
    return "math.sqrt(" + traverse_expression(g, as[0], iters, symbolic) + ")";
  }
  throw SemanticError(written::not_taken(node, "an expression"));
}

std::string expr_name(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  const Value& id = node.at("value");
  // What the node says the name is: a loop variable, a variable's column,
  // else a name of the data; one the tree leaves unresolved may be any.
  const RefersTo ref = refers_to(node);
  const bool unresolved = ref == RefersTo::Unknown;
  if ((unresolved || ref == RefersTo::Index) && iters.map().contains(script_key(id)))
    return bare_name(id, "Loop variable", nullptr);
  if (unresolved || ref == RefersTo::Variable)
    if (const Value* v = columns(g).gurobi_var_map.map().find(id)) return str(*v);
  if (symbolic || inputs(g).data_dict.map().contains(id) ||
      find_declaration(inputs(g), id, {node_kind::kParameterInline}))
    return bare_name(id, "Name", nullptr);
  if (find_declaration(inputs(g), id,
                       {node_kind::kParameterExternal, node_kind::kParameterExternalIndexed,
                        node_kind::kParameterExternalExplicit, node_kind::kParameterExternalExplicitIndexed}))
    throw SemanticError("Parameter '" + str_clipped(id, 60) +
                        "' is declared as external in the model but no value was provided in the data file.");
  throw SemanticError("Unknown name '" + str_clipped(id, 60) +
                      "' in a linear expression: no decision variable, parameter, set, range or iterator has that "
                      "name");
}

namespace {

// Whether the left operand of `node` is itself a + or - of two operands
// (printed as "(l op r)" by expr_binop).
bool left_sum_operand(const Value& node) {
  const Value* left = node.get("left");
  if (!left || !left->is_map() || left->node_type() != node_kind::kBinop) return false;
  const Value* op = left->get("op");
  return op && op->is_str() && (op->as_str() == "+" || op->as_str() == "-");
}

}  // namespace

std::string expr_binop(const EmitParts& g, const Value& node, const Value& iters, bool symbolic) {
  const std::string& op = known_op(node);
  // The way each operand's truth values are used: kept by + and by a
  // positive constant factor, turned by - and a negative one, both ways
  // under any other factor.
  auto need_of = [&](const char* side) {
    const bool left_side = std::string_view(side) == "left";
    if (op == "+" || (op == "-" && left_side)) return g.modes.truth_need;
    if (op == "-") return flip_need(g.modes.truth_need);
    const char* other = left_side ? "right" : "left";
    if ((op == "*" || (op == "/" && left_side)))
      if (std::optional<double> c = constant_factor(node.at(other)))
        return *c > 0 ? g.modes.truth_need : *c < 0 ? flip_need(g.modes.truth_need) : kNeedBoth;
    return static_cast<int>(kNeedBoth);
  };
  auto operand = [&](const char* side) {
    const EmitParts operand_parts = g.with_need(need_of(side));
    if (!symbolic && is_arith_op(op) && is_comparison_node(node.at(side)))
      return reify_scoped_comparison(operand_parts, node.at(side), iters, operand_parts.modes.truth_need);
    return traverse_expression(operand_parts, node.at(side), iters, symbolic);
  };
  // A comparison over decision variables is a value only through its 0/1
  // auxiliary; gurobipy cannot evaluate it in place.
  if (!symbolic && !is_arith_op(op) && expr_depends_on_decision_var(inputs(g), node))
    return reify_scoped_comparison(g, node, iters, g.modes.truth_need);
  std::string left = operand("left");
  std::string right = operand("right");
  if (!symbolic && (op == "*" || op == "/")) {
    // gurobipy would take a product of variables as a quadratic term, which
    // neither the SciPy back end nor the check of the answer reads: a factor
    // the bounds fix is written as its value, as the SciPy back end takes
    // it, and any other such product is refused in its words.
    auto over_columns = [&](const char* side, const std::string& text) {
      double d;
      return !text_to_float(text, d) && expr_depends_on_decision_var(inputs(g), node.at(side));
    };
    if (op == "/" && over_columns("right", right)) refuse_nonlinear_term(g, "division by variable");
    if (op == "*" && over_columns("left", left) && over_columns("right", right)) {
      if (std::optional<double> k = fixed_factor(g, node.at("right"), iters)) right = "(" + float_repr(*k) + ")";
      else if (std::optional<double> k = fixed_factor(g, node.at("left"), iters)) left = "(" + float_repr(*k) + ")";
      else if (std::optional<std::string> t = fixed_cells_text(g, node.at("right"), right)) right = *t;
      else if (std::optional<std::string> t = fixed_cells_text(g, node.at("left"), left)) left = *t;
      else refuse_nonlinear_term(g, "variable * variable");
    }
  }
  // A sum written out term by term is a chain of + and - that leans left:
  // Python reads `a + b - c` as `(a + b) - c` already, so the chain keeps one
  // pair of parentheses, not one per term (Python refuses some 200 nested).
  const bool chained = (op == "+" || op == "-") && left_sum_operand(node);
  // (built in place)
  std::string out;
  out.reserve(left.size() + op.size() + right.size() + 4);
  out += '(';
  if (chained && left.size() >= 2 && left.front() == '(' && left.back() == ')') out.append(left, 1, left.size() - 2);
  else out += left;
  out += ' ';
  out += op;
  out += ' ';
  out += right;
  out += ')';
  return out;
}

Value loop_tuple_type(const Inputs& in, const LoopScope& loops, const Value& var) {
  // The set the loop variable runs over, as the loop trackers hold it.
  const Value key = script_key(var);
  const Value* range = loops.active_iterator_ranges ? loops.active_iterator_ranges->map().find(key) : nullptr;
  if (!range) range = loops.written_loop_vars.map().find(key);
  Value common;
  bool agree = true;
  for (const Value& d : iterate_items(in.ast.get_or("declarations", Value::list()))) {
    std::string_view k = d.node_type();
    if (k != node_kind::kSetOfTuples && k != node_kind::kSetOfTuplesExternal) continue;
    const Value* n = d.get("name");
    if (!n || !n->truthy()) continue;
    Value t = d.get_or("tuple_type", Value());
    if (range && n->is_str() && py_equal(*range, script_key(*n))) return t;
    if (common.is_none()) common = t;
    else agree = agree && py_equal(common, t);
  }
  // Unknown set: only a type every set of tuples shares is certain.
  return agree ? common : Value();
}

std::string expr_field_access(const EmitParts& g, const Value& node, const Value& iters, bool) {
  const Value& base = node.at("base");
  std::string b = traverse_expression(g, base, iters);
  const Value& field = node.at("field");
  Value tuple_type;
  if (base.is_map()) {
    const Value* sem = base.get("sem_type");
    if (sem && sem->truthy() && columns(g).tuple_types && columns(g).tuple_types->map().contains(*sem)) {
      tuple_type = *sem;
    } else if (base.node_type() == node_kind::kName) {
      const Value* v = base.get("value");
      bool loop_var = false;
      if (v)
        iters.map().for_each(
            [&](const Value&, const Value& text) { loop_var = loop_var || py_equal(text, script_key(*v)); });
      if (loop_var) tuple_type = loop_tuple_type(inputs(g), loop_scope(g), *v);
    }
  }
  const std::string keyed = "[" + script_repr(field) + "]";
  if (tuple_type.truthy() && columns(g).tuple_types)
    if (const Value* fields = columns(g).tuple_types->map().find(tuple_type)) {
      size_t pos = 0;
      for (const Value& f : iterate_items(*fields)) {
        if (py_equal(f.at("name"), field))
          return "(" + b + keyed + " if isinstance(" + b + ", dict) else " + b + "[" + std::to_string(pos) + "])";
        ++pos;
      }
    }
  return b + keyed;
}

}  // namespace tarvo::gurobi
