// Checks of the model's logic as written (see point_checks.hpp). A formula
// is written as Python text the script evaluates where the constraint's
// loops stand: ('bool', b), ('not', f), ('and' | 'or' | 'imp' | 'is', f, g)
// and ('cmp', op, expression, [(coefficient, truth), ...]), meaning
// expression + sum(coefficient * truth) op 0, the expression a gurobipy
// expression (or a number) and each truth a formula read as 0 or 1.
#include "backends/gurobi/constraints/point_checks.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/host_object.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "common/restore.hpp"
#include "model/build_place.hpp"
#include "model/logic_reading.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

using logic_reading::data_part;
using logic_reading::is_comparison;
using logic_reading::kDeepest;
using nodes::field_is;
using nodes::kind_of;
using nodes::unwrap_parens;

namespace {

struct Unreadable {};

// A numeric part: expressions and truths (read as 0/1), each with the text
// of its coefficient.
struct Num {
  std::vector<std::pair<std::string, std::string>> terms;
  // Each truth with its coefficient, and the clauses of the loops it is
  // repeated over where a sum of truths gave it (" for i in R").
  struct Truth {
    std::string coef, text, clauses;
  };
  std::vector<Truth> truths;

  void add(const Num& o, const std::string& k);
};

std::string scaled(const std::string& c, const std::string& k) {
  if (k == "1") return c;
  if (c == "1") return k;
  return "(" + k + ") * (" + c + ")";
}

void Num::add(const Num& o, const std::string& k) {
  for (const auto& [c, e] : o.terms) terms.emplace_back(scaled(c, k), e);
  for (const Truth& t : o.truths) truths.push_back({scaled(t.coef, k), t.text, t.clauses});
}

std::string op_text(const Value& node) {
  const Value* op = node.get("op");
  if (!op || !op->is_str()) throw Unreadable{};
  return op->as_str();
}

bool is_truth_literal(const Value& node) { return field_is(node, "type", node_kind::kBooleanLiteral); }

bool has_truth(const Value& node, int depth) {
  const std::optional<bool> held = logic_reading::has_truth(node, depth, kDeepest);
  if (!held) throw Unreadable{};
  return *held;
}

// Whether the constraint holds logic the rows alone do not show as written
// (a boolean variable in arithmetic is a number: only comparisons, logical
// operators and truth literals are logic); a forall, whether one inside does.
bool holds_logic(const Value& c, int depth) {
  if (depth > kDeepest || !c.is_map()) return false;
  std::string_view k = kind_of(c);
  if (k == node_kind::kForallConstraint) {
    if (const Value* one = c.get("constraint"); one && holds_logic(*one, depth + 1)) return true;
    if (const Value* many = c.get("constraints"); many && many->is_sequence())
      for (const Value& item : many->items())
        if (holds_logic(item, depth + 1)) return true;
    return false;
  }
  if (k == node_kind::kImplicationConstraint) return true;
  if (k != node_kind::kConstraint) return false;
  const Value* op = c.get("op");
  if (op && op->is_str() && (op->as_str() == "<" || op->as_str() == ">" || op->as_str() == "!=")) return true;
  try {
    return has_truth(c.get_or("left", Value()), 0) || has_truth(c.get_or("right", Value()), 0);
  } catch (const Unreadable&) {
    return false;
  }
}

class Reader {
 public:
  Reader(const EmitParts& g, const Value& iters) : g_(g), iters_(iters) {}

  // Arithmetic read as a gurobipy expression of its own: names, cells,
  // numbers, sums and the four operations over them.
  bool plain(const Value& node, int depth) {
    return logic_reading::plain_arithmetic(node, depth, kDeepest, [&](const Value* name) {
      return name && find_declaration(inputs(g_), *name, {node_kind::kDexpr, node_kind::kDexprIndexed});
    });
  }

  bool decided_by_data(const Value& node) { return !expr_depends_on_decision_var(inputs(g_), node); }

  // The text of arithmetic without truths: a gurobipy expression, or a
  // number where it reads data only.
  std::string arithmetic(const Value& node, int depth) {
    // (data alone is a number the script computes, truths of data in it too:
    // `n > i ? 1 : 2`)
    if (!decided_by_data(node) && (has_truth(node, depth) || !plain(node, depth))) throw Unreadable{};
    return traverse_expression(g_, node, iters_);
  }

  Num num(const Value& node_in, int depth) {
    if (depth > kDeepest) throw Unreadable{};
    const Value node = unwrap_parens(node_in);
    if (!node.is_map()) throw Unreadable{};
    Num n;
    if (nodes::truth_valued(node) || is_truth_literal(node)) {
      n.truths.push_back({"1", truth(node, depth + 1), ""});
      return n;
    }
    std::string_view k = kind_of(node);
    if (logic_reading::data_choice(node) && has_truth(node, depth)) {
      // A choice on the data with truths in a branch: each branch's parts
      // count where the script finds its condition so, and only there are
      // they read (`i > 1 ? (x[i-1] >= 1) : 0` has no x[0]).
      const std::string when = condition(node);
      auto taken = [&](const Value& branch, const std::string& held) {
        const Num b = num(branch, depth + 1);
        for (const auto& [c, e] : b.terms)
          n.terms.emplace_back("1", "(" + scaled(c, "1") + " * (" + e + ") if " + held + " else 0)");
        for (const Num::Truth& t : b.truths)
          n.truths.push_back(
              {t.coef, t.text, (t.clauses.empty() ? " for _tarvo_taken in (0,)" : t.clauses) + " if " + held});
      };
      taken(node.at("then"), when);
      taken(node.at("else"), "not " + when);
      return n;
    }
    if (k == node_kind::kUminus) {
      n.add(num(node.get_or("value", node.get_or("expression", Value())), depth + 1), "-1");
      return n;
    }
    if (k == node_kind::kSum && has_truth(node, depth)) {
      // A sum of truths (a count): its terms written over the sum's own
      // loops, each truth repeated where the script runs them.
      with_sum_loops(g_, node, iters_, [&](const Value& inner, const std::string& clauses) {
        Reader term(g_, inner);
        const Num body = term.num(node.at("expression"), depth + 1);
        for (const auto& [c, e] : body.terms)
          n.terms.emplace_back("1", "gp.quicksum(" + scaled(c, "1") + " * (" + e + ")" + clauses + ")");
        for (const Num::Truth& t : body.truths)
          n.truths.push_back({t.coef, t.text, t.clauses.empty() ? clauses : clauses + t.clauses});
      });
      return n;
    }
    if (k == node_kind::kBinop) {
      const Value left = node.get_or("left", Value()), right = node.get_or("right", Value());
      const bool lt = has_truth(left, depth), rt = has_truth(right, depth);
      if (lt || rt) {
        const std::string op = op_text(node);
        if (op == "+" || op == "-") {
          n.add(num(left, depth + 1), "1");
          n.add(num(right, depth + 1), op == "+" ? "1" : "-1");
        } else if (op == "*" && !lt && decided_by_data(left)) {
          n.add(num(right, depth + 1), arithmetic(left, depth + 1));
        } else if (op == "*" && !rt && decided_by_data(right)) {
          n.add(num(left, depth + 1), arithmetic(right, depth + 1));
        } else if (op == "/" && !rt && kind_of(unwrap_parens(right)) == node_kind::kNumber &&
                   nodes::float_of(unwrap_parens(right).get_or("value", Value())) != 0.0) {
          n.add(num(left, depth + 1), "1 / (" + arithmetic(right, depth + 1) + ")");
        } else {
          throw Unreadable{};
        }
        return n;
      }
    }
    n.terms.emplace_back("1", arithmetic(node, depth + 1));
    return n;
  }

  std::string truth(const Value& node_in, int depth) {
    if (depth > kDeepest) throw Unreadable{};
    const Value node = unwrap_parens(node_in);
    if (!node.is_map()) throw Unreadable{};
    std::string_view k = kind_of(node);
    if (k == node_kind::kBooleanLiteral)
      return node.get_or("value", Value()).truthy() ? "('bool', True)" : "('bool', False)";
    // A truth of data alone (`d < "b"`) is decided where the script runs.
    if (decided_by_data(node)) return "('bool', bool(" + emit_index_condition(g_, node, iters_) + "))";
    if (k == node_kind::kAnd || k == node_kind::kOr) {
      // A chain of one connective is one formula of all its parts, left to
      // right: a long written-out conjunction is not read as deep as it is long.
      std::string out = k == node_kind::kAnd ? "('and'" : "('or'";
      std::vector<Value> todo{node};
      while (!todo.empty()) {
        const Value n = unwrap_parens(todo.back());
        todo.pop_back();
        if (kind_of(n) == k) {
          todo.push_back(n.get_or("right", Value()));
          todo.push_back(n.get_or("left", Value()));
        } else {
          out += ", " + truth(n, depth + 1);
        }
      }
      return out + ")";
    }
    if (k == node_kind::kImplies)
      return "('imp', " + truth(node.at("left"), depth + 1) + ", " + truth(node.at("right"), depth + 1) + ")";
    // A choice on the data between truths: the one the script's condition takes.
    if (logic_reading::data_choice(node))
      return "(" + truth(node.at("then"), depth + 1) + " if " + condition(node) + " else " +
             truth(node.at("else"), depth + 1) + ")";
    if (k == node_kind::kNot)
      return "('not', " + truth(node.get_or("value", node.get_or("expression", Value())), depth + 1) + ")";
    // (a hand-built tree may write a comparison inside logic as a constraint node)
    if (k == node_kind::kBinop || k == node_kind::kConstraint) {
      const std::string op = op_text(node);
      if (!is_comparison(op)) throw Unreadable{};
      return comparison(node.at("left"), op, node.at("right"), depth);
    }
    if ((k == node_kind::kName || k == node_kind::kIndexedName) && field_is(node, "sem_type", "boolean")) {
      // A boolean variable standing as a truth: it is 1.
      Num n;
      n.terms.emplace_back("1", arithmetic(node, depth + 1));
      n.terms.emplace_back("1", "-0.5");
      return cmp(">=", n);
    }
    throw Unreadable{};
  }

  // left op right: between two truths "==" and "!=" relate the truths;
  // otherwise their difference against 0, truths read as 0/1.
  std::string comparison(const Value& left, const std::string& op, const Value& right, int depth) {
    if (truthy(left) && truthy(right) && (op == "==" || op == "!=")) {
      const std::string is = "('is', " + truth(left, depth + 1) + ", " + truth(right, depth + 1) + ")";
      return op == "==" ? is : "('not', " + is + ")";
    }
    Num n = num(left, depth + 1);
    n.add(num(right, depth + 1), "-1");
    return cmp(op, n);
  }

  // The condition of a choice on the data, as the script reads it there.
  std::string condition(const Value& choice) {
    return "(" + traverse_expression(g_, choice.at("condition"), iters_) + ")";
  }

  static std::string cmp(const std::string& op, const Num& n) {
    std::string sum;
    for (const auto& [c, e] : n.terms)
      sum += (sum.empty() ? "" : " + ") + (c == "1" ? "(" + e + ")" : "(" + c + ") * (" + e + ")");
    std::string truths;
    for (const Num::Truth& t : n.truths) {
      const std::string pair = "(" + t.coef + ", " + t.text + ")";
      truths += (truths.empty() ? "" : ", ") + (t.clauses.empty() ? pair : "*[" + pair + t.clauses + "]");
    }
    return "('cmp', '" + op + "', " + (sum.empty() ? std::string("0") : sum) + ", [" + truths + "])";
  }

  static bool truthy(const Value& node) {
    Value n = unwrap_parens(node);
    return nodes::truth_valued(n) || is_truth_literal(n) ||
           ((kind_of(n) == node_kind::kName || kind_of(n) == node_kind::kIndexedName) &&
            field_is(n, "sem_type", "boolean"));
  }

  // The constraint as text, for messages: logic and the arithmetic in it
  // printed as written (never as the script writes it).
  std::string text(const Value& node, int depth) {
    if (depth > kDeepest || !node.is_map()) return "...";
    std::string_view k = kind_of(node);
    auto side = [&](const char* key) { return text(node.get_or(key, Value()), depth + 1); };
    if (k == node_kind::kParens) return "(" + side("expression") + ")";
    if (k == node_kind::kAnd) return side("left") + " && " + side("right");
    if (k == node_kind::kOr) return side("left") + " || " + side("right");
    if (k == node_kind::kImplies) return side("left") + " => " + side("right");
    if (k == node_kind::kNot) return "!" + side("value");
    if (k == node_kind::kBooleanLiteral) return node.get_or("value", Value()).truthy() ? "true" : "false";
    if (k == node_kind::kConstraint && field_is(node, "op", "==") && is_truth_literal(node.get_or("right", Value())) &&
        node.at("right").get_or("value", Value()).truthy())
      return side("left");  // a truth standing as a constraint
    if (k == node_kind::kConstraint || (k == node_kind::kBinop && has_truth(node, depth)))
      return side("left") + " " + str(node.get_or("op", Value::str("?"))) + " " + side("right");
    if (k == node_kind::kUminus && has_truth(node, depth)) return "-" + side("value");
    if (k == node_kind::kImplicationConstraint) return side("antecedent") + " => " + side("consequent");
    return written::operand(node);
  }

  // The label as a Python expression: the constraint's line and text, and
  // the loop indices in force, read where the script runs.
  std::string label(const Value& c) {
    std::string body;
    try {
      body = text(c, 0);
    } catch (const Unreadable&) {
      body = "a constraint";
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.raised && !h.ordinary) throw;
      body = "a constraint";
    }
    if (body.size() > 200) body = body.substr(0, 197) + "...";
    std::string where;
    if (const Value* line = c.get("lineno"); line && line->is_integral()) where = "line " + str(*line) + ": ";
    if (const Value* name = c.get("label"); name && name->is_str()) where += name->as_str() + ": ";
    std::string out = str_repr(where + body);
    if (!iters_.is_map() || iters_.map().size() == 0) return out;
    std::string sep = " (where ";
    for (const auto& [name, python] : iters_.map().items()) {
      if (!name.is_str() || !python.is_str()) continue;
      out += " + " + str_repr(sep + name.as_str() + " = ") + " + repr(" + python.as_str() + ")";
      sep = ", ";
    }
    return sep == ", " ? out + " + ')'" : out;
  }

 private:
  const EmitParts& g_;
  const Value& iters_;
};

// What the script lists for logic the check cannot read.
constexpr std::string_view kUnread = "('unread', 'a part the check cannot read')";

// Runs `f`, which writes nothing where it fails: a part it cannot read (or
// a failure of the Exception family) leaves what it was to give unset, for
// the caller to list as unread; interruptions go on.
template <class F>
void leaving_out(F&& f) {
  try {
    f();
  } catch (const Unreadable&) {
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.raised && !h.ordinary) throw;
  }
}

}  // namespace

void write_point_check(const EmitParts& g, const Value& node, const Value& iters) {
  if (!holds_logic(node, 0)) return;
  if (kind_of(node) == node_kind::kForallConstraint) return constraint_forall_constraint(g, node, "", iters);
  Reader reader(g, iters);
  std::string formula;
  // Logic the check cannot read is listed as such: a point is never
  // vouched for against a constraint nobody read.
  formula = std::string(kUnread);
  leaving_out([&] {
    std::string read;
    if (kind_of(node) == node_kind::kImplicationConstraint) {
      read = "('imp', " + reader.truth(node.at("antecedent"), 1) + ", " + reader.truth(node.at("consequent"), 1) + ")";
    } else {
      const std::string op = op_text(node);
      if (!is_comparison(op)) {
        formula.clear();
        return;
      }
      read = reader.comparison(node.at("left"), op, node.at("right"), 0);
    }
    formula = read;
  });
  if (!formula.empty())
    add_code_line(script_out(g), "_tarvo_logic.append((model, " + reader.label(node) + ", " + formula + "))");
}

void generate_point_checks(const EmitParts& g, const Value& constraints, const Value& objective) {
  std::vector<Value> items;
  // (a model written row by row is a hundred thousand rows, each looked at
  // here: the lock is let go meanwhile)
  if (constraints.is_sequence())
    for (const Value& c : constraints.items()) {
      poll_signals();
      if (holds_logic(c, 0)) items.push_back(c);
    }
  bool objective_truths = false;
  leaving_out([&] { objective_truths = objective.is_map() && has_truth(objective, 0); });
  if (items.empty() && !objective_truths) return;
  add_code_line(script_out(g), "# The model's logic as written, which the solver's point is checked against");
  add_code_line(script_out(g), "_tarvo_logic = globals().setdefault('_tarvo_logic', [])");
  if (objective_truths) {
    std::string formula(kUnread);
    leaving_out([&] {
      script_out(g).statement_first = script_out(g).lines.size();  // (where a table it reads goes)
      const Value none = Value::new_map();
      Reader reader(g, none);
      formula = Reader::cmp("", reader.num(objective, 0));
    });
    add_code_line(script_out(g), "_tarvo_logic.append((model, None, " + formula + "))");
  }
  Restore<bool> scope(call_ctx(g).writing_checks);
  call_ctx(g).writing_checks = true;
  const Value* declarations = inputs(g).ast.is_map() ? inputs(g).ast.get("declarations") : nullptr;
  const size_t bounds = declarations ? declared_bound_count(*declarations, constraints) : 0;
  size_t i = 0;
  for (const Value& node : constraints.items()) {
    poll_signals();
    const size_t position = i++;
    if (!holds_logic(node, 0)) continue;
    call_ctx(g).constraint_index = position - std::min(position, bounds);
    call_ctx(g).constraint_node = node;
    ScriptOut& out = script_out(g);
    const size_t first = out.lines.size(), places = out.script_places.size();
    const int64_t indent = out.lines.indent_level;
    out.statement_first = first;
    bool written = false;
    leaving_out([&] {
      generate_single_constraint(g, node, "", Value::new_map());
      written = true;
    });
    if (!written) {
      // (a forall's loops given up part way: none of its lines stay)
      out.lines.truncate(first);
      out.lines.indent_level = indent;
      out.script_places.resize(places);
      continue;
    }
    note_place(out, first, constraint_place(position, bounds, node));
  }
  add_code_line(script_out(g), "");
}

}  // namespace tarvo::gurobi
