// Expression evaluator core: entry checks, implication rewrite, dispatch by
// node kind and the normalisation of handler results.
#include "sparse_emit/evaluator.hpp"

#include <array>

#include "common/pyrepr.hpp"
#include "sparse_emit/generator.hpp"

namespace tarvo {

namespace {

// Keep in step with dispatch: a kind listed here without a branch there ends in dispatch's
// exception, and a branch for an unlisted kind is never reached from eval.
constexpr std::array<std::string_view, 1> kHandled = {"number"};

// Turns true into 1.0 and 3 into 3.0; floats, strings and tuples stay as they are.
void normalise_constant(LinearForm& f) {
  const Value& k = f.constant;
  if (k.is_bool() || k.is_int() || k.kind() == Kind::BigInt) f.constant = Value::real(k.to_double());
}

}  // namespace

bool Evaluator::has_handler(std::string_view kind) {
  for (auto k : kHandled)
    if (k == kind) return true;
  return false;
}

// Builds "(not left) or right" from "left implies right" in new maps, leaving the given node
// unchanged. The "not" node holds its operand under "value".
Value Evaluator::rewrite_implies(const Value& expr) {
  Value left = expr.at("left");
  Value right = expr.at("right");
  Value neg = Value::new_map();
  neg.map().set("type", Value::str("not"));
  neg.map().set("value", left);
  Value out = Value::new_map();
  out.map().set("type", Value::str("or"));
  out.map().set("left", neg);
  out.map().set("right", right);
  return out;
}

LinearForm Evaluator::eval(const Value& expr, const Value& env_in) {
  // The guard avoids building the text of whole expression trees when debugging is off.
  if (g_.log.debug_on()) {
    const Value* t = expr.get("type");
    g_.log.debug("[EVAL_ENTRY] type=" + (t ? str(*t) : std::string("None")) + ", expr=" + repr(expr) +
                 ", env=" + repr(env_in));
  }
  Value env = env_in.is_none() ? Value::new_map() : env_in;
  const Value* t = expr.get("type");
  if (!t || !t->is_str()) throw Generator::unsupported_type_error("expr", "missing or non-string 'type'");
  std::string_view kind = t->as_str();
  // Recurses once at most for this node, since the rewritten one has type "or".
  if (kind == "implies") return eval(rewrite_implies(expr), env);
  // A constraint yields a default form; its contents are not evaluated.
  if (kind == "constraint") return LinearForm{};
  // Fallback results skip the normalisation below: a number_literal_index of 3 stays an integer,
  // while a number of 3 becomes 3.0.
  if (!has_handler(kind)) return literal_fallback(kind, expr);
  LinearForm f = dispatch(kind, expr, env);
  normalise_constant(f);
  // Integers and booleans are floats by now, so what fails here is a constant such as None, a list
  // or a map. The same detail is logged and thrown.
  if (f.constant.is_map() || !(f.constant.is_float() || f.constant.is_str() || f.constant.is_tuple())) {
    std::string shown = repr(linear_form_value(f));
    std::string msg = "ExpressionEvaluator.eval: handler for type '" + std::string(kind) + "' returned non-tuple result: " + shown;
    g_.log.error("[EVAL] Handler for type '" + std::string(kind) + "' returned non-tuple result: " + shown);
    throw SemanticError(msg);
  }
  return f;
}

LinearForm Evaluator::dispatch(std::string_view kind, const Value& expr, const Value&) {
  if (kind == "number") return eval_number(expr);
  throw NotImplementedErr("Expression type '" + std::string(kind) + "' is not supported by the SciPy code generator.");
}

LinearForm Evaluator::literal_fallback(std::string_view kind, const Value& expr) {
  if (kind == "number_literal_index" || kind == "string_literal") {
    LinearForm f;
    f.constant = expr.at("value");
    return f;
  }
  throw NotImplementedErr("Expression type '" + std::string(kind) + "' is not supported by the SciPy code generator.");
}

LinearForm Evaluator::eval_number(const Value& expr) {
  LinearForm f;
  f.constant = expr.at("value");
  return f;
}

Value Evaluator::eval_index_expr(const Value& dim, const Value&) {
  throw NotImplementedErr("Expression type '" + std::string(dim.node_type()) +
                          "' is not supported by the SciPy code generator.");
}

}  // namespace tarvo
