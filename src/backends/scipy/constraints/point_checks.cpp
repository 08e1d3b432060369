// Checks of the model's logic as written (see point_checks.hpp).
#include "backends/scipy/constraints/point_checks.hpp"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backends/scipy/column_index.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/rows.hpp"
#include "common/pyrepr.hpp"
#include "model/declarations.hpp"
#include "model/logic_reading.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

using logic_reading::data_part;
using logic_reading::is_comparison;
using logic_reading::kDeepest;
using nodes::field_is;
using nodes::kind_of;
using nodes::unwrap_parens;

namespace {

// A part of the logic the check cannot read, and what it is (for the
// message of the answer that cannot be vouched for).
struct Unreadable {
  std::string what = "a part the check cannot read";
};

std::string part_named(const Value& node) {
  const std::string_view k = kind_of(unwrap_parens(node));
  return "a part the check cannot read (" + (k.empty() ? std::string("a value") : std::string(k)) + ")";
}

// A numeric part: columns with coefficients, a constant, truths read as 0/1.
struct Num {
  std::map<int64_t, double> columns;
  double constant = 0.0;
  std::vector<std::pair<double, Value>> truths;

  bool constant_only() const { return columns.empty() && truths.empty(); }
  void add(const Num& o, double k) {
    for (const auto& [c, a] : o.columns) columns[c] += k * a;
    constant += k * o.constant;
    for (const auto& [a, t] : o.truths) truths.emplace_back(k * a, t);
  }
};

Value op_text(const Value& node) {
  const Value* op = node.get("op");
  if (!op || !op->is_str()) throw Unreadable{};
  return *op;
}

class Reader {
 public:
  Reader(const FormParts& g, const Value& env) : g_(g), env_(env) {}

  // Arithmetic the evaluator reads without making columns of its own: names,
  // cells, numbers, sums and the four operations over them.
  bool plain(const Value& node, int depth) {
    return logic_reading::plain_arithmetic(node, depth, kDeepest, [&](const Value* name) {
      return name && name->is_str() && dexpr_named(name->as_str());
    });
  }

  Num num(const Value& node_in, int depth) {
    if (depth > kDeepest) throw Unreadable{};
    const Value node = unwrap_parens(node_in);
    if (!node.is_map()) throw Unreadable{};
    if (nodes::truth_valued(node) || field_is(node, "type", node_kind::kBooleanLiteral)) {
      Num n;
      n.truths.emplace_back(1.0, truth(node, depth + 1));
      return n;
    }
    std::string_view k = kind_of(node);
    // A choice on the data with truths in a branch: the branch it takes
    // under the loop values.
    if (logic_reading::data_choice(node) && has_truth(node, depth)) return num(chosen(node), depth + 1);
    if (k == node_kind::kUminus) {
      Num n;
      n.add(num(node.get_or("value", node.get_or("expression", Value())), depth + 1), -1.0);
      return n;
    }
    if (k == node_kind::kSum && has_truth(node, depth)) {
      // A sum of truths (a count): each term read under its loop values.
      const Value body = node.get_or("expression", Value());
      Num n;
      for_each_sum_term(g_, node, env_, [&](const Value& term_env) {
        Reader term(g_, term_env);
        n.add(term.num(body, depth + 1), 1.0);
      });
      return n;
    }
    // (arithmetic over truths, or over parts the evaluator reads only as
    // constants of the data, `maxl(w[1], w[2]) * y`, is read part by part)
    if (k == node_kind::kBinop && (has_truth(node.get_or("left", Value()), depth) ||
                                   has_truth(node.get_or("right", Value()), depth) || !plain(node, depth))) {
      const std::string op = op_text(node).as_str();
      Num l = num(node.at("left"), depth + 1), r = num(node.at("right"), depth + 1);
      Num n;
      if (op == "+" || op == "-") {
        n.add(l, 1.0);
        n.add(r, op == "+" ? 1.0 : -1.0);
      } else if (op == "*" && l.constant_only()) {
        n.add(r, l.constant);
      } else if (op == "*" && r.constant_only()) {
        n.add(l, r.constant);
      } else if (op == "/" && r.constant_only() && r.constant != 0.0) {
        n.add(l, 1.0 / r.constant);
      } else {
        throw Unreadable{part_named(node)};
      }
      return n;
    }
    return num_plain(node, depth);
  }

  Value truth(const Value& node_in, int depth) {
    if (depth > kDeepest) throw Unreadable{};
    const Value node = unwrap_parens(node_in);
    if (!node.is_map()) throw Unreadable{};
    std::string_view k = kind_of(node);
    if (k == node_kind::kBooleanLiteral) {
      const Value* v = node.get("value");
      if (!v || !v->is_bool()) throw Unreadable{};
      return Value::list({Value::str("bool"), *v});
    }
    if (k == node_kind::kAnd || k == node_kind::kOr) {
      // A chain of one connective is one formula of all its parts, left to
      // right: a long written-out conjunction is not read as deep as it is long.
      std::vector<Value> parts{Value::str(k == node_kind::kAnd ? "and" : "or")};
      std::vector<Value> todo{node};
      while (!todo.empty()) {
        const Value n = unwrap_parens(todo.back());
        todo.pop_back();
        if (kind_of(n) == k) {
          todo.push_back(n.get_or("right", Value()));
          todo.push_back(n.get_or("left", Value()));
        } else {
          parts.push_back(truth(n, depth + 1));
        }
      }
      return Value::list(std::move(parts));
    }
    if (k == node_kind::kImplies)
      return Value::list({Value::str("imp"), truth(node.at("left"), depth + 1), truth(node.at("right"), depth + 1)});
    if (logic_reading::data_choice(node)) return truth(chosen(node), depth + 1);
    if (k == node_kind::kNot)
      return Value::list(
          {Value::str("not"), truth(node.get_or("value", node.get_or("expression", Value())), depth + 1)});
    // (a hand-built tree may write a comparison inside logic as a constraint node)
    if (k == node_kind::kBinop || k == node_kind::kConstraint) {
      const std::string op = op_text(node).as_str();
      if (!is_comparison(op)) throw Unreadable{};
      // (two texts of the data: a constant under the loop values)
      if (const std::optional<bool> texts = text_comparison(g_, node, env_))
        return Value::list({Value::str("bool"), Value::boolean(*texts)});
      return comparison(node.at("left"), op, node.at("right"), depth);
    }
    if ((k == node_kind::kName || k == node_kind::kIndexedName) && field_is(node, "sem_type", "boolean")) {
      // A boolean variable standing as a truth: it is 1.
      Num n = num_plain(node, depth);
      n.constant -= 0.5;
      return cmp(">=", n);
    }
    throw Unreadable{part_named(node)};
  }

  // left op right: between two truths "==" and "!=" relate the truths;
  // otherwise their difference against 0, truths read as 0/1.
  Value comparison(const Value& left, const std::string& op, const Value& right, int depth) {
    const bool lt = truthy(left), rt = truthy(right);
    if (lt && rt && (op == "==" || op == "!=")) {
      Value is = Value::list({Value::str("is"), truth(left, depth + 1), truth(right, depth + 1)});
      return op == "==" ? is : Value::list({Value::str("not"), is});
    }
    Num n = num(left, depth + 1);
    n.add(num(right, depth + 1), -1.0);
    return cmp(op, n);
  }

  static Value cmp(const std::string& op, const Num& n) {
    std::vector<Value> cols, coefs, truths;
    for (const auto& [c, a] : n.columns) {
      if (a == 0.0) continue;
      if (!std::isfinite(a)) throw Unreadable{};
      cols.push_back(Value::integer(c));
      coefs.push_back(Value::real(a));
    }
    for (const auto& [a, t] : n.truths) truths.push_back(Value::list({Value::real(a), t}));
    if (std::isinf(n.constant) && !op.empty()) {
      // A side of 1e20 or more is infinite: against finite columns and
      // truths the comparison is decided whatever the point.
      const bool below = n.constant < 0.0;
      const bool holds = op == "!=" || (below ? (op == "<=" || op == "<") : (op == ">=" || op == ">"));
      return Value::list({Value::str("bool"), Value::boolean(holds)});
    }
    if (!std::isfinite(n.constant)) throw Unreadable{};
    return Value::list({Value::str("cmp"), Value::str(op), Value::list(std::move(cols)), Value::list(std::move(coefs)),
                        Value::real(n.constant), Value::list(std::move(truths))});
  }

  static bool truthy(const Value& node) {
    Value n = unwrap_parens(node);
    return nodes::truth_valued(n) || field_is(n, "type", node_kind::kBooleanLiteral) ||
           ((kind_of(n) == node_kind::kName || kind_of(n) == node_kind::kIndexedName) &&
            field_is(n, "sem_type", "boolean"));
  }

  // The branch a choice on the data takes under the loop values, as the
  // evaluator chooses it.
  Value chosen(const Value& choice) {
    LinearForm c;
    try {
      c = eval_expr(g_, choice.at("condition"), env_);
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.interrupt || h.exit || h.recursion || h.memory) throw;
      throw Unreadable{part_named(choice)};
    }
    if (!c.ground()) throw Unreadable{part_named(choice)};
    return choice.at(c.constant.truthy() ? "then" : "else");
  }

  bool has_truth(const Value& node, int depth) {
    const std::optional<bool> held = logic_reading::has_truth(node, depth, kDeepest);
    if (!held) throw Unreadable{};
    return *held;
  }

 private:
  // Arithmetic the evaluator reads, over the declared variables' columns only.
  Num num_plain(const Value& node, int depth) {
    // (a choice its condition makes on the data alone, `k > 0 ? 1 : 2`, is
    // read as the evaluator reads it)
    const bool chosen =
        (kind_of(node) == node_kind::kConditional && reads_data_only(node.get_or("condition", Value()), depth) &&
         !has_truth(node.get_or("then", Value()), depth) && !has_truth(node.get_or("else", Value()), depth)) ||
        reads_data_only(node, depth);
    if (!chosen && !plain(node, depth)) throw Unreadable{part_named(node)};
    LinearForm f;
    try {
      f = eval_expr(g_, node, env_);
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (!chosen || h.interrupt || h.exit) throw;
      throw Unreadable{part_named(node)};
    }
    if (!f.coef_node.is_none() || !f.constant.is_number()) throw Unreadable{part_named(node)};
    Num n;
    n.constant = f.constant.to_double();
    for (const auto& [name, a] : f.coefs.items()) {
      const int64_t* col = column_model(g_).var_indices->find(name);
      if (!col || *col < 0 || static_cast<size_t>(*col) >= column_model(g_).variable_pass_columns) throw Unreadable{};
      n.columns[*col] += a;
    }
    return n;
  }

  // Whether `node` names nothing but data and loop values (a name the tree
  // does not say of is data unless the model declares it a variable or a
  // decision expression).
  bool reads_data_only(const Value& node, int depth) {
    if (depth > kDeepest) return false;
    if (node.is_sequence()) {
      for (const Value& item : node.items())
        if (!reads_data_only(item, depth + 1)) return false;
      return true;
    }
    if (!node.is_map()) return true;
    const std::string_view k = kind_of(node);
    if (k == node_kind::kName || k == node_kind::kIndexedName) {
      const name_refs::RefersTo r = name_refs::refers_to(node);
      if (r == name_refs::RefersTo::Variable || r == name_refs::RefersTo::Dexpr) return false;
      if (r == name_refs::RefersTo::Unknown) {
        const Value* n = node.get(k == node_kind::kName ? "value" : "name");
        if (!n || !n->is_str() ||
            declared_as(n->as_str(),
                        {node_kind::kDvar, node_kind::kDvarIndexed, node_kind::kDexpr, node_kind::kDexprIndexed}))
          return false;
      }
    }
    bool data = true;
    node.map().for_each([&](const Value&, const Value& v) { data = data && reads_data_only(v, depth + 1); });
    return data;
  }

  // Whether `name` is a decision expression (whose body may hold anything).
  bool dexpr_named(const std::string& name) { return declared_as(name, {node_kind::kDexpr, node_kind::kDexprIndexed}); }

  bool declared_as(const std::string& name, std::initializer_list<std::string_view> kinds) {
    const Value key = Value::str(name);
    for (std::string_view kind : kinds) {
      const Value k = Value::str(std::string(kind));
      if (model_decls(g_).find(key, &k)) return true;
    }
    return false;
  }

  FormParts g_;
  const Value& env_;
};

// Whether the constraint holds logic the rows alone do not show as written.
bool has_logic(Reader& reader, const Value& c) {
  std::string_view k = kind_of(c);
  if (k == node_kind::kImplicationConstraint) return true;
  if (k != node_kind::kConstraint) return false;
  const Value* op = c.get("op");
  if (op && op->is_str() && (op->as_str() == "<" || op->as_str() == ">" || op->as_str() == "!=")) return true;
  // (a boolean variable in arithmetic is a number: only comparisons,
  // logical operators and truth literals are logic)
  return reader.has_truth(c.get_or("left", Value()), 0) || reader.has_truth(c.get_or("right", Value()), 0);
}

// The constraint as OPL text, for messages: logic and the arithmetic in it
// printed as written, in the words of the gurobipy back end's check.
std::string logic_text(const EvalParts& g, const Value& node, int depth) {
  if (depth > kDeepest || !node.is_map()) return "...";
  std::string_view k = kind_of(node);
  auto side = [&](const char* key) { return logic_text(g, node.get_or(key, Value()), depth + 1); };
  if (k == node_kind::kParens) return "(" + side("expression") + ")";
  if (k == node_kind::kAnd) return side("left") + " && " + side("right");
  if (k == node_kind::kOr) return side("left") + " || " + side("right");
  if (k == node_kind::kImplies) return side("left") + " => " + side("right");
  if (k == node_kind::kNot) return "!" + side("value");
  if (k == node_kind::kBooleanLiteral) return node.get_or("value", Value()).truthy() ? "true" : "false";
  if (k == node_kind::kConstraint && field_is(node, "op", "==") &&
      field_is(node.get_or("right", Value()), "type", node_kind::kBooleanLiteral) &&
      node.at("right").get_or("value", Value()).truthy())
    return side("left");  // a truth standing as a constraint
  if (k == node_kind::kConstraint || (k == node_kind::kBinop && nodes::truth_valued(node)))
    return side("left") + " " + str(node.get_or("op", Value::str("?"))) + " " + side("right");
  if (k == node_kind::kImplicationConstraint) return side("antecedent") + " => " + side("consequent");
  return written::operand(node);
}

std::string label_of(const EvalParts& g, const Value& c, const Value& env) {
  std::string text;
  try {
    text = logic_text(g, c, 0);
  } catch (const std::exception&) {
    text = "a constraint";
  }
  if (text.size() > 200) text = text.substr(0, 197) + "...";
  std::string where;
  if (const Value* line = c.get("lineno"); line && line->is_integral()) where = "line " + str(*line) + ": ";
  if (const Value* label = c.get("label"); label && label->is_str()) where += label->as_str() + ": ";
  std::string loop;
  if (env.is_map())
    for (const auto& [name, value] : env.map().items()) {
      if (!name.is_str() || (!value.is_number() && !value.is_str() && !value.is_tuple())) continue;
      loop += (loop.empty() ? " (where " : ", ") + name.as_str() + " = " + repr_clipped(value, 40);
    }
  if (!loop.empty()) loop += ")";
  return where + text + loop;
}

}  // namespace

void record_point_check(const FormParts& g, const Value& constraint, const Value& env) {
  if (!constraint.is_map()) return;
  const Value loop = env.is_map() ? env : Value::new_map();
  Reader reader(g, loop);
  try {
    if (!has_logic(reader, constraint)) return;
  } catch (const Unreadable&) {
    return;  // (no logic that can be told: its rows are checked as rows)
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.interrupt || h.exit) throw;
    return;
  }
  // Logic the check cannot read is listed as such: a point is never
  // vouched for against a constraint nobody read.
  auto unread = [&](const std::string& what) {
    row_model(g).point_checks.push_back(Value::list(
        {Value::str(label_of(g, constraint, loop)), Value::list({Value::str("unread"), Value::str(what)})}));
  };
  try {
    Value formula;
    if (kind_of(constraint) == node_kind::kImplicationConstraint) {
      formula = Value::list({Value::str("imp"), reader.truth(constraint.at("antecedent"), 1),
                             reader.truth(constraint.at("consequent"), 1)});
    } else {
      const std::string op = op_text(constraint).as_str();
      if (!is_comparison(op)) return;
      formula = reader.comparison(constraint.at("left"), op, constraint.at("right"), 0);
    }
    row_model(g).point_checks.push_back(Value::list({Value::str(label_of(g, constraint, loop)), formula}));
  } catch (const Unreadable& u) {
    unread(u.what);
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.interrupt || h.exit) throw;
    unread("a part the check cannot read");
  }
}

std::optional<Value> objective_point_check(const FormParts& g, const Value& expression) {
  const Value env = Value::new_map();
  Reader reader(g, env);
  try {
    if (!reader.has_truth(expression, 0)) return std::nullopt;
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.interrupt || h.exit) throw;
    return std::nullopt;
  }
  std::string what = "a part the check cannot read";
  try {
    Num n = reader.num(expression, 0);
    return Reader::cmp("", n);
  } catch (const Unreadable& u) {
    what = u.what;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.interrupt || h.exit) throw;
  }
  // (truths the check cannot read: no point is vouched for on them)
  return Value::list({Value::str("unread"), Value::str(what)});
}

}  // namespace tarvo::scipy
