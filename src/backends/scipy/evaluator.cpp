// Expression evaluator core: entry checks, implication rewrite, dispatch by
// node kind and the normalisation of handler results; and the argument checks
// and Python semantics that the evaluator and the lookups share.
#include "backends/scipy/evaluator.hpp"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "bind/semantic_error.hpp"
#include "common/argcheck.hpp"
#include "common/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/generator.hpp"

namespace py = pybind11;

namespace tarvo {

// ---- shared checks -------------------------------------------------------------

void arg_type_error(const char* name, const char* expected, const Value& got) {
  // Both the argument name and the type name of the rejected value are clipped to 200, so an
  // oversized name cannot swell the message.
  std::string msg = std::string("Argument '") + clipped(name, 200) + "' has incorrect type (expected " +
                    expected + ", got " + clipped(got.type_name(), 200) + ")";
  // Thrown as pybind11's type_error, which reaches a Python caller as a TypeError.
  throw py::type_error(msg);
}

namespace {

// The Python object a container mirrors, when it is of a derived type.
bool derived_origin(const Value& v, PyTypeObject* exact) {
  // Stays null for a value that is neither a map nor a sequence, and the object it points to may
  // itself be empty. Both cases count as not derived, so a container with no Python origin passes
  // the checks below.
  const py::object* origin = nullptr;
  if (v.is_map()) origin = &v.map().origin;
  else if (v.is_sequence()) origin = &v.list_obj().origin;
  // The comparison is with the exact type, so an instance of a dict or list subclass is reported
  // as derived even though Python's isinstance would accept it.
  return origin && *origin && Py_TYPE(origin->ptr()) != exact;
}

// Hands the original Python object to check_arg so that the error is worded about the caller's own
// type. The throw after that call keeps the [[noreturn]] promise should check_arg ever return.
[[noreturn]] void derived_error(const Value& v, const char* name, PyKind kind) {
  const py::object& origin = v.is_map() ? v.map().origin : v.list_obj().origin;
  check_arg(origin, name, kind);
  throw py::type_error("unreachable");
}

}  // namespace

// Two stages: a value that is no map fails at once, then a map that mirrors a dict subclass is
// turned down through derived_error. Only a plain dict, or a map with no origin, gets through.
void require_dict(const Value& v, const char* name) {
  if (!v.is_map()) arg_type_error(name, "dict", v);
  if (derived_origin(v, &PyDict_Type)) derived_error(v, name, PyKind::Dict);
}

void require_dict_or_none(const Value& v, const char* name) {
  if (!v.is_none()) require_dict(v, name);
}

void require_text(const Value& v, const char* name) {
  if (!v.is_str()) arg_type_error(name, "str", v);
}

// With allow_none set, None passes before any list check. Other sequences, such as tuples, fail on
// is_list, and list subclasses fail on their origin.
void require_list(const Value& v, const char* name, bool allow_none) {
  if (allow_none && v.is_none()) return;
  if (!v.is_list()) arg_type_error(name, "list", v);
  if (derived_origin(v, &PyList_Type)) derived_error(v, name, PyKind::List);
}

// An opaque value holds a real Python object, so Python itself prints its type. For the others the
// same "<class '...'>" form is put together from type_name.
std::string type_text(const Value& v) {
  if (v.is_opaque()) {
    py::object t = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(v.opaque_obj().ptr())));
    return py::str(t);
  }
  return "<class '" + v.type_name() + "'>";
}

// Tries machine integers, then doubles, and leaves the rest to Python's own operators. Any op
// other than '+' or '-' multiplies, so callers must pass one of the three.
Value python_arith(const Value& a, const Value& b, char op) {
  auto small_int = [](const Value& v) { return v.is_int() || v.is_bool(); };
  if (small_int(a) && small_int(b)) {
    int64_t x = a.as_int(), y = b.as_int(), r;
    bool over = op == '+' ? __builtin_add_overflow(x, y, &r)
                : op == '-' ? __builtin_sub_overflow(x, y, &r)
                            : __builtin_mul_overflow(x, y, &r);
    // On overflow nothing is returned and the else-if is skipped, so control drops to the Python
    // path. 9223372036854775807 + 1 therefore gives the exact 9223372036854775808 and not a
    // rounded double.
    if (!over) return Value::integer(r);
  } else if ((a.is_float() || small_int(a)) && (b.is_float() || small_int(b))) {
    // Reached when at least one operand is a float; the other is widened, so 2 + 0.5 gives 2.5.
    double x = a.is_float() ? a.as_float() : static_cast<double>(a.as_int());
    double y = b.is_float() ? b.as_float() : static_cast<double>(b.as_int());
    return Value::real(op == '+' ? x + y : op == '-' ? x - y : x * y);
  }
  py::object pa = to_python(a), pb = to_python(b);
  PyObject* r = op == '+' ? PyNumber_Add(pa.ptr(), pb.ptr())
                : op == '-' ? PyNumber_Subtract(pa.ptr(), pb.ptr())
                            : PyNumber_Multiply(pa.ptr(), pb.ptr());
  // A null result means Python has set an exception, for instance for operand types it cannot
  // combine; it is passed on unchanged.
  if (!r) throw py::error_already_set();
  return FromPython().convert(py::reinterpret_steal<py::object>(r));
}

// Turns a float with a whole value into an integer: 3.0 becomes 3, while 2.5, infinities, NaN and
// values that are not floats come back as they were.
Value integral_normalised(const Value& v) {
  if (!v.is_float()) return v;
  double d = v.as_float();
  if (!std::isfinite(d) || d != std::floor(d)) return v;
  // The upper bound is exclusive because 2^63 is exactly representable as a double but does not
  // fit int64_t, and casting it would be undefined. The lower bound, -2^63, does fit.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value::integer(static_cast<int64_t>(d));
  // Larger whole values go through Python's int to get all their digits: 1e20 becomes
  // 100000000000000000000.
  return Value::big_integer(py::str(py::int_(py::float_(d))));
}

// Parses with Python's float(), so blanks around the number, "nan" and "1_000" are accepted as
// they are there. Returns false and leaves out untouched when the text is no number.
bool text_to_float(const std::string& text, double& out) {
  PyObject* r = PyFloat_FromString(py::str(text).ptr());
  if (!r) {
    // The failure is reported by the return value, so the pending Python exception must be cleared
    // or it would surface in some later, unrelated call.
    PyErr_Clear();
    return false;
  }
  out = PyFloat_AS_DOUBLE(r);
  Py_DECREF(r);
  return true;
}

// Returns false, with out untouched, when the text is no integer. For " -1_000 " the blanks are
// trimmed, the sign sets neg, the digits collect as "1000" and the result is -1000.
bool text_to_int(const std::string& text, Value& out) {
  // Python's int(): blanks around, a sign, decimal digits with single
  // underscores between them. Texts beyond ASCII go to Python itself.
  bool ascii = true;
  for (unsigned char ch : text)
    if (ch >= 0x80) ascii = false;
  if (!ascii) {
    PyObject* r = PyLong_FromUnicodeObject(py::str(text).ptr(), 10);
    if (!r) {
      PyErr_Clear();
      return false;
    }
    out = FromPython().convert(py::reinterpret_steal<py::object>(r));
    return true;
  }
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  if (b == e) return false;
  bool neg = false;
  // The index moves past the sign only when there is one; the check that follows rejects a sign
  // with no digits after it.
  if (text[b] == '+' || text[b] == '-') neg = text[b++] == '-';
  if (b == e) return false;
  std::string digits;
  bool prev_digit = false;
  for (size_t i = b; i < e; ++i) {
    char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      // An underscore needs a digit on both sides, so "1_0" is accepted while "_1", "1_" and
      // "1__0" are not.
      prev_digit = true;
    } else if (ch == '_' && prev_digit && i + 1 < e && text[i + 1] >= '0' && text[i + 1] <= '9') {
      prev_digit = false;
    } else {
      return false;
    }
  }
  // Leading zeros are dropped so that the length of sig measures the size of the number: "007"
  // becomes "7", and a text of zeros alone becomes "0".
  size_t nz = digits.find_first_not_of('0');
  std::string sig = nz == std::string::npos ? "0" : digits.substr(nz);
  // Up to 18 digits always fit int64_t. At 19 digits both texts have the same length, so comparing
  // them as text orders them as numbers, and the loop below cannot overflow.
  if (sig.size() < 19 || (sig.size() == 19 && sig <= "9223372036854775807")) {
    int64_t x = 0;
    for (char ch : sig) x = x * 10 + (ch - '0');
    out = Value::integer(neg ? -x : x);
    return true;
  }
  out = Value::big_integer((neg ? "-" : "") + sig);
  return true;
}

// Builds a separate map entry by entry, so setting keys in the copy leaves the source's entries
// alone. eval_sum relies on this when it binds loop variables in its working environment.
Value copy_map(const Value& m) {
  Value out = Value::new_map();
  MapObj& dst = out.map();
  m.map().for_each([&](const Value& k, const Value& v) { dst.set(k, v); });
  return out;
}


// Rethrows the stored exception to sort it by type. The hard kind is caught first so that it is
// never reported as soft. An error raised in Python counts as soft when it matches the semantic
// error class from the bindings.
bool is_soft_semantic_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const HardSemanticError&) {
    return false;
  } catch (const SemanticError&) {
    return true;
  } catch (py::error_already_set& err) {
    return err.matches(bind::semantic_error_class());
  } catch (...) {
    return false;
  }
}

// The caller decides through hard_too whether hard semantic errors count. Python errors count only
// if they derive from Exception, which leaves out KeyboardInterrupt and SystemExit.
bool is_ordinary_error(std::exception_ptr e, bool hard_too) {
  try {
    std::rethrow_exception(e);
  } catch (const HardSemanticError&) {
    // These clauses must stay ahead of std::exception: error_already_set derives from it, and a
    // KeyboardInterrupt would otherwise be taken for an ordinary error.
    return hard_too;
  } catch (py::error_already_set& err) {
    return err.matches(PyExc_Exception);
  } catch (const std::exception&) {
    return true;
  } catch (...) {
    return false;
  }
}

// ---- the evaluator core --------------------------------------------------------

namespace {

// Crosses into run_handler as a plain int and is cast back there. A new node kind needs an entry
// here, a row in the table of handler_of and a case in the switch.
enum class Handler {
  Number, Boolean, Tuple, Minl, Maxl, Conditional, FieldAccess, Name, IndexedName, IndexExpr, NameRefIndex, Binop,
  Uminus, Parens, Not, And, Or, Sum
};

// The handler of a node kind; the common kinds come first, and a length
// check settles most comparisons without reading the text.
std::optional<Handler> handler_of(std::string_view kind) {
  static constexpr std::pair<std::string_view, Handler> table[] = {
      {"indexed_name", Handler::IndexedName},
      {"binop", Handler::Binop},
      {"number", Handler::Number},
      {"name", Handler::Name},
      {"parenthesized_expression", Handler::Parens},
      {"sum", Handler::Sum},
      {"uminus", Handler::Uminus},
      {"name_reference_index", Handler::NameRefIndex},
      {"field_access", Handler::FieldAccess},
      {"boolean_literal", Handler::Boolean},
      {"tuple_literal", Handler::Tuple},
      {"minl", Handler::Minl},
      {"maxl", Handler::Maxl},
      {"conditional", Handler::Conditional},
      {"index_expr", Handler::IndexExpr},
      {"not", Handler::Not},
      {"and", Handler::And},
      {"or", Handler::Or},
  };
  for (const auto& [name, handler] : table)
    if (name.size() == kind.size() && name == kind) return handler;
  return std::nullopt;
}

}  // namespace

// False also for "implies", "constraint", "number_literal_index" and "string_literal", which eval
// deals with outside the table.
bool Evaluator::has_handler(std::string_view kind) { return handler_of(kind).has_value(); }

// Rewrites "a implies b" as "(not a) or b" using new nodes, so the model's own node is not
// changed. Only the two operands are carried over; other fields of the implication are dropped.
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

// Dispatches on the kind the caller gives, without the argument checks, the implication rewrite or
// the normalisation of constants that eval adds.
LinearForm Evaluator::handle(std::string_view kind, const Value& expr, const Value& env) {
  std::optional<Handler> h = handler_of(kind);
  if (!h)
    throw NotImplementedErr("Expression type '" + std::string(kind) + "' is not supported by the SciPy code generator.");
  return run_handler(static_cast<int>(*h), kind, expr, env);
}

LinearForm Evaluator::run_handler(int handler, std::string_view kind, const Value& expr, const Value& env) {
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
      // An index expression yields a bare value, so it is wrapped as the constant of a form that
      // has no coefficients.
      LinearForm f;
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
  throw NotImplementedErr("Expression type '" + std::string(kind) + "' is not supported by the SciPy code generator.");
}

// Control runs from the argument checks through the recursion guard to the dispatch, and the
// handler's constant is then brought to a float, a text or a tuple. Handlers that evaluate child
// nodes through here get that guarantee for each child.
LinearForm Evaluator::eval(const Value& expr, const Value& env_in) {
  require_dict(expr, "expr");
  require_dict_or_none(env_in, "env");
  if (g_.log.debug_on()) {
    const Value* t = expr.get("type");
    g_.log.debug("[EVAL_ENTRY] type=" + (t ? str(*t) : std::string("None")) + ", expr=" + str(expr) +
                 ", env=" + str(env_in));
  }
  RecursionGuard guard(" while evaluating an expression");
  // Gives the env reference something to bind to when the caller passes None, so it has to live as
  // long as the rest of the call.
  Value fresh;
  if (env_in.is_none()) fresh = Value::new_map();
  const Value& env = env_in.is_none() ? fresh : env_in;

  const Value* t = expr.get("type");
  if (!t || !t->is_str()) throw Generator::unsupported_type_error("expr", "missing or non-string 'type'");
  std::string_view kind = t->as_str();
  // The rewritten node goes through the whole entry again, so its "or" is checked, logged and
  // normalised like any other node.
  if (kind == "implies") return eval(rewrite_implies(expr), env);
  // A constraint node gives an empty form and nothing below it is evaluated.
  if (kind == "constraint") return LinearForm{};
  std::optional<Handler> h = handler_of(kind);
  // Literals leave here without the normalisation below, so the integer value of a
  // number_literal_index stays an integer.
  if (!h) return literal_fallback(kind, expr);

  LinearForm f = run_handler(static_cast<int>(*h), kind, expr, env);
  if (g_.log.debug_on()) {
    std::string shown = str(linear_form_value(f));
    g_.log.debug("[EVAL] Handler for type '" + std::string(kind) + "' returned: " + shown + " (type: <class 'tuple'>)");
    std::string coef_text = str(linear_form_value(f).items()[0]);
    g_.log.debug("[EVAL] Handler for type '" + std::string(kind) + "' returned tuple: coef=" + coef_text +
                 ", val=" + str(f.constant) + " (type(val): " + type_text(f.constant) + ")");
  }
  const Value& k = f.constant;
  if (k.is_float() || k.is_str() || k.is_tuple()) return f;
  // An integral constant such as 3 leaves as 3.0, so arithmetic on the results need not tell
  // integers from floats.
  if (k.is_integral()) {
    f.constant = Value::real(k.to_double());
    return f;
  }
  if (k.is_map()) {
    // A map is let through only while a field access is being evaluated; anywhere else it is an
    // error.
    if (g_.field_access_depth > 0) return f;
    std::string msg = "handler for type '" + std::string(kind) + "' returned tuple with dict value: " +
                      repr(linear_form_value(f)) + ", which is not allowed by type signature.";
    g_.log.error("[EVAL] Handler for type '" + std::string(kind) + "' returned tuple with dict value: " +
                 repr(linear_form_value(f)) + ", which is not allowed by type signature.");
    throw SemanticError("ExpressionEvaluator.eval: " + msg);
  }
  // What is left, None for example, is no usable constant and is logged before it is raised.
  std::string shown = repr(linear_form_value(f));
  g_.log.error("[EVAL] Handler for type '" + std::string(kind) + "' returned non-tuple result: " + shown);
  throw SemanticError("ExpressionEvaluator.eval: handler for type '" + std::string(kind) +
                      "' returned non-tuple result: " + shown);
}

// Takes the kinds that have no handler: the two literal kinds return their value as it stands, and
// any other kind is reported as unsupported.
LinearForm Evaluator::literal_fallback(std::string_view kind, const Value& expr) {
  if (kind == "number_literal_index" || kind == "string_literal") {
    LinearForm f;
    f.constant = expr.at("value");
    return f;
  }
  const Value* t = expr.get("type");
  throw NotImplementedErr("Expression type '" + (t ? str_clipped(*t) : std::string("None")) +
                          "' is not supported by the SciPy code generator.");
}

}  // namespace tarvo
