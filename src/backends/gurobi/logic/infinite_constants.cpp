// Comparisons that an infinite constant decides: with the written
// `infinity` or a number of the data that is infinite on one side and
// finite terms on the other (decision variables included), the comparison
// holds everywhere or nowhere, and its 0/1 value is that constant. Where an
// infinity of the data cannot be placed before the script runs, it is
// refused. Writes nothing.
#include <cmath>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/fault_place.hpp"
#include "model/node_kinds.hpp"
#include "model/written_text.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/reification.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

namespace {

using nodes::kind_of;

// What the constant part of an expression can be: finite, one infinity,
// undefined (infinities that cancel), or not known before the script runs.
enum class Reach { kFinite, kPlusInfinity, kMinusInfinity, kUndefined, kUnknown };

Reach of_number(double d) {
  if (std::isnan(d)) return Reach::kUndefined;
  if (std::isinf(d)) return d > 0 ? Reach::kPlusInfinity : Reach::kMinusInfinity;
  return Reach::kFinite;
}

Reach negated(Reach r) {
  if (r == Reach::kPlusInfinity) return Reach::kMinusInfinity;
  if (r == Reach::kMinusInfinity) return Reach::kPlusInfinity;
  return r;
}

Reach added(Reach a, Reach b) {
  if (a == Reach::kUnknown || b == Reach::kUnknown) return Reach::kUnknown;
  if (a == Reach::kUndefined || b == Reach::kUndefined) return Reach::kUndefined;
  if (a == Reach::kFinite) return b;
  if (b == Reach::kFinite || a == b) return a;
  return Reach::kUndefined;  // +infinity - infinity
}

// Whether a value of the data holds an infinity or NaN anywhere.
bool holds_non_finite(const Value& v) {
  DepthGuard guard("reading the data for infinite values");
  if (v.is_float()) return !std::isfinite(v.as_float());
  if (v.is_sequence()) {
    for (const Value& x : v.items())
      if (holds_non_finite(x)) return true;
    return false;
  }
  bool found = false;
  if (v.is_map())
    v.map().for_each([&](const Value& k, const Value& x) {
      if (!found) found = holds_non_finite(k) || holds_non_finite(x);
    });
  return found;
}

class ReachReader {
 public:
  explicit ReachReader(const Inputs& in) : in_(in) {}

  // Whether an infinity may stand anywhere in the expression.
  bool may_be_infinite(const Value& node) const {
    DepthGuard guard("reading an expression for infinite values");
    if (node.is_sequence()) {
      for (const Value& x : node.items())
        if (may_be_infinite(x)) return true;
      return false;
    }
    if (!node.is_map()) return false;
    std::string_view k = kind_of(node);
    if (k == node_kind::kNumber) {
      const Value* v = node.get("value");
      return v && v->is_float() && !std::isfinite(v->as_float());
    }
    if (k == node_kind::kName || k == node_kind::kIndexedName) {
      if (const Value* datum = data_of(node)) {
        if (holds_non_finite(*datum)) return true;
      } else if (const Value* decl = find_declaration(in_, node.at(k == node_kind::kName ? "value" : "name"),
                                                      {node_kind::kParameterInlineIndexed})) {
        // An array written in the model: the values of its declaration.
        if (const Value* value = decl->get("value"); value && holds_non_finite(*value)) return true;
      }
    }
    bool found = false;
    node.map().for_each([&](const Value&, const Value& child) {
      if (!found && (child.is_map() || child.is_sequence())) found = may_be_infinite(child);
    });
    return found;
  }

  Reach reach(const Value& node_in) const {
    DepthGuard guard("reading an expression for infinite values");
    // A truth value is 0 or 1, whatever it compares.
    if (!may_be_infinite(node_in) || is_boolean_expr_node(node_in)) return Reach::kFinite;
    Value n = nodes::unwrap_parens(node_in);
    std::string_view k = kind_of(n);
    if (k == node_kind::kNumber) return of_number(n.at("value").to_double());
    if (k == node_kind::kName) {
      const Value* datum = data_of(n);
      return datum && datum->is_number() ? of_number(datum->to_double()) : Reach::kUnknown;
    }
    if (k == node_kind::kUminus) return negated(reach(n.at("value")));
    if (k != node_kind::kBinop) return Reach::kUnknown;
    const std::string op = str(n.at("op"));
    const Value& left = n.at("left");
    const Value& right = n.at("right");
    if (op == "+") return added(reach(left), reach(right));
    if (op == "-") return added(reach(left), negated(reach(right)));
    if (op == "*" || op == "/") {
      // Scaling by a finite nonzero number keeps an infinity, its sign
      // turned by the number's; by zero it is undefined.
      std::optional<double> lc = op == "*" ? constant_of(left) : std::nullopt;
      const Value& scaled = lc && std::isfinite(*lc) ? right : left;
      const Value& factor = &scaled == &left ? right : left;
      std::optional<double> c = constant_of(factor);
      if (!c || !std::isfinite(*c) || (op == "/" && *c == 0.0)) return Reach::kUnknown;
      Reach r = reach(scaled);
      if (*c == 0.0 && (r == Reach::kPlusInfinity || r == Reach::kMinusInfinity)) return Reach::kUndefined;
      return *c < 0 ? negated(r) : r;
    }
    return Reach::kUnknown;
  }

 private:
  const Value* data_of(const Value& node) const {
    const Value* key = kind_of(node) == node_kind::kName ? node.get("value") : node.get("name");
    if (!key || !in_.data_dict.is_map()) return nullptr;
    return in_.data_dict.map().find(*key);
  }

  // A number written in the model, or a scalar number of the data.
  std::optional<double> constant_of(const Value& node_in) const {
    Value n = nodes::unwrap_parens(node_in);
    std::string_view k = kind_of(n);
    if (k == node_kind::kNumber) {
      const Value* v = n.get("value");
      return v && v->is_number() ? std::optional<double>(v->to_double()) : std::nullopt;
    }
    if (k == node_kind::kUminus) {
      std::optional<double> inner = constant_of(n.at("value"));
      return inner ? std::optional<double>(-*inner) : std::nullopt;
    }
    if (k == node_kind::kName) {
      const Value* datum = data_of(n);
      if (datum && datum->is_number() && !find_declaration(in_, n.at("value"), {node_kind::kDvar}))
        return datum->to_double();
    }
    return std::nullopt;
  }

  const Inputs& in_;
};

}  // namespace

std::optional<bool> decided_by_infinity(const Inputs& in, const Value& left, const std::string& op,
                                        const Value& right) {
  ReachReader reader(in);
  const Reach difference = added(reader.reach(left), negated(reader.reach(right)));
  switch (difference) {
    case Reach::kFinite: return std::nullopt;
    case Reach::kUndefined:
      throw SemanticError("Semantic Error: the constant part of the comparison '" +
                              written::comparison(left, op, right) +
                              "' is undefined (NaN): infinities on both sides cancel nowhere.",
                          std::nullopt);
    case Reach::kUnknown:
      // (refused at the constraint it stands in, whose line the place gives)
      throw model_fault("Semantic Error: the back end does not take the comparison '" +
                        written::comparison(left, op, right) +
                        "' as a 0/1 value: a value of the data it reads is infinite at some index, which the "
                        "gurobipy script knows only when it runs (the SciPy back end takes it: solver='scipy')");
    default: break;
  }
  // left - right is +infinity or -infinity, whatever the finite terms are.
  const bool up = difference == Reach::kPlusInfinity;
  if (op == "!=") return true;
  if (op == "==") return false;
  if (op == ">" || op == ">=") return up;
  if (op == "<" || op == "<=") return !up;
  return std::nullopt;
}

}  // namespace tarvo::gurobi
