// Expression nodes printed as Python source text, for comment lines. Nothing
// is evaluated: parameters stay names, so the text mirrors the model.
//
// Two printers: the strict one (every child a node, required fields, loop
// variables renamed through an environment) and the tolerant one (children
// that are not nodes printed as text, missing fields printed as None).
#include "common/pyrepr.hpp"
#include "backends/scipy/expression_text.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/name_refs.hpp"
#include "model/nodes.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

namespace {

// The printer's result must be text (or None).
const Value& require_text(const Value& v) {
  // None passes so that callers can tell a name without a value from a text. A number or any other
  // type is a TypeError.
  if (!v.is_str() && !v.is_none()) throw TypeError("Expected str, got " + clipped(v.type_name(), 200));
  return v;
}

// A missing field gives an empty Value, the same as a field that holds None, so the tolerant
// printer can go on without testing for it.
Value field(const Value& node, std::string_view key) {
  const Value* v = node.get(key);
  return v ? *v : Value();
}

// Position of `field_name` among the fields of the base's tuple type, or -1.
long tuple_field_position(const std::optional<Value>& tuple_types, const Value& base, const Value& field_name) {
  // The base's sem_type is the key into the tuple types. If any link in that chain is missing the
  // answer is -1, and field_text falls back to the field's name.
  if (!tuple_types || !base.is_map() || !tuple_types->is_map()) return -1;
  const Value* sem = base.get("sem_type");
  if (!sem || !sem->truthy()) return -1;
  const Value* fields = tuple_types->map().find(*sem);
  if (!fields) return -1;
  const auto& items = fields->items();
  for (size_t i = 0; i < items.size(); ++i) {
    const Value* n = items[i].get("name");
    // The first match wins. With fields x and y, looking for y gives 1.
    if (py_equal(n ? *n : Value(), field_name)) return static_cast<long>(i);
  }
  return -1;
}

// A known position prints as "p[1]", an unknown one as "p['y']".
std::string field_text(std::string base_text, long pos, const Value& field_name) {
  if (pos >= 0) return base_text + "[" + std::to_string(pos) + "]";
  return base_text + "['" + str(field_name) + "']";
}

// Holds references to the model and the environment, so both must outlive the printer. Each nested
// node goes back through print, which applies the depth guard and the check that the node is a
// dict.
class StrictPrinter {
 public:
  StrictPrinter(const ModelInput& g, const Value& env) : g_(g), env_(env) {}

  // A text, or None for a name whose value is None.
  Value print(const Value& expr) {
    DepthGuard guard(" while printing an expression");
    nodes::require_dict_node(expr);
    std::string_view kind = expr.node_type();
    // Plain names are printed as written; the environment is consulted only for name references
    // used as indices.
    if (kind == node_kind::kName) return require_text(expr.at("value"));
    if (kind == node_kind::kNameReferenceIndex) {
      const Value& name = expr.at("name");
      // With i bound to "i_0" the text is "i_0", and an unbound i stays "i". A binding that is
      // neither text nor None is rejected by require_text.
      const Value* bound = env_.map().find(name);
      return require_text(bound ? *bound : name);
    }
    return Value::str(text(kind, expr));
  }

 private:
  // A child's text inside a larger text; a None result reads None there.
  std::string child(const Value& node) {
    Value v = print(node);
    return v.is_str() ? v.as_str() : std::string("None");
  }

  // An empty list gives an empty text, so an indexed name without dimensions prints as "x[]".
  std::string joined(const Value& list) {
    std::string out;
    bool first = true;
    for (const Value& item : list.items()) {
      if (!first) out += ", ";
      first = false;
      out += child(item);
    }
    return out;
  }

  std::string text(std::string_view kind, const Value& expr) {
    if (kind == node_kind::kNumber) return str(expr.at("value"));
    if (kind == node_kind::kBinop) {
      // Every binary operation brings its own parentheses, so the tree's grouping survives without
      // precedence rules: a + b * c prints as "(a + (b * c))". The left side is printed first, so
      // its error is the one raised when both sides are bad.
      std::string left = child(expr.at("left"));
      std::string op = str(expr.at("op"));
      std::string right = child(expr.at("right"));
      return "(" + left + " " + op + " " + right + ")";
    }
    if (kind == node_kind::kUminus) return "-(" + child(expr.at("value")) + ")";
    if (kind == node_kind::kParens) return "(" + child(expr.at("expression")) + ")";
    if (kind == node_kind::kConditional) {
      // Children are printed in the order condition, then, else, although Python's form puts the
      // condition in the middle: "(x if (c) else y)".
      std::string cond = child(expr.at("condition"));
      std::string then = child(expr.at("then"));
      std::string other = child(expr.at("else"));
      return "(" + then + " if (" + cond + ") else " + other + ")";
    }
    if (kind == node_kind::kIndexedName) {
      std::string name = str(expr.at("name"));
      return name + "[" + joined(expr.at("dimensions")) + "]";
    }
    if (kind == node_kind::kFieldAccess) {
      const Value& base = expr.at("base");
      std::string base_text = child(base);
      const Value& name = expr.at("field");
      // The name is turned into a position when the base's tuple type is known, as tuples are
      // indexed by number in Python.
      return field_text(std::move(base_text), tuple_field_position(g_.tuple_types, base, name), name);
    }
    if (kind == node_kind::kBooleanLiteral) {
      const Value* v = expr.get("value");
      // A missing value reads as False.
      return v && v->truthy() ? "True" : "False";
    }
    if (kind == node_kind::kMinl || kind == node_kind::kMaxl) {
      const Value* args = expr.get("args");
      return std::string(kind == node_kind::kMinl ? "min(" : "max(") + (args ? joined(*args) : std::string()) + ")";
    }
    if (kind == node_kind::kNumberLiteralIndex) return str(expr.at("value"));
    // Uses repr so that the text comes out quoted and escaped, unlike numbers, which go through
    // str.
    if (kind == node_kind::kStringLiteral) return repr(expr.at("value"));
    return repr(name_refs::as_written(expr));  // tuple literals and unknown kinds: the node as written
  }

  const ModelInput& g_;
  const Value& env_;
};

// Takes no environment, so loop variables keep the names they have in the model. The top node must
// still be a dict; the leniency is for its fields and for children that are not nodes.
class TolerantPrinter {
 public:
  explicit TolerantPrinter(const ModelInput& g) : g_(g) {}

  std::string print(const Value& expr) {
    DepthGuard guard(" while printing an expression");
    nodes::require_dict_node(expr);
    std::string_view kind = expr.node_type();
    if (kind == node_kind::kNumber) return str(field(expr, "value"));
    if (kind == node_kind::kName) {
      // A name with no value prints as nothing, not as "None" like the other missing fields.
      const Value* v = expr.get("value");
      return v && !v->is_none() ? str(*v) : std::string();
    }
    if (kind == node_kind::kBinop) {
      // A missing operand comes back from field as None and prints as such: without a right side
      // the result is "(a + None)".
      std::string left = child(field(expr, "left"));
      std::string op = str(field(expr, "op"));
      std::string right = child(field(expr, "right"));
      return "(" + left + " " + op + " " + right + ")";
    }
    if (kind == node_kind::kUminus) return "-(" + child(field(expr, "value")) + ")";
    if (kind == node_kind::kParens) return "(" + child(field(expr, "expression")) + ")";
    if (kind == node_kind::kConditional) {
      std::string cond = child(field(expr, "condition"));
      std::string then = child(field(expr, "then"));
      std::string other = child(field(expr, "else"));
      return "(" + then + " if (" + cond + ") else " + other + ")";
    }
    if (kind == node_kind::kIndexedName) {
      std::string out = str(field(expr, "name")) + "[";
      const Value* dims = expr.get("dimensions");
      // Missing, None and empty dimensions are treated alike and leave "x[]".
      if (dims && dims->truthy()) {
        bool first = true;
        for (const Value& d : dims->items()) {
          if (!first) out += ", ";
          first = false;
          out += child(d);
        }
      }
      return out + "]";
    }
    if (kind == node_kind::kFieldAccess) {
      Value base = field(expr, "base");
      std::string base_text = child(base);
      Value name = field(expr, "field");
      return field_text(std::move(base_text), tuple_field_position(g_.tuple_types, base, name), name);
    }
    if (kind == node_kind::kMinl || kind == node_kind::kMaxl) {
      const Value* args = expr.get("args");
      return std::string(kind == node_kind::kMinl ? "min(" : "max(") + (args ? nodes(*args) : std::string()) + ")";
    }
    if (kind == node_kind::kNameReferenceIndex || kind == node_kind::kNumberLiteralIndex) {
      // The value is preferred, then the name; a node with neither is shown whole. Only absence
      // moves on to the next choice, so a value that is present but None is still the one printed.
      if (const Value* v = expr.get("value")) return str(*v);
      if (const Value* v = expr.get("name")) return str(*v);
      return repr(name_refs::as_written(expr));
    }
    if (kind == node_kind::kStringLiteral) return repr(field(expr, "value"));
    if (kind == node_kind::kTupleLiteral) {
      const Value* elements = expr.get("elements");
      return "(" + (elements ? nodes(*elements) : std::string()) + ")";
    }
    return std::string();  // boolean literals and unknown kinds print nothing
  }

 private:
  // A child that is a node is printed; a text stands as it is; anything else is its text form.
  std::string child(const Value& v) {
    // Only maps recurse. This lets a dimension given as the plain text "i" print as i.
    if (v.is_map()) return print(v);
    return str(v);
  }

  // Elements and arguments must be nodes.
  std::string nodes(const Value& list) {
    // Unlike child, this sends every item to print, which raises for an item that is not a dict.
    std::string out;
    bool first = true;
    for (const Value& item : list.items()) {
      if (!first) out += ", ";
      first = false;
      out += print(item);
    }
    return out;
  }

  const ModelInput& g_;
};

}  // namespace

// Returns a Value, not a string, so that a name whose value is None can be told apart from the
// text "None". An env of None counts as an empty scope.
Value emit_python_expr_value(const ModelInput& in, const Value& expr, const Value& env) {
  Value scope = env.is_none() ? Value::new_map() : env;
  if (!scope.is_map()) {
    // The type of the caller's own object (a tuple subclass names itself).
    const bool mirrors = scope.is_sequence() && scope.list_obj().origin;
    // A sequence that mirrors a Python object is named after that object's own type; otherwise the
    // type name of the value is used.
    const std::string got = mirrors ? host_type_name(scope.list_obj().origin) : scope.type_name();
    throw TypeError("Argument 'env' has incorrect type (expected dict, got " + clipped(got, 200) + ")");
  }
  // The printer only refers to scope, which is a local, so it is used up within this statement and
  // not kept.
  return StrictPrinter(in, scope).print(expr);
}

// For callers that need a string in any case; here a None result can no longer be told from the
// text "None".
std::string emit_python_expr(const ModelInput& in, const Value& expr, const Value& env) {
  Value v = emit_python_expr_value(in, expr, env);
  return v.is_str() ? v.as_str() : std::string("None");
}

std::string traverse_expression(const ModelInput& in, const Value& expr) { return TolerantPrinter(in).print(expr); }

// Gives the same text as traverse_expression, so a change to the tolerant printer shows in both.
std::string emit_symbolic_expr(const ModelInput& in, const Value& expr) { return traverse_expression(in, expr); }

}  // namespace tarvo::scipy
