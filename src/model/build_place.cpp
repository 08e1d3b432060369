// Where in the model a build is, and errors marked with it.
#include "model/build_place.hpp"

#include <exception>
#include <string>
#include <unordered_map>

#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"

namespace tarvo {

namespace {

// The innermost place the error in flight has left, if any.
thread_local std::optional<BuildPlace> fault_place;
// The constraint inside a forall being worked on, and the line of the one
// the error in flight left.
thread_local const Value* inner_constraint = nullptr;
thread_local std::optional<int64_t> failed_inner_line;

std::optional<int64_t> line_field(const Value* node) {
  const Value* l = node && node->is_map() ? node->get("lineno") : nullptr;
  if (l && l->is_int() && !l->is_bool()) return l->as_int();
  return std::nullopt;
}

const Value* text_field(const Value& node, std::string_view key) {
  const Value* v = node.is_map() ? node.get(key) : nullptr;
  return v && v->is_str() ? v : nullptr;
}

// A name as it reads in a message: text quoted, anything else in its printed
// form, both cut short.
std::string shown_name(const Value& v) {
  constexpr size_t kLimit = 60;
  if (v.is_str()) return "'" + clipped(v.as_str(), kLimit) + "'";
  return repr_clipped(v, kLimit);
}

// A short reading of an expression for a message: the usual node kinds in
// model notation, "..." for the rest and beyond a few levels.
void sketch(std::string& out, const Value& node, int depth) {
  if (out.size() > 60) {
    // (what is left out is marked once, so a cut reading never looks whole)
    if (!out.ends_with("...")) out += "...";
    return;
  }
  if (depth > 6 || !node.is_map()) {
    out += "...";
    return;
  }
  std::string_view kind = node.node_type();
  if (kind == "name" || kind == "indexed_name")
    if (const Value* f = text_field(node, "stands_for")) {
      // (a variable the compiler added: the function it stands for, "abs(...)")
      const std::string& text = f->as_str();
      out += clipped(text.substr(0, text.find('(')), 30) + "(...)";
      return;
    }
  if (kind == "number" || kind == "name") {
    const Value* v = node.get("value");
    out += v && (v->is_str() || v->is_number()) ? clipped(written::leaf_text(*v), 30) : "...";
  } else if (kind == "indexed_name") {
    const Value* n = text_field(node, "name");
    out += n ? clipped(n->as_str(), 30) : "...";
    out += "[...]";
  } else if (kind == "binop" || kind == "and" || kind == "or" || kind == "implies") {
    const Value* op = text_field(node, "op");
    std::string op_text = kind == "binop" ? (op ? op->as_str() : "?")
                          : kind == "and" ? "&&"
                          : kind == "or"  ? "||"
                                          : "=>";
    sketch(out, node.get_or("left", Value()), depth + 1);
    out += " " + clipped(op_text, 4) + " ";
    sketch(out, node.get_or("right", Value()), depth + 1);
  } else if (kind == "parenthesized_expression") {
    const Value inner = node.get_or("expression", Value());
    const bool function = inner.is_map() && text_field(inner, "stands_for");  // (printed "maxl(...)" alone)
    if (!function) out += "(";
    sketch(out, inner, depth + 1);
    if (!function) out += ")";
  } else if (kind == "uminus" || kind == "not") {
    out += kind == "not" ? "!" : "-";
    sketch(out, node.get_or("value", Value()), depth + 1);
  } else if (kind == "sum") {
    out += "sum(...) ";
    sketch(out, node.get_or("expression", Value()), depth + 1);
  } else if (kind == "boolean_literal") {
    const Value* v = node.get("value");
    out += v && v->is_bool() ? (v->as_bool() ? "true" : "false") : "...";
  } else {
    out += "...";
  }
}

std::string sketch_constraint(const Value& node, int depth = 0) {
  std::string out;
  std::string_view kind = node.node_type();
  if (kind == "constraint") {
    const Value* op = text_field(node, "op");
    // (the sides without their outer parentheses, which a back end may have taken off)
    const Value left = nodes::unwrap_parens(node.get_or("left", Value()));
    // A true/false expression stands as a constraint as `expr == true`; it is quoted as written.
    const Value right = nodes::unwrap_parens(node.get_or("right", Value()));
    const Value* truth = right.node_type() == "boolean_literal" ? right.get("value") : nullptr;
    if (op && op->as_str() == "==" && truth && truth->is_bool() && truth->as_bool()) {
      sketch(out, left, 1);
    } else {
      // (a side that is itself a comparison or logic keeps its parentheses:
      // "(x == 2) != (p <= 0)")
      auto side = [&](const Value& s) {
        const bool own = nodes::truth_valued(s);
        if (own) out += "(";
        sketch(out, s, 1);
        if (own) out += ")";
      };
      side(left);
      out += " " + (op ? clipped(op->as_str(), 4) : std::string("?")) + " ";
      side(right);
    }
  } else if (kind == "implication_constraint") {
    sketch(out, node.get_or("antecedent", Value()), 1);
    out += " => ";
    const Value consequent = node.get_or("consequent", Value());
    out += depth < 2 ? sketch_constraint(consequent, depth + 1) : "...";
  } else if (kind == "forall_constraint") {
    out += "forall(...) ";
    const Value* inner = node.get("constraint");
    out += inner && depth < 2 ? sketch_constraint(*inner, depth + 1) : "{...}";
  } else {
    return "...";
  }
  return out.size() > 80 ? clipped(out, 80) : out;
}

// A constraint's label, or its label template's name.
const Value* own_label(const Value& node) {
  if (const Value* l = text_field(node, "label")) return l;
  const Value* t = node.is_map() ? node.get("label_template") : nullptr;
  return t ? text_field(*t, "name") : nullptr;
}

// The label of a constraint, or that of the one constraint a forall holds.
const Value* label_of(const Value& node) {
  if (const Value* l = own_label(node)) return l;
  if (node.node_type() != "forall_constraint") return nullptr;
  const Value* inner = node.get("constraint");
  return inner ? own_label(*inner) : nullptr;
}

}  // namespace

std::string BuildPlace::text() const {
  switch (kind) {
    case Kind::Objective: return "the objective";
    case Kind::Declaration: {
      const Value* name = node.is_map() ? node.get("name") : nullptr;
      if (name) return "the declaration of " + shown_name(*name);
      return index == kUnknown ? std::string("a declaration") : "declaration " + std::to_string(index + 1);
    }
    case Kind::Constraint: {
      std::string out = "constraint " + std::to_string(index + 1);
      if (const Value* label = label_of(node)) return out + " " + shown_name(*label);
      std::string sketch = sketch_constraint(node);
      return sketch == "..." ? out : out + ": " + sketch;
    }
  }
  return {};
}

std::optional<int64_t> BuildPlace::line() const {
  if (inner_line) return inner_line;
  if (kind == Kind::Constraint && current_fault_place() == this)
    if (std::optional<int64_t> l = line_field(inner_constraint)) return l;
  return line_field(&node);
}

size_t declared_bound_count(const Value& declarations, const Value& constraints) {
  if (!declarations.is_sequence() || !constraints.is_sequence()) return 0;
  // Scalar variables by name: their place among the declarations, their
  // line, and the sides of them met so far.
  struct Scalar {
    size_t place;
    std::optional<int64_t> line;
    bool lower = false, upper = false;
  };
  std::unordered_map<std::string, Scalar> scalars;
  bool read = false;
  size_t n = 0, last = 0;
  for (const Value& c : constraints.items()) {
    if (!c.is_map() || c.node_type() != node_kind::kConstraint || c.get("label")) break;
    const Value* op = text_field(c, "op");
    const Value* left = c.get("left");
    if (!op || (op->as_str() != ">=" && op->as_str() != "<=") || !left || !left->is_map() ||
        left->node_type() != node_kind::kName)
      break;
    const Value* name = text_field(*left, "value");
    if (!name) break;
    if (!read) {
      for (size_t k = 0; k < declarations.items().size(); ++k) {
        const Value& d = declarations.items()[k];
        if (!d.is_map() || d.node_type() != node_kind::kDvar) continue;
        if (const Value* declared = text_field(d, "name"))
          scalars.try_emplace(declared->as_str(), Scalar{k, line_field(&d)});
      }
      read = true;
    }
    auto it = scalars.find(name->as_str());
    if (it == scalars.end()) break;
    Scalar& v = it->second;
    // in the order of the declarations, each side once, at the declaration's line
    bool& side = op->as_str() == ">=" ? v.lower : v.upper;
    std::optional<int64_t> line = line_field(&c);
    if (side || v.place < last || !line || line != v.line) break;
    side = true;
    last = v.place;
    ++n;
  }
  return n;
}

BuildPlace constraint_place(size_t position, size_t bounds, const Value& node) {
  if (position >= bounds) return BuildPlace(BuildPlace::Kind::Constraint, position - bounds, node);
  Value declaration = Value::new_map();
  declaration.map().set("name", node.at("left").at("value"));
  declaration.map().set("lineno", node.at("lineno"));
  return BuildPlace(BuildPlace::Kind::Declaration, BuildPlace::kUnknown, declaration);
}

PlaceScope::PlaceScope(BuildPlace::Kind kind, size_t index, const Value& node)
    : PlaceScope(BuildPlace(kind, index, node)) {}

PlaceScope::PlaceScope(BuildPlace place)
    : place_(std::move(place)),
      outer_(current_fault_place()),
      outer_inner_(inner_constraint),
      unwinding_at_start_(std::uncaught_exceptions()) {
  set_current_fault_place(&place_);
  fault_place.reset();
  inner_constraint = nullptr;
  failed_inner_line.reset();
}

PlaceScope::~PlaceScope() {
  if (std::uncaught_exceptions() > unwinding_at_start_ && !fault_place) {
    fault_place = place_;
    if (place_.kind == BuildPlace::Kind::Constraint) fault_place->inner_line = failed_inner_line;
  }
  failed_inner_line.reset();
  inner_constraint = outer_inner_;
  set_current_fault_place(outer_);
}

InnerConstraint::InnerConstraint(const Value& node)
    : outer_(inner_constraint), unwinding_at_start_(std::uncaught_exceptions()) {
  inner_constraint = &node;
  failed_inner_line.reset();
}

InnerConstraint::~InnerConstraint() {
  // The innermost constraint an error leaves is the one it names.
  if (std::uncaught_exceptions() > unwinding_at_start_ && !failed_inner_line)
    failed_inner_line = line_field(inner_constraint);
  inner_constraint = outer_;
}

DataFault no_column(const std::string& name) {
  return data_fault("No decision variable column is named " + str_repr(clipped(name, 80)));
}

void not_a_node(const char* what, const Value& got) {
  throw TypeError(std::string(what) + " must be a node (a dict), not " + got.type_name() + " " + repr_clipped(got, 60) +
                  where_text());
}

void clear_fault_place() { fault_place.reset(); }

std::optional<BuildPlace> take_fault_place() {
  std::optional<BuildPlace> place = std::move(fault_place);
  fault_place.reset();
  return place;
}

}  // namespace tarvo
