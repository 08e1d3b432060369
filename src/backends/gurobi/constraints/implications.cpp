// Implication constraints (antecedent => consequent), tried in a fixed order:
// boolean sides as binaries tied by one row; indicator constraints for a
// bound implying a binary and for a binary implying a comparison; otherwise
// a flag binary for the antecedent with indicator pairs or big-M rows, and
// big-M rows that enforce the consequent when the flag is 1.
// Sides compared with true / false are read as the side or its negation,
// and a boolean variable alone as that variable being 1.
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/link_text.hpp"
#include "backends/gurobi/logic/switched_rows.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

using nodes::comparison_node;
using nodes::kind_of;
using nodes::not_node;

bool is_comparison(const Value& n) {
  std::string_view k = kind_of(n);
  return (k == node_kind::kBinop || k == node_kind::kConstraint) && nodes::is_comparison_op(n.get("op"));
}

bool is_logical(const Value& n) {
  std::string_view k = kind_of(n);
  return k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies;
}

Value number_node(int64_t v) {
  Value out = Value::new_map();
  out.map().set("type", Value::str("number"));
  out.map().set("value", Value::integer(v));
  return out;
}

// Texts of the numbers written into the rows.
std::string num(double d) { return float_repr(d); }

class ImplicationWriter {
 public:
  ImplicationWriter(const EmitParts& g, std::string prefix) : g_(g), prefix_(std::move(prefix)) {}

  bool is_binary_var(const Value& node) const {
    std::string_view k = kind_of(node);
    const Value* name = k == node_kind::kName          ? node.get("value")
                        : k == node_kind::kIndexedName ? node.get("name")
                                                       : nullptr;
    if (!name) return false;
    const Value* decl = find_declaration(inputs(g_), *name);
    if (!decl || !decl->is_map() || decl->map().empty()) return false;
    std::string_view dk = kind_of(*decl);
    if (dk != node_kind::kDvar && dk != node_kind::kDvarIndexed) return false;
    return nodes::field_is(*decl, "var_type", "boolean");
  }

  // A side as what it states: `C == true` is C, `C == false` the negation of
  // C, a boolean variable alone the comparison of it with 1.
  Value normalize(const Value& side) const {
    DepthGuard guard("reading a side of an implication");
    Value n = nodes::unwrap_parens(side);
    if (is_binary_var(n)) return comparison_node("==", n, number_node(1));
    if (kind_of(n) == node_kind::kImplies) return logical("or", not_node(n.at("left")), n.at("right"));
    if (!is_comparison(n)) return n;
    Value left = nodes::unwrap_parens(n.at("left"));
    Value right = n.at("right");
    const std::string op = str(n.at("op"));
    auto is_truth = [&](const Value& x) { return is_comparison(x) || is_logical(x); };
    if ((op == "==" || op == "!=") && (kind_of(left) == node_kind::kBooleanLiteral || is_binary_var(left)) &&
        is_truth(nodes::unwrap_parens(right))) {
      // A truth written second (`false != C`, `b == C`): the same statement.
      std::swap(left, right);
      left = nodes::unwrap_parens(left);
    }
    if (!is_truth(left)) return n;
    Value r = nodes::unwrap_parens(right);
    if ((op == "==" || op == "!=") && kind_of(r) == node_kind::kBooleanLiteral)
      return r.get_or("value", Value()).truthy() == (op == "==") ? normalize(left) : negate(left);
    if ((op == "==" || op == "!=") && (is_comparison(r) || is_logical(r) || is_binary_var(r))) {
      // Two truths compared: (X and Y) or (not X and not Y), or its negation.
      Value y = op == "==" ? r : not_node(r);
      return logical("or", logical("and", left, y), logical("and", not_node(left), not_node(y)));
    }
    throw SemanticError("Semantic Error: the back end does not take the comparison '" +
                        written::comparison(n.at("left"), op, right) +
                        "': a comparison or logical expression can only be compared with true, false or another "
                        "truth.");
  }

  static Value logical(const char* kind, const Value& left, const Value& right) {
    Value out = Value::new_map();
    out.map().set("type", Value::str(kind));
    out.map().set("left", left);
    out.map().set("right", right);
    out.map().set("sem_type", Value::str("boolean"));
    return out;
  }

  Value negate(const Value& side) const {
    Value n = normalize(side);
    if (kind_of(n) == node_kind::kNot) return normalize(n.at("value"));
    if (is_comparison(n)) {
      static const std::pair<const char*, const char*> kFlip[] = {
          {">=", "<"}, {"<", ">="}, {">", "<="}, {"<=", ">"}, {"!=", "=="}};
      const std::string op = str(n.at("op"));
      for (const auto& [from, to] : kFlip)
        if (op == from) return comparison_node(to, n.at("left"), n.at("right"));
    }
    return not_node(n);
  }

  // A comparison an infinite constant decides, as that truth literal.
  Value fold_infinity(const Value& side) const {
    if (!is_comparison(side)) return side;
    std::optional<bool> known = decided_by_infinity(inputs(g_), side.at("left"), str(side.at("op")), side.at("right"));
    if (!known) return side;
    Value out = Value::new_map();
    out.map().set("type", Value::str("boolean_literal"));
    out.map().set("value", Value::boolean(*known));
    out.map().set("sem_type", Value::str("boolean"));
    return out;
  }

  bool is_composite_boolean(const Value& node) const {
    Value n = nodes::unwrap_parens(node);
    if (!n.is_map()) return false;
    if (is_logical(n)) return true;
    std::string_view k = kind_of(n);
    if (k == node_kind::kConstraint && nodes::field_is(n, "op", "==")) {
      const Value* left = n.get("left");
      const Value* right = n.get("right");
      if (left && left->is_map() && is_logical(*left))
        return !right || !right->is_map() || kind_of(*right) == node_kind::kBooleanLiteral;
    }
    return false;
  }

  std::string new_bool_aux(const std::string& kind) {
    counters(g_).bool_aux_counter = counters(g_).bool_aux_counter.value_or(0) + 1;
    const std::string name = kind + "_b" + std::to_string(*counters(g_).bool_aux_counter) + "_" + prefix_;
    add_code_line(script_out(g_), name + " = model.addVar(vtype=GRB.BINARY, name='" + name + "')");
    return name;
  }

  std::string name(const std::string& suffix) const { return format_name_expr(call_ctx(g_), prefix_, suffix); }

  // Rows that hold b to the truth of a comparison in the ways `need` asks.
  void bind_comparison_to_binary(const std::string& b, const Value& comp, const Value& iters, int need) {
    std::string_view k = kind_of(comp);
    if (k != node_kind::kConstraint && k != node_kind::kBinop)
      throw SemanticError(written::not_taken(comp, "a comparison"));
    const Value& left = comp.at("left");
    const Value& right = comp.at("right");
    const std::string op = str(comp.at("op"));
    if (std::optional<bool> known = decided_by_infinity(inputs(g_), left, op, right)) {
      // Decided by an infinite constant.
      add_code_line(script_out(g_),
                    "model.addConstr(" + b + " == " + (*known ? "1" : "0") + ", name=" + name("_aux_inf_" + b) + ")");
      return;
    }
    std::string L, R;
    {
      const EmitParts sides = g_.with_need(kNeedBoth);
      L = traverse_expression(sides, left, iters);
      R = traverse_expression(sides, right, iters);
    }
    auto row = [&](const std::string& body, const std::string& tag) {
      add_code_line(script_out(g_), "model.addConstr(" + body + ", name=" + name("_aux" + tag + b) + ")");
    };
    auto side = [&] {
      const std::string s = b + "_side";
      add_code_line(script_out(g_), s + " = model.addVar(vtype=GRB.BINARY)");
      return s;
    };
    switched_comparison_rows(g_, left, right, L, R, op, b, need, row, side);
  }

  std::string boolean_expr_to_binary(const Value& node_in, const Value& iters, int need) {
    DepthGuard guard("turning a side of an implication into a binary");
    Value node = normalize(node_in);
    std::string_view k = kind_of(node);
    if (is_comparison(node)) {
      std::string b = new_bool_aux("cmp");
      bind_comparison_to_binary(b, node, iters, need);
      return b;
    }
    auto row = [&](const std::string& body, const std::string& part, const std::string& b) {
      add_code_line(script_out(g_), "model.addConstr(" + body + ", name=" + name(part + b) + " )");
    };
    // A new binary tied to its operands by the link rows of `op` that serve
    // the ways the result is used, named by their place in the full list.
    auto link = [&](LinkOp op, const std::string& kind, const std::vector<std::string>& operands) {
      std::string b = new_bool_aux(kind);
      for (const LinkRow& r : link_rows(op, operands.size(), need))
        row(link_row_text(r, b, operands), op == LinkOp::Not ? "_notlink_" : "_" + kind + std::to_string(r.part) + "_",
            b);
      return b;
    };
    if (k == node_kind::kNot) {
      std::string inner = boolean_expr_to_binary(node.at("value"), iters, flip_need(need));
      return link(LinkOp::Not, "not", {inner});
    }
    if (k == node_kind::kAnd || k == node_kind::kOr) {
      std::string l = boolean_expr_to_binary(node.at("left"), iters, need);
      std::string r = boolean_expr_to_binary(node.at("right"), iters, need);
      return k == node_kind::kAnd ? link(LinkOp::And, "and", {l, r}) : link(LinkOp::Or, "or", {l, r});
    }
    if (k == node_kind::kBooleanLiteral) {
      std::string b = new_bool_aux("lit");
      row(b + " == " + std::string(node.get_or("value", Value()).truthy() ? "1" : "0"), "_lit_", b);
      return b;
    }
    throw SemanticError(written::not_taken(node, "a truth value"));
  }

  const EmitParts g_;
  std::string prefix_;
};

struct Side {
  Value left, right;
  std::string op, left_expr, right_expr;
};

}  // namespace

void constraint_implication_constraint(const EmitParts& g, const Value& node, const std::string& prefix,
                                       const Value& iters) {
  if (!counters(g).bool_aux_counter) counters(g).bool_aux_counter = 0;
  ImplicationWriter w(g, prefix);
  const Value& ant_in = node.at("antecedent");
  const Value& cons_in = node.at("consequent");
  Value antecedent = w.fold_infinity(w.normalize(ant_in));
  Value consequent = w.fold_infinity(w.normalize(cons_in));

  // Form 1: boolean sides as binaries (a truth literal among them).
  if (w.is_composite_boolean(antecedent) || w.is_composite_boolean(consequent) ||
      kind_of(antecedent) == node_kind::kBooleanLiteral || kind_of(consequent) == node_kind::kBooleanLiteral) {
    // a <= c: a true antecedent must make a 1, c 1 must make the consequent hold.
    std::string a = w.boolean_expr_to_binary(antecedent, iters, kNeedFalse);
    std::string c = w.boolean_expr_to_binary(consequent, iters, kNeedTrue);
    add_code_line(script_out(g), "model.addConstr(" + a + " <= " + c + ", name=" + w.name("_impl_bin") + ")");
    return;
  }

  auto wrap_literal = [](const Value& side) {
    if (kind_of(side) != node_kind::kBooleanLiteral) return side;
    Value t = Value::new_map();
    t.map().set("type", Value::str("boolean_literal"));
    t.map().set("value", Value::boolean(true));
    t.map().set("sem_type", Value::str("boolean"));
    Value out = Value::new_map();
    out.map().set("type", Value::str("constraint"));
    out.map().set("op", Value::str("=="));
    out.map().set("left", side);
    out.map().set("right", t);
    return out;
  };
  auto extract = [&](const Value& side) {
    std::string_view k = kind_of(side);
    if (k != node_kind::kConstraint && k != node_kind::kBinop)
      throw SemanticError(written::not_taken(side, "a side of an implication"));
    Side s{side.at("left"), side.at("right"), str(side.at("op")), "", ""};
    s.left_expr = traverse_expression(g, s.left, iters);
    s.right_expr = traverse_expression(g, s.right, iters);
    return s;
  };
  Side ant = extract(wrap_literal(antecedent));
  Side cons = extract(wrap_literal(consequent));

  // Forms 2 and 3: a bound that implies a binary is 1, as its contrapositive.
  auto binary_one = [&] {
    if (cons.op != "==" || !w.is_binary_var(cons.left)) return false;
    std::string_view rk = kind_of(cons.right);
    if (rk == node_kind::kNumber) return py_float(cons.right.get_or("value", Value::integer(0))) == 1.0;
    if (rk == node_kind::kBooleanLiteral) {
      const Value* v = cons.right.get("value");
      return v && v->is_bool() && v->as_bool();
    }
    return false;
  };
  const bool ant_number = kind_of(ant.right) == node_kind::kNumber;
  // The binary being 0 makes the antecedent fail.
  if (binary_one() && (ant.op == ">" || ant.op == ">=") && ant_number)
    require_switchable(g, ant.left, ant.right, ant.op, kNeedFalse);
  if (binary_one() && ant.op == ">" && ant_number) {
    add_code_line(script_out(g), "model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr +
                                     " <= " + ant.right_expr + ", name=" + w.name("_indicator_contra") + ")");
    return;
  }
  if (binary_one() && ant.op == ">=" && ant_number) {
    // Below the bound by the comparison's gap: 1 over whole numbers. An
    // indicator switches no big-M, so the gap is the least one.
    const double e = -comparison_thresholds(g, ant.left, ant.right, false).at.below;
    std::optional<double> c = float_value(ant.right.get_or("value", Value::integer(0)));
    if (c)
      add_code_line(script_out(g), "model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr +
                                       " <= " + num(*c - e) + ", name=" + w.name("_indicator_contra_ge") + ")");
    else
      add_code_line(script_out(g), "model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr + " <= (" +
                                       ant.right_expr + " - " + num(e) + "), name=" + w.name("_indicator_contra_ge") +
                                       ")");
    return;
  }

  // Form 4: a binary compared with 0 or 1 switches the consequent.
  std::string_view ark = kind_of(ant.right);
  if ((ant.op == "==" || ant.op == ">=" || ant.op == "<=") && w.is_binary_var(ant.left) &&
      (ark == node_kind::kNumber || ark == node_kind::kBooleanLiteral)) {
    std::optional<double> v = float_value(ant.right.get_or("value", Value::integer(0)));
    const char* value = nullptr;
    if (v) {
      if (ant.op == "==" && (*v == 0.0 || *v == 1.0)) value = *v == 1.0 ? "1" : "0";
      else if (ant.op == ">=" && *v == 1.0) value = "1";
      else if (ant.op == "<=" && *v == 0.0) value = "0";
    }
    const std::string& co = cons.op;
    if (value && (co == "==" || co == ">=" || co == "<=" || co == ">" || co == "<")) {
      // The binary at `value` makes the consequent hold.
      require_switchable(g, cons.left, cons.right, co, kNeedTrue);
      // A strict consequent keeps the comparison's gap: the least one, as an
      // indicator switches no big-M (a gap of the sides' range would cut
      // points off that the consequent allows).
      const ComparisonThresholds thresholds = comparison_thresholds(g, cons.left, cons.right, false);
      const switched::Thresholds& at = thresholds.at;
      // A huge coefficient on an integer column (the indicator's own among
      // them) is cut down first: the solver counts a binary within its
      // integrality tolerance of 1 as 1, and the coefficient would carry
      // that slack past the row's own tolerance. The consequent is then one
      // or two half-lines, each its own indicator.
      struct Half {
        bool at_least;
        double t;
        double cut_t;  // where a cut reads it: on a grid, a value the difference takes
      };
      std::vector<Half> halves;
      // (on a grid each half-line is cut at a value the difference takes,
      // half a step short of the next: rounding never moves a value past it)
      const bool grid = !thresholds.continuous;
      const double margin = grid ? thresholds.gap / 2 : 0.0;
      if (co == "==" || co == "<=") halves.push_back({false, 0.0, grid ? at.at_most : 0.0});
      if (co == "==" || co == ">=") halves.push_back({true, 0.0, grid ? at.at_least : 0.0});
      if (co == "<") halves.push_back({false, at.below, at.below});
      if (co == ">") halves.push_back({true, at.above, at.above});
      std::vector<std::optional<CutRow>> cuts;
      bool any_cut = false;
      for (const Half& h : halves) {
        cuts.push_back(cut_dominant_row(g, cons.left, cons.right, h.at_least, h.cut_t, margin));
        any_cut = any_cut || cuts.back().has_value();
      }
      if (any_cut) {
        for (size_t i = 0; i < halves.size(); ++i) {
          const std::string half = cuts[i] ? cuts[i]->text + " <= " + float_repr(cuts[i]->rhs)
                                           : "(" + cons.left_expr + ") - (" + cons.right_expr + ")" +
                                                 (halves[i].at_least ? " >= " : " <= ") + float_repr(halves[i].t);
          add_code_line(script_out(g), "model.addGenConstrIndicator(" + ant.left_expr + ", " + value + ", " + half +
                                           ", name=" + w.name("_indicator") + ")");
        }
        return;
      }
      const std::string gap = num(co == ">" ? at.above : -at.below);
      std::string body = co == ">"   ? cons.left_expr + " >= (" + cons.right_expr + ") + " + gap
                         : co == "<" ? cons.left_expr + " <= (" + cons.right_expr + ") - " + gap
                                     : gurobi_comparison_expr(cons.left_expr, co, cons.right_expr);
      if (gap_by_instance(g, cons.left, cons.right, thresholds.continuous)) {
        const bool strict = co == ">" || co == "<";
        body = gap_units_row("(" + cons.left_expr + ") - (" + cons.right_expr + ")",
                             co == ">"   ? ">="
                             : co == "<" ? "<="
                                         : co,
                             co == ">"   ? gap
                             : co == "<" ? "-" + gap
                                         : "0.0",
                             strict);
      }
      add_code_line(script_out(g), "model.addGenConstrIndicator(" + ant.left_expr + ", " + value + ", " + body +
                                       ", name=" + w.name("_indicator") + ")");
      return;
    }
  }

  // Form 5: a flag for the antecedent, rows for the consequent.
  const std::string f = "implication_flag_" + prefix;
  if (iters.is_map() && !iters.map().empty())
    add_code_line(script_out(g),
                  f + " = model.addVar(vtype=GRB.BINARY)  # 1 if antecedent true (auto-named inside loop)");
  else add_code_line(script_out(g), f + " = model.addVar(vtype=GRB.BINARY, name='" + f + "')  # 1 if antecedent true");
  const std::string d = "(" + ant.left_expr + " - " + ant.right_expr + ")";
  auto ind = [&](int value, const std::string& body, const char* s) {
    add_code_line(script_out(g), "model.addGenConstrIndicator(" + f + ", " + std::to_string(value) + ", " + body +
                                     ", name=" + w.name(s) + ")");
  };
  auto row_to = [&](const std::string& tag_prefix) {
    return [&, tag_prefix](const std::string& body, const std::string& tag) {
      std::string t = tag_prefix + tag;
      if (!t.empty() && t.back() == '_') t.pop_back();
      add_code_line(script_out(g), "model.addConstr(" + body + ", name=" + w.name(t) + ")");
    };
  };
  auto side_of = [&](const std::string& s) {
    return [&, s] {
      add_code_line(script_out(g), s + " = model.addVar(vtype=GRB.BINARY)");
      return s;
    };
  };
  // The flag must be 1 where the antecedent holds: f = 0 makes it fail. An
  // inequality takes indicator constraints (no big-M), the flag's truth
  // stated exactly both ways, with the least gap as they switch no big-M;
  // an equality or "!=" takes switched rows.
  const ComparisonThresholds ant_thresholds = comparison_thresholds(g, ant.left, ant.right, false);
  const switched::Thresholds& at = ant_thresholds.at;
  const std::string above = num(at.above), below = num(-at.below);
  // A half-line of the antecedent's difference; where the data gives its
  // coefficients in a loop, its gap read at each instance (see
  // _tarvo_gap_units).
  const bool by_instance = gap_by_instance(g, ant.left, ant.right, ant_thresholds.continuous);
  auto half = [&](bool at_least, const std::string& t, bool gap) {
    return by_instance ? gap_units_row(d, at_least ? ">=" : "<=", t, gap) : d + (at_least ? " >= " : " <= ") + t;
  };
  if (ant.op == ">=" || ant.op == ">" || ant.op == "<=" || ant.op == "<")
    require_switchable(g.with_need(kNeedBoth), ant.left, ant.right, ant.op, kNeedFalse);
  if (ant.op == ">=") {
    ind(1, half(true, "0", false), "_ant_ge_ind1");
    ind(0, half(false, "-" + below, true), "_ant_ge_ind0");
  } else if (ant.op == ">") {
    ind(1, half(true, above, true), "_ant_gt_ind1");
    ind(0, half(false, "0", false), "_ant_gt_ind0");
  } else if (ant.op == "<=") {
    ind(1, half(false, "0", false), "_ant_le_ind1");
    ind(0, half(true, above, true), "_ant_le_ind0");
  } else if (ant.op == "<") {
    ind(1, half(false, "-" + below, true), "_ant_lt_ind1");
    ind(0, half(true, "0", false), "_ant_lt_ind0");
  } else if (ant.op == "==" || ant.op == "!=") {
    const EmitParts sides = g.with_need(kNeedBoth);
    switched_comparison_rows(sides, ant.left, ant.right, ant.left_expr, ant.right_expr, ant.op, f, kNeedFalse,
                             row_to("_ant"), side_of(f + "_side"));
  } else {
    throw SemanticError(written::not_taken(node.at("antecedent"), "the antecedent of an implication"));
  }
  // f = 1 makes the consequent hold.
  if (cons.op != "==" && cons.op != ">=" && cons.op != ">" && cons.op != "<=" && cons.op != "<" && cons.op != "!=")
    throw SemanticError(written::not_taken(node.at("consequent"), "the consequent of an implication"));
  switched_comparison_rows(g, cons.left, cons.right, cons.left_expr, cons.right_expr, cons.op, f, kNeedTrue,
                           row_to("_cons"), side_of(f + "_cons_side"));
}

}  // namespace tarvo::gurobi
