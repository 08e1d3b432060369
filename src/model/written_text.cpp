// Nodes of the model tree printed in the model's notation, for messages,
// and the refusal of a node a back end does not take.
#include "model/written_text.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/script_lines.hpp"

namespace tarvo::written {

namespace {

namespace k = node_kind;

// Past these a message shows "..." (a hand-built tree may nest without end).
constexpr int kDeepest = 40;
constexpr size_t kLongest = 400;
// What stands for a node of no notation: "<node dvar>".
constexpr std::string_view kNoNotation = "<node ";

class Printer {
 public:
  // `bare`: an operation at the top of the text, without its parentheses.
  void print(const Value& node, int depth, bool bare = false) {
    if (out.size() > kLongest || depth > kDeepest) {
      if (!cut_) out += "...";
      cut_ = out.size() > kLongest;
      return;
    }
    if (!node.is_map()) {
      // A text stands for a name (an iterator, a hand-built bound).
      out += node.is_none() ? std::string("...") : leaf_text(node);
      return;
    }
    const std::string_view kind = nodes::kind_of(node);
    const int d = depth + 1;
    if (kind == k::kName || kind == k::kIndexedName)
      if (std::optional<std::string> function = stands_for(&node)) {
        out += *function;
        return;
      }
    if (kind == k::kNumber || kind == k::kNumberLiteralIndex || kind == k::kName) {
      leaf(node, "value");
    } else if (kind == k::kNameReferenceIndex || kind == k::kAuxVar) {
      leaf(node, "name");
    } else if (kind == k::kStringLiteral) {
      const Value* v = node.get("value");
      if (v && v->is_str()) out.append(1, '"').append(clipped(v->as_str(), 60)).append(1, '"');
      else out += "...";
    } else if (kind == k::kBooleanLiteral) {
      const Value* v = node.get("value");
      out += !v ? "..." : v->truthy() ? "true" : "false";
    } else if (kind == k::kBinop || kind == k::kConstraint) {
      // (a comparison standing as a constraint, or a truth stated as `expr == true`)
      const bool top = kind == k::kConstraint || bare;
      const Value right = node.get_or("right", Value());
      const std::optional<bool> truth = nodes::literal_truth(right);
      if (top && nodes::field_is(node, "op", "==") && truth && *truth) return print(node.get_or("left", Value()), d);
      if (!top) out += "(";
      print(node.get_or("left", Value()), d);
      out.append(1, ' ').append(op_of(node)).append(1, ' ');
      print(right, d);
      if (!top) out += ")";
    } else if (kind == k::kAnd || kind == k::kOr || kind == k::kImplies) {
      if (!bare) out += "(";
      print(node.get_or("left", Value()), d);
      out += kind == k::kAnd ? " && " : kind == k::kOr ? " || " : " => ";
      print(node.get_or("right", Value()), d);
      if (!bare) out += ")";
    } else if (kind == k::kImplicationConstraint) {
      print(node.get_or("antecedent", Value()), d);
      out += " => ";
      print(node.get_or("consequent", Value()), d);
    } else if (kind == k::kUminus || kind == k::kNot) {
      out += kind == k::kNot ? "!(" : "-(";
      print(node.get_or("value", Value()), d);
      out += ")";
    } else if (kind == k::kUnaryop) {
      out.append(op_of(node)).append(1, '(');
      print(node.get_or("operand", node.get_or("value", Value())), d);
      out += ")";
    } else if (kind == k::kParens) {
      // (an operation inside prints its own parentheses)
      const Value inner = node.get_or("expression", Value());
      const std::string_view ik = nodes::kind_of(inner);
      // (and so does a function a variable stands for: "maxl(t, u)")
      const bool own = ik == k::kBinop || ik == k::kAnd || ik == k::kOr || ik == k::kImplies || ik == k::kConditional ||
                       ik == k::kParens || stands_for(&inner);
      if (own) return print(inner, d, bare);
      out += "(";
      print(inner, d);
      out += ")";
    } else if (kind == k::kIndexedName || kind == k::kIndexedSet) {
      leaf(node, "name");
      out += "[";
      list(node.get_or("dimensions", Value()), d);
      out += "]";
    } else if (kind == k::kFieldAccess || kind == k::kFieldAccessIndex) {
      print(node.get_or("base", Value()), d);
      out += ".";
      leaf(node, "field");
    } else if (kind == k::kTupleLiteral) {
      out += "<";
      list(node.get_or("elements", Value()), d);
      out += ">";
    } else if (kind == "funcall" && nodes::field_is(node, "name", "piecewise") && piecewise(node, d)) {
      // (written as the model writes it: "piecewise{2 -> 0; 1}(0, 0) x")
    } else if (kind == k::kMinl || kind == k::kMaxl || kind == "funcall") {
      if (kind == "funcall") leaf(node, "name");
      else out += kind;
      out += "(";
      list(node.get_or("args", Value()), d);
      out += ")";
    } else if (kind == k::kSum || kind == k::kMinAgg || kind == k::kMaxAgg) {
      out += kind == k::kSum ? "sum" : kind == k::kMinAgg ? "min" : "max";
      loop_head(node, d);
      out += " ";
      print(node.get_or("expression", Value()), d);
    } else if (kind == k::kForallConstraint) {
      out += "forall";
      loop_head(node, d);
      out += " ";
      const Value* inner = node.get("constraint");
      if (inner) print(*inner, d);
      else out += "{...}";
    } else if (kind == k::kConditional) {
      out += "(";
      print(node.get_or("condition", Value()), d);
      out += " ? ";
      print(node.get_or("then", Value()), d);
      out += " : ";
      print(node.get_or("else", Value()), d);
      out += ")";
    } else if (kind == k::kIndexExpr) {
      print(node.get_or("expr", node.get_or("expression", Value())), d);
    } else if (kind == k::kRangeSpecifier || kind == k::kRangeIndex) {
      print(node.get_or("start", Value()), d);
      out += "..";
      print(node.get_or("end", Value()), d);
    } else if (kind == k::kNamedSet || kind == k::kNamedRange || kind == k::kNamedSetDimension ||
               kind == k::kNamedRangeDimension) {
      leaf(node, "name");
    } else {
      // A declaration or a kind of no notation.
      out += kNoNotation;
      if (!kind.empty()) out.append(clipped(std::string(kind), 60)).append(1, '>');
      else out += "?>";
    }
  }

  std::string out;

 private:
  bool cut_ = false;  // "..." written for a text past its length
  void leaf(const Value& node, std::string_view key) {
    const Value* v = node.get(key);
    print(v ? *v : Value(), kDeepest);
  }

  // piecewise{s1 -> b1; ...; sn}(x0, y0) x of its arguments (x, x0, y0, s1,
  // b1, ..., sn); false where they are not of that shape.
  bool piecewise(const Value& node, int depth) {
    const Value* args = node.get("args");
    if (!args || !args->is_sequence() || args->items().size() < 4 || args->items().size() % 2) return false;
    const std::vector<Value>& a = args->items();
    out += "piecewise{";
    for (size_t k = 3; k < a.size(); ++k) {
      print(a[k], depth, true);
      if (k + 1 < a.size()) out += (k % 2) ? " -> " : "; ";
    }
    out += "}(";
    print(a[1], depth, true);
    out += ", ";
    print(a[2], depth, true);
    out += ") ";
    print(a[0], depth);
    return true;
  }

  std::string op_of(const Value& node) {
    const Value* op = node.get("op");
    return op && op->is_str() ? clipped(op->as_str(), 8) : std::string("?");
  }

  void list(const Value& items, int depth) {
    if (!items.is_sequence()) return;
    bool first = true;
    for (const Value& item : items.items()) {
      if (!first) out += ", ";
      first = false;
      // (each item stands apart: an operation needs no parentheses there)
      print(item, depth, true);
      if (out.size() > kLongest) return;
    }
  }

  // "(i in 1..3, j in S: i < j)"
  void loop_head(const Value& node, int depth) {
    out += "(";
    const Value iterators = node.get_or("iterators", Value());
    bool first = true;
    if (iterators.is_sequence())
      for (const Value& it : iterators.items()) {
        if (!first) out += ", ";
        first = false;
        if (!it.is_map()) {
          print(it, depth);
          continue;
        }
        print(it.get_or("iterator", Value()), depth);
        out += " in ";
        print(it.get_or("range", Value()), depth);
      }
    if (const Value* filter = node.get("index_constraint"); filter && !filter->is_none()) {
      out += ": ";
      print(*filter, depth, true);
    }
    out += ")";
  }
};

}  // namespace

std::string leaf_text(const Value& v) {
  if (v.is_float() && std::isinf(v.as_float())) return v.as_float() < 0 ? "-infinity" : "infinity";
  return v.is_str() ? v.as_str() : str_clipped(v, 60);
}

std::string text(const Value& node) {
  Printer p;
  p.print(node, 0, true);
  return one_line(std::move(p.out));
}

std::string operand(const Value& node) {
  Printer p;
  p.print(node, 0);
  return one_line(std::move(p.out));
}

std::string comparison(const Value& left, const std::string& op, const Value& right) {
  // (the sides keep their parentheses: "(x + y) <= 4")
  Printer p;
  p.print(left, 0);
  p.out += " " + op + " ";
  p.print(right, 0);
  return one_line(std::move(p.out));
}

std::optional<std::string> stands_for(const Value* decl) {
  const Value* text = decl && decl->is_map() ? decl->get("stands_for") : nullptr;
  if (!text || !text->is_str()) return std::nullopt;
  return text->as_str();
}

std::string not_taken(const Value& node, const std::string& as_what) {
  // (a node of no notation, or one whose parts cannot all be read, is named by its kind)
  const std::string what = text(node);
  const std::string_view kind = nodes::kind_of(node);
  const bool whole = !what.starts_with(kNoNotation) && what.find("...") == std::string::npos;
  const std::string shown = whole          ? "'" + what + "'"
                            : kind.empty() ? std::string("a node without a kind")
                                           : "a node of kind '" + clipped(std::string(kind), 60) + "'";
  return "Semantic Error: the back end does not take " + shown + " as " + as_what + ".";
}

std::optional<int64_t> line_of(const Value& node) {
  const Value* l = node.is_map() ? node.get("lineno") : nullptr;
  if (l && l->is_int() && !l->is_bool()) return l->as_int();
  return std::nullopt;
}

}  // namespace tarvo::written
