// Expression evaluator core: entry checks, implication rewrite, dispatch by
// node kind and the normalisation of handler results; and which errors the
// forgiving parts of the evaluation absorb.
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/eval/evaluator.hpp"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "common/pyrepr.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/written_text.hpp"

namespace tarvo::scipy {

// ---- error kinds ------------------------------------------------------------------

bool is_soft_semantic_error(std::exception_ptr e) {
  // Rethrowing is how the type behind an exception_ptr is found. HardSemanticError derives from
  // SemanticError, so its handler must stand first or hard errors would be absorbed as soft ones.
  try {
    std::rethrow_exception(e);
  } catch (const HardSemanticError&) {
    return false;
  } catch (const SemanticError&) {
    return true;
  } catch (const std::exception& err) {
    // Other standard exceptions may carry a Python error, so the host decides whether it is the
    // Python SemanticError.
    return host().is_semantic_error(err);
  } catch (...) {
    return false;
  }
}

bool is_ordinary_error(std::exception_ptr e, bool hard_too) {
  try {
    std::rethrow_exception(e);
  } catch (const HardSemanticError&) {
    return hard_too;
  } catch (const std::exception& err) {
    const HostError h = host_error(err);
    // An exception for which the host reports nothing raised counts as ordinary; otherwise the
    // host's `ordinary` flag decides. That keeps interruptions and exit requests from being
    // absorbed.
    return !h.raised || h.ordinary;
  } catch (...) {
    return false;
  }
}

// ---- the evaluator core --------------------------------------------------------

namespace {

// A new enumerator needs both a row in handler_of and a case in run_handler. Implications and
// constraints have none, because eval deals with them before it looks for a handler.
enum class Handler {
  Number,
  Boolean,
  Tuple,
  Minl,
  Maxl,
  Conditional,
  FieldAccess,
  Name,
  IndexedName,
  IndexExpr,
  NameRefIndex,
  Binop,
  Uminus,
  Parens,
  Not,
  And,
  Or,
  Sum
};

// The handler of a node kind; the common kinds come first, and a length
// check settles most comparisons without reading the text.
std::optional<Handler> handler_of(std::string_view kind) {
  static constexpr std::pair<std::string_view, Handler> table[] = {
      {node_kind::kIndexedName, Handler::IndexedName},
      {node_kind::kBinop, Handler::Binop},
      {node_kind::kNumber, Handler::Number},
      {node_kind::kName, Handler::Name},
      {node_kind::kParens, Handler::Parens},
      {node_kind::kSum, Handler::Sum},
      {node_kind::kUminus, Handler::Uminus},
      {node_kind::kNameReferenceIndex, Handler::NameRefIndex},
      {node_kind::kFieldAccess, Handler::FieldAccess},
      {node_kind::kBooleanLiteral, Handler::Boolean},
      {node_kind::kTupleLiteral, Handler::Tuple},
      {node_kind::kMinl, Handler::Minl},
      {node_kind::kMaxl, Handler::Maxl},
      {node_kind::kConditional, Handler::Conditional},
      {node_kind::kIndexExpr, Handler::IndexExpr},
      {node_kind::kNot, Handler::Not},
      {node_kind::kAnd, Handler::And},
      {node_kind::kOr, Handler::Or},
  };
  for (const auto& [name, handler] : table)
    if (name.size() == kind.size() && name == kind) return handler;
  return std::nullopt;
}

}  // namespace

// This is narrower than what eval accepts: implications, constraints and the kinds of
// literal_fallback give false here.
bool Evaluator::has_handler(std::string_view kind) { return handler_of(kind).has_value(); }

// An implication a => b is rewritten as !a || b. If a is false on data, the negation is 1 and
// eval_and_or returns without evaluating b, so b may then refer to entries that do not exist.
Value Evaluator::rewrite_implies(const Value& expr) {
  Value left = expr.at("left");
  Value right = expr.at("right");
  Value neg = Value::new_map();
  neg.map().set("type", Value::str(std::string(node_kind::kNot)));
  neg.map().set("value", left);
  Value out = Value::new_map();
  out.map().set("type", Value::str(std::string(node_kind::kOr)));
  out.map().set("left", neg);
  out.map().set("right", right);
  return out;
}

// This runs the handler directly, without eval's checks, depth guard or normalisation, so integer
// constants may come back as integers. The environment must already be a map where the handler
// needs one.
LinearForm Evaluator::handle(std::string_view kind, const Value& expr, const Value& env) {
  std::optional<Handler> h = handler_of(kind);
  if (!h) throw HardSemanticError(written::not_taken(expr, "an expression"));
  // The handler travels as an int because its enum is local to this source file.
  return run_handler(static_cast<int>(*h), kind, expr, env);
}

LinearForm Evaluator::run_handler(int handler, std::string_view, const Value& expr, const Value& env) {
  switch (static_cast<Handler>(handler)) {
    case Handler::Number: return eval_number(expr);
    case Handler::Boolean: return eval_boolean_literal(expr);
    case Handler::Tuple: return eval_tuple_literal(expr, env);
    case Handler::Minl: return eval_minmax(expr, env, true);
    case Handler::Maxl: return eval_minmax(expr, env, false);
    case Handler::Conditional: return eval_conditional(expr, env);
    case Handler::FieldAccess: return eval_field_access(expr, env);
    case Handler::Name: return eval_name(expr, env);
    case Handler::IndexedName: return eval_indexed_name(expr, env);
    case Handler::IndexExpr: {
      LinearForm f;
      // An index expression gives a bare value, so it is wrapped as a form with a constant and no
      // columns set.
      f.constant = eval_index_expr(expr, env);
      return f;
    }
    case Handler::NameRefIndex: return eval_name_reference_index(expr, env);
    case Handler::Binop: return eval_binop(expr, env);
    case Handler::Uminus: return eval_uminus(expr, env);
    case Handler::Parens: return eval_parenthesized(expr, env);
    case Handler::Not: return eval_not(expr, env);
    case Handler::And: return eval_and_or(expr, env, true);
    case Handler::Or: return eval_and_or(expr, env, false);
    case Handler::Sum: return eval_sum(expr, env);
  }
  // Every enumerator returns above; this covers an int that matches none of them.
  throw HardSemanticError(written::not_taken(expr, "an expression"));
}

LinearForm Evaluator::eval(const Value& expr, const Value& env_in) {
  require_dict(expr, "expr");
  require_dict_or_none(env_in, "env");
  // The texts of the node and environment can be large, so they are built only when debug logging
  // is on.
  if (module_log(g_).debug_on()) {
    const Value* t = expr.get("type");
    module_log(g_).debug("[EVAL_ENTRY] type=" + (t ? str(*t) : std::string("None")) + ", expr=" + str(expr) +
                         ", env=" + str(env_in));
  }
  // Handlers call eval again for their operands, so deep nesting is bounded here and not by the
  // native stack.
  RecursionGuard guard(" while evaluating an expression");
  // Declared outside the branch because `env` may refer to it for the rest of the call.
  Value fresh;
  if (env_in.is_none()) fresh = Value::new_map();
  const Value& env = env_in.is_none() ? fresh : env_in;

  const Value* t = expr.get("type");
  if (!t || !t->is_str()) throw unsupported_type_error("expr", "missing or non-string 'type'");
  std::string_view kind = t->as_str();
  // The rewritten node goes through eval again, so its result is checked and normalised there.
  if (kind == node_kind::kImplies) return eval(rewrite_implies(expr), env);
  // A constraint node has no value of its own and gives an empty form.
  if (kind == node_kind::kConstraint) return LinearForm{};
  std::optional<Handler> h = handler_of(kind);
  // Literal kinds return from here and skip the normalisation below, so an integer literal index
  // keeps its integer type.
  if (!h) return literal_fallback(kind, expr);

  LinearForm f = run_handler(static_cast<int>(*h), kind, expr, env);
  if (module_log(g_).debug_on()) {
    std::string shown = str(linear_form_value(f));
    module_log(g_).debug("[EVAL] Handler for type '" + std::string(kind) + "' returned: " + shown +
                         " (type: <class 'tuple'>)");
    std::string coef_text = str(linear_form_value(f).items()[0]);
    module_log(g_).debug("[EVAL] Handler for type '" + std::string(kind) + "' returned tuple: coef=" + coef_text +
                         ", val=" + str(f.constant) + " (type(val): " + type_text(f.constant) + ")");
  }
  const Value& k = f.constant;
  if (k.is_float() || k.is_str() || k.is_tuple()) return f;
  if (k.is_integral()) {
    // Integers become floats, so arithmetic meets one number type. Past 2^53 this loses digits,
    // which is why exact_integer reads large integers from the nodes.
    f.constant = Value::real(k.to_double());
    return f;
  }
  if (k.is_map()) {
    // A map constant is a whole record, of use only to a caller that goes on to pick a field from
    // it; elsewhere it is an error.
    if (g_.modes.field_access) return f;
    std::string msg = "handler for type '" + std::string(kind) +
                      "' returned tuple with dict value: " + repr(linear_form_value(f)) +
                      ", which is not allowed by type signature.";
    module_log(g_).error("[EVAL] Handler for type '" + std::string(kind) + "' returned tuple with dict value: " +
                         repr(linear_form_value(f)) + ", which is not allowed by type signature.");
    throw SemanticError("ExpressionEvaluator.eval: " + msg);
  }
  // What is left is a constant of some other kind, such as None, and is reported as a failure of
  // the handler.
  std::string shown = repr(linear_form_value(f));
  module_log(g_).error("[EVAL] Handler for type '" + std::string(kind) + "' returned non-tuple result: " + shown);
  throw SemanticError("ExpressionEvaluator.eval: handler for type '" + std::string(kind) +
                      "' returned non-tuple result: " + shown);
}

LinearForm Evaluator::literal_fallback(std::string_view kind, const Value& expr) {
  if (kind == node_kind::kNumberLiteralIndex || kind == node_kind::kStringLiteral) {
    LinearForm f;
    f.constant = expr.at("value");
    return f;
  }
  throw HardSemanticError(written::not_taken(expr, "an expression"));
}

}  // namespace tarvo::scipy
