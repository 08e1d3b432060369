// Evaluator handlers for operators: dispatch of two-operand nodes, linear
// arithmetic, comparisons, unary minus, parentheses and the boolean
// operators. Non-ground operands give symbolic text in symbolic mode and are
// refused outside it.
#include <cmath>
#include <optional>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "model/nodes.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"

namespace tarvo::scipy {

namespace {

LinearForm truth_form(bool b) { return constant_form(Value::real(b ? 1.0 : 0.0)); }

// Text or a tuple: a constant that stands for something not worked out.
bool symbolic(const Value& c) { return c.is_str() || c.is_tuple(); }

// The coefficients of a form; an aux_var node stands for its column (made in `tmp`).
const CoefMap& coefs_of(const LinearForm& f, CoefMap& tmp) {
  // The result refers into either `tmp` or `f`, so both must outlive its use. Callers pass a fresh
  // map for each form, because the column is added to whatever `tmp` already holds.
  if (f.coef_node.is_map()) {
    const Value& n = f.coef_node.at("name");
    tmp.set(n.is_str() ? n.as_str() : str(n), 1.0);
    return tmp;
  }
  return f.coefs;
}

// A number operand of arithmetic, as Python's float arithmetic takes it.
double number(const Value& v, const char* op, const Value& other) {
  // `other` serves only the error message, which names both operand types as Python does.
  if (v.is_number()) return v.to_double();
  throw TypeError(std::string("unsupported operand type(s) for ") + op + ": '" + v.type_name() + "' and '" +
                  other.type_name() + "'");
}

// The value of a form all of whose columns have equal finite bounds; empty
// when one column may take two values.
std::optional<LinearForm> fixed_value(const EvalParts& g, const LinearForm& f) {
  // A form given as an aux_var node, or one with a constant that is no number, is not worked out
  // here.
  if (!f.coef_node.is_none() || !f.constant.is_number()) return std::nullopt;
  const ColumnModel& columns = g.cols;
  double k = f.constant.to_double();
  for (const auto& [name, coef] : f.coefs.items()) {
    const int64_t* j = find_column(columns, name);
    if (!j || *j < 0 || static_cast<size_t>(*j) >= columns.bounds.size()) return std::nullopt;
    Bound b = columns.bounds[static_cast<size_t>(*j)];
    if (!b.lo.is_number() || !b.hi.is_number()) return std::nullopt;
    double lo = b.lo.to_double(), hi = b.hi.to_double();
    // Equal bounds may both be infinite, which fixes nothing, hence the isfinite test. NaN bounds
    // differ from themselves and are refused by the first test.
    if (lo != hi || !std::isfinite(lo)) return std::nullopt;
    // With s bounded to 10..10, the form 2*s + 3 starts at 3 and gains 2 * 10, so it is replaced
    // by the constant 23.
    k += coef * lo;
  }
  return constant_form(Value::real(k));
}

// `mid` brings the inner parentheses with it: ") + (" between x and y gives "(x) + (y)".
std::string symbolic_text(const Value& a, const char* mid, const Value& b) { return "(" + str(a) + mid + str(b) + ")"; }

void check_operands(const Value& left, const Value& right, const Value& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  require_dict(env, "env");
}

// A comparison or boolean literal: the operands of a boolean "!=".
bool is_bool_expr(const Value& e) {
  if (!e.is_map()) return false;
  std::string_view t = e.node_type();
  if (t == node_kind::kBooleanLiteral) return true;
  if (t != node_kind::kBinop) return false;
  // A two-operand node counts only by its "sem_type" tag; without the tag it is treated as a
  // value, whatever its operator.
  const Value* st = e.get("sem_type");
  return st && st->is_str() && st->as_str() == "boolean";
}

}  // namespace

LinearForm Evaluator::eval_binop(const Value& expr, const Value& env) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  const Value& op = expr.at("op");
  // An operator that is no text leaves `o` empty and `op_text` false, so each branch is skipped
  // and the final error reports it.
  std::string_view o = op.is_str() ? std::string_view(op.as_str()) : std::string_view();
  bool op_text = op.is_str();

  // This case must come before the general comparisons, because binop_cmp has no way to turn two
  // undecided truth values into a column.
  if (op_text && o == "!=" && is_bool_expr(left) && is_bool_expr(right)) {
    // Boolean inequality: the exclusive-or of two truth values.
    LinearForm l = eval(left, env);
    LinearForm r = eval(right, env);
    bool ground = l.ground() && r.ground() && !l.constant.is_str() && !r.constant.is_str();
    // Truthiness is compared, not the numbers, so 2.0 and 1.0 count as the same truth value.
    if (ground) return truth_form(l.constant.truthy() != r.constant.truthy());
    if (!pass_hooks(g_).xor_reifier) throw SemanticError("Non-ground boolean != outside constraint build context");
    // The hook gets the original nodes and environment, not the evaluated forms, and returns the
    // name of the column that stands for the exclusive-or.
    std::string column = pass_hooks(g_).xor_reifier(left, right, env, g_.modes);
    LinearForm f;
    // The result names its column through an aux_var node instead of a coefficient. coefs_of turns
    // that node into the column with coefficient 1 when the form enters arithmetic.
    f.coef_node = Value::new_map();
    f.coef_node.map().set("type", Value::str(std::string(node_kind::kAuxVar)));
    f.coef_node.map().set("name", Value::str(column));
    f.coef_node.map().set("sem_type", Value::str("boolean"));
    f.constant = Value::real(0.0);
    return f;
  }

  if (op_text && o == "==") {
    LinearForm l = eval(left, env);
    LinearForm r = eval(right, env);
    Value a = l.constant, b = r.constant;
    // eval turns integer constants into floats. For a plain name bound in the environment the
    // bound value is put back, so the equality sees the data as it was given.
    auto raw_env_value = [&](const Value& side, Value& constant) {
      if (!side.is_map() || side.node_type() != node_kind::kName) return;
      const Value* ident = side.get("value");
      if (!ident || !ident->is_str()) return;
      if (const Value* bound = env.map().find(*ident)) constant = *bound;
    };
    raw_env_value(left, a);
    raw_env_value(right, b);
    // The text of a truth value over columns is no data: it stands for a
    // relation still to encode.
    bool columns = !l.ground() || !r.ground() || (nodes::truth_valued(left) && a.is_str()) ||
                   (nodes::truth_valued(right) && b.is_str());
    // Text on either side also needs symbolic mode. Within that mode, text that is plain data is
    // still compared below and gives a definite answer, while a relation over columns stays text.
    bool non_ground = columns || a.is_str() || b.is_str();
    if (non_ground && !g_.modes.symbolic_bool)
      throw SemanticError("Non-ground boolean == outside constraint build context");
    // Columns make the equality a relation to encode, not a fact of the constants.
    if (columns) return constant_form(Value::str(symbolic_text(a, ") == (", b)));
    // Large integers may be equal as floats and yet differ, so the exact comparison gets the first
    // say; it gives nothing when the floats are good enough.
    if (a.is_number() && b.is_number())
      if (std::optional<bool> exact = exact_comparison(left, right, a, b, "==", env))
        return constant_form(Value::boolean(*exact));
    bool plain = (a.is_number() || a.is_str()) && (b.is_number() || b.is_str());
    // Numbers, texts and sequences compare by value. Any other pairing, such as a tuple with a
    // number, is equal only if both print the same.
    bool eq = plain || (a.is_sequence() && b.is_sequence()) ? py_equal(a, b) : str(a) == str(b);
    return constant_form(Value::boolean(eq));
  }

  if (op_text) {
    if (o == "+") return binop_add(left, right, env, false);
    if (o == "-") return binop_add(left, right, env, true);
    if (o == "*") return binop_mul(left, right, env);
    if (o == "/") return binop_div(left, right, env);
    if (o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=") return binop_cmp(left, right, op, env);
  }
  // "==" has returned above, so what arrives here is an operator outside the listed ones or one
  // that is no text.
  throw unsupported_operator_error("binop", str_clipped(op));
}

// ---- linear arithmetic -----------------------------------------------------------

LinearForm Evaluator::operand(const Value& node, const Value& env) {
  // Only a truth value used as a number needs the extra work, and only while a hook is there to
  // give it a column.
  if (!pass_hooks(g_).value_reifier || !nodes::truth_valued(node)) return eval(node, env);
  // Evaluated symbolically first: a ground truth value is its 0/1 constant.
  LinearForm f = Evaluator(g_.symbolic()).eval(node, env);
  // A comparison of data counts as exactly 1 or 0, so 3 * (2 < 5) is 3.
  if (f.ground() && f.constant.is_number()) return constant_form(Value::real(f.constant.truthy() ? 1.0 : 0.0));
  LinearForm out;
  // A truth value over columns becomes a single column with coefficient 1, which keeps the
  // surrounding arithmetic linear. The symbolic text worked out above is dropped.
  out.coefs.set(pass_hooks(g_).value_reifier(node, env, g_.modes), 1.0);
  return out;
}

LinearForm Evaluator::binop_add(const Value& left, const Value& right, const Value& env, bool subtract) {
  check_operands(left, right, env);
  LinearForm l = operand(left, env);
  LinearForm r = operand(right, env);
  LinearForm out;
  // Each side gets its own scratch map; with a shared one, two aux_var operands would mix their
  // columns.
  CoefMap lt, rt;
  out.coefs = coefs_of(l, lt);
  // Columns on both sides are merged: (2x + 3) - (x - 1) gives x the coefficient 2 - 1 = 1, and
  // the constant below becomes 3 - (-1) = 4.
  for (const auto& [name, coef] : coefs_of(r, rt).items()) out.coefs.add(name, subtract ? -coef : coef);
  const Value &a = l.constant, &b = r.constant;
  // A constant that is text or a tuple makes the new constant text, but the merged coefficients
  // are kept.
  if (symbolic(a) || symbolic(b)) {
    out.constant = Value::str(symbolic_text(a, subtract ? ") - (" : ") + (", b));
  } else {
    const char* op = subtract ? "-" : "+";
    double x = number(a, op, b), y = number(b, op, a);
    out.constant = Value::real(subtract ? x - y : x + y);
  }
  return out;
}

LinearForm Evaluator::binop_mul(const Value& left, const Value& right, const Value& env) {
  check_operands(left, right, env);
  LinearForm l = operand(left, env);
  LinearForm r = operand(right, env);
  const Value &a = l.constant, &b = r.constant;
  // Unlike addition, a product with a symbolic constant keeps no coefficients: the result is text
  // alone.
  if (symbolic(a) || symbolic(b)) return constant_form(Value::str(symbolic_text(a, ") * (", b)));
  bool lc = !l.ground(), rc = !r.ground();
  // A product of two forms with columns is linear only if one of them is fixed. The right side is
  // tried first, then the left; with s fixed at 10, s * (x + 1) goes on as 10 * (x + 1).
  if (lc && rc) {
    // A factor whose columns the bounds fix (as 's == 10' at the top level
    // fixes s) holds one value at every point of the model: it is that value.
    if (std::optional<LinearForm> f = fixed_value(g_, r)) {
      // `a` and `b` refer to the constants inside `l` and `r`, so after this assignment they read
      // the fixed value. Copies taken earlier would still hold the old constant.
      r = std::move(*f);
      rc = false;
    } else if (std::optional<LinearForm> f = fixed_value(g_, l)) {
      l = std::move(*f);
      lc = false;
    } else {
      throw model_fault(unsupported_type_error("nonlinear term", "variable * variable").what());
    }
  }
  LinearForm out;
  if (lc || rc) {
    const LinearForm& var = lc ? l : r;
    // `k` is the constant of the side without columns. It scales both coefficients and constant:
    // (2x + 3) * 4 gives 8x and 12.
    double k = lc ? number(b, "*", a) : number(a, "*", b);
    CoefMap tmp;
    for (const auto& [name, coef] : coefs_of(var, tmp).items()) out.coefs.set(name, coef * k);
    out.constant = Value::real(lc ? number(a, "*", b) * k : k * number(b, "*", a));
    return out;
  }
  out.constant = Value::real(number(a, "*", b) * number(b, "*", a));
  return out;
}

LinearForm Evaluator::binop_div(const Value& left, const Value& right, const Value& env) {
  check_operands(left, right, env);
  LinearForm l = operand(left, env);
  // The divisor goes through eval and not operand, so a truth value over columns gets no column of
  // its own here and cannot become a divisor.
  LinearForm r = eval(right, env);
  const Value &a = l.constant, &b = r.constant;
  // Symbolic constants are handled before the divisor is checked, so a divisor not yet worked out
  // gives text and not an error about its type.
  if (symbolic(a) || symbolic(b)) return constant_form(Value::str(symbolic_text(a, ") / (", b)));
  if (!r.ground()) throw model_fault(unsupported_type_error("nonlinear term", "division by variable").what());
  if (!b.is_number()) throw unsupported_type_error("division", "non-numeric divisor");
  double d = b.to_double();
  // A divisor closer to zero than 1e-12 counts as zero, so 1e-13 is refused as well.
  if (std::fabs(d) < 1e-12) throw model_fault("Division by zero");
  double inv = 1.0 / d;
  LinearForm out;
  if (!l.ground()) {
    CoefMap tmp;
    for (const auto& [name, coef] : coefs_of(l, tmp).items()) out.coefs.set(name, coef * inv);
  }
  // Coefficients and constant are both multiplied by the inverse: (6x + 4) / 2 has inv = 0.5 and
  // gives 3x + 2. Passing `inv` as the other operand only lets an error name its type.
  out.constant = Value::real(number(a, "*", Value::real(inv)) * inv);
  return out;
}

// ---- comparisons -----------------------------------------------------------------------

// The evaluator reads numbers as floats, which hold integers exactly only up
// to 2^53. Loop values, literals and integer data past that (ranges near the
// ends of the 64-bit range) are compared as the integers they are, from the
// nodes themselves.
std::optional<Value> Evaluator::exact_integer(const Value& node, const Value& env) {
  // An empty result means the node is not known to be an integer, and the caller then falls back
  // to floats. Nothing is rounded or converted on the way.
  if (!node.is_map()) return std::nullopt;
  const std::string_view t = node.node_type();
  if (t == "number") {
    const Value& v = node.at("value");
    if (v.is_integral() && !v.is_bool()) return v;
    return std::nullopt;
  }
  if (t == "name" || t == "name_reference_index") {
    // The two kinds of name node keep their identifier under different keys.
    const Value* ident = node.get(t == "name" ? "value" : "name");
    if (!ident || !ident->is_str()) return std::nullopt;
    // The environment hides model data of the same name: if it binds the name to something other
    // than an integer, the result is empty and the data is not consulted.
    const Value* v = env.is_map() ? env.map().find(*ident) : nullptr;
    if (!v && model_data(g_).is_map()) v = model_data(g_).map().find(*ident);
    if (v && v->is_integral() && !v->is_bool()) return *v;
    return std::nullopt;
  }
  if (t == "parenthesized_expression") return exact_integer(node.at("expression"), env);
  if (t == "uminus") {
    std::optional<Value> v = exact_integer(node.at("value"), env);
    if (!v) return std::nullopt;
    return python_negate(*v);
  }
  if (t == "binop") {
    const Value* op = node.get("op");
    // Only addition, subtraction and multiplication keep integers whole; division does not, so it
    // ends the exact reading.
    if (!op || !op->is_str() || op->as_str().size() != 1 ||
        std::string_view("+-*").find(op->as_str()[0]) == std::string_view::npos)
      return std::nullopt;
    std::optional<Value> l = exact_integer(node.at("left"), env);
    if (!l) return std::nullopt;
    std::optional<Value> r = exact_integer(node.at("right"), env);
    if (!r) return std::nullopt;
    return python_arith(*l, *r, op->as_str()[0]);
  }
  return std::nullopt;
}

std::optional<bool> Evaluator::exact_comparison(const Value& left, const Value& right, const Value& a, const Value& b,
                                                std::string_view o, const Value& env) {
  // Below 2^53 the floats are the integers themselves.
  constexpr double kExact = 9007199254740992.0;
  // Both constants must be numbers; the callers check that before they call.
  const double x = a.to_double(), y = b.to_double();
  // One operand at 2^53 or beyond is enough to need the exact path. The limit itself is included
  // because 2^53 + 1 rounds down to 2^53 as a float and would otherwise slip through. NaN stays
  // with the float comparison.
  if (!(std::fabs(x) >= kExact || std::fabs(y) >= kExact) || std::isnan(x) || std::isnan(y)) return std::nullopt;
  std::optional<Value> l = exact_integer(left, env);
  if (!l) return std::nullopt;
  std::optional<Value> r = exact_integer(right, env);
  if (!r) return std::nullopt;
  if (o == "==") return py_equal(*l, *r);
  if (o == "!=") return !py_equal(*l, *r);
  const bool less = o[0] == '<';
  // The first character gives the direction and a second one adds equality. For "<=" with 2^53 + 1
  // and 2^53, neither the order nor the equality holds, so the answer is false, where floats would
  // say true.
  return python_compare(*l, *r, less) || (o.size() == 2 && py_equal(*l, *r));
}

LinearForm Evaluator::binop_cmp(const Value& left, const Value& right, const Value& op, const Value& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  require_text(op, "op");
  require_dict(env, "env");
  LinearForm l = eval(left, env);
  LinearForm r = eval(right, env);
  const Value &a = l.constant, &b = r.constant;
  const std::string& o = op.as_str();
  // Text from a truth-valued node describes a relation still open. Comparing it letter by letter
  // as data would give a false certainty, so it is kept from the text branch below.
  const bool symbolic_truth = (nodes::truth_valued(left) && a.is_str()) || (nodes::truth_valued(right) && b.is_str());
  if (a.is_str() && b.is_str() && !symbolic_truth) {
    if (o == "!=") return truth_form(a.as_str() != b.as_str());
    if (o == "==") return truth_form(a.as_str() == b.as_str());
    // Strings order lexicographically by code point: bytewise over UTF-8.
    const int c = a.as_str().compare(b.as_str());
    if (o == "<") return truth_form(c < 0);
    if (o == ">") return truth_form(c > 0);
    if (o == "<=") return truth_form(c <= 0);
    if (o == ">=") return truth_form(c >= 0);
  }
  // Elements of a set of tuples compare field by field, as `==` compares them.
  if (a.is_tuple() && b.is_tuple() && l.ground() && r.ground()) {
    // Only equality is settled for tuples. An ordering such as "<" goes on to the next check,
    // where a tuple counts as symbolic and gives text or an error.
    if (o == "!=") return truth_form(!py_equal(a, b));
    if (o == "==") return truth_form(py_equal(a, b));
  }
  auto symbolic_result = [&]() { return constant_form(Value::str("(" + str(a) + ") " + o + " (" + str(b) + ")")); };
  // This must come before the numeric branches, which look at the constants alone and would ignore
  // any columns.
  if (!l.ground() || !r.ground() || symbolic(a) || symbolic(b)) {
    if (g_.modes.symbolic_bool) return symbolic_result();
    throw SemanticError("Non-ground boolean comparison outside constraint build context");
  }
  if (o == "!=") {
    if (a.is_number() && b.is_number()) {
      if (std::optional<bool> exact = exact_comparison(left, right, a, b, o, env)) return truth_form(*exact);
      return truth_form(!py_equal(a, b));
    }
    return truth_form(a.truthy() != b.truthy());
  }
  if (o == "<" || o == ">" || o == "<=" || o == ">=") {
    // A map constant, which eval lets through in field-access mode, is not symbolic and so is
    // caught here.
    if (!a.is_number() || !b.is_number()) {
      if (g_.modes.symbolic_bool) return symbolic_result();
      throw SemanticError("Non-numeric comparison outside constraint build context");
    }
    // As with "!=", integers past 2^53 are compared exactly first, and floats decide the rest.
    if (std::optional<bool> exact = exact_comparison(left, right, a, b, o, env)) return truth_form(*exact);
    double x = a.to_double(), y = b.to_double();
    bool holds = o == "<" ? x < y : o == ">" ? x > y : o == "<=" ? x <= y : x >= y;
    return truth_form(holds);
  }
  throw unsupported_operator_error("binop", o);
}

// ---- unary minus, parentheses, boolean operators ---------------------------------------

LinearForm Evaluator::eval_uminus(const Value& expr, const Value& env) {
  // Going through operand makes a negated truth value count as a number: -(2 < 5) is -1.
  LinearForm inner = operand(expr.at("value"), env);
  LinearForm out;
  CoefMap tmp;
  for (const auto& [name, coef] : coefs_of(inner, tmp).items()) out.coefs.set(name, -coef);
  const Value& c = inner.constant;
  // Only the constant becomes text; the negated columns stay in the form.
  if (symbolic(c)) out.constant = Value::str("-(" + str(c) + ")");
  else if (c.is_number()) out.constant = Value::real(-c.to_double());
  else throw TypeError("bad operand type for unary -: '" + c.type_name() + "'");
  return out;
}

LinearForm Evaluator::eval_parenthesized(const Value& expr, const Value& env) {
  return eval(expr.at("expression"), env);
}

LinearForm Evaluator::eval_not(const Value& expr, const Value& env) {
  // The operand is evaluated as a truth value with eval, since a column standing for it is not
  // wanted here.
  LinearForm inner = eval(expr.at("value"), env);
  const Value& c = inner.constant;
  if (!inner.ground() || c.is_str()) {
    // The text carries the constant only, and the coefficients of the operand are not passed on.
    if (g_.modes.symbolic_bool) return constant_form(Value::str("!(" + str(c) + ")"));
    throw SemanticError("Non-ground boolean NOT outside constraint build context");
  }
  return truth_form(!c.truthy());
}

LinearForm Evaluator::eval_and_or(const Value& expr, const Value& env, bool is_and) {
  // The left side goes first because it can decide alone: 0 on the left of && gives 0, and 1 on
  // the left of || gives 1. In the other cases the right side is needed too.
  LinearForm l = eval(expr.at("left"), env);
  // A left side of data settles the truth without the right, as && and ||
  // read: the right may look up an entry the left rules out (a filter
  // t.from == f && W[<f, t.to>] >= 1 over arcs that start elsewhere).
  if (l.ground() && !l.constant.is_str() && l.constant.truthy() != is_and) return truth_form(!is_and);
  LinearForm r = eval(expr.at("right"), env);
  const Value &a = l.constant, &b = r.constant;
  // One undecided side is enough to make the whole symbolic, even if the right side alone would
  // settle it, as in an open left side && 0.
  if (!l.ground() || !r.ground() || a.is_str() || b.is_str()) {
    if (g_.modes.symbolic_bool) return constant_form(Value::str(symbolic_text(a, is_and ? ") && (" : ") || (", b)));
    throw SemanticError(is_and ? "Non-ground boolean AND outside constraint build context"
                               : "Non-ground boolean OR outside constraint build context");
  }
  return truth_form(is_and ? (a.truthy() && b.truthy()) : (a.truthy() || b.truthy()));
}

}  // namespace tarvo::scipy
