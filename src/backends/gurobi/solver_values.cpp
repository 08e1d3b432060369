// Values gurobipy cannot take as the model means them, refused while the
// script is written wherever they are known then: constants of 1e20 and
// more (Gurobi reads them as infinite), coefficients above 1e15, constants
// that infinities make undefined. Only linear parts made of numbers, scalar
// data and scalar variables are read; anything else is left to the script.
#include <cmath>
#include <functional>
#include <sstream>
#include <optional>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/solver_numbers.hpp"
#include "model/node_kinds.hpp"
#include "model/script_lines.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/passes.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

namespace {

struct Linear {
  std::vector<std::pair<std::string, double>> coefs;  // in order of appearance
  double constant = 0.0;

  void add(const Linear& o, double scale) {
    for (const auto& [name, a] : o.coefs) {
      bool found = false;
      for (auto& [n, b] : coefs)
        if (n == name) {
          b += scale * a;
          found = true;
        }
      if (!found) coefs.emplace_back(name, scale * a);
    }
    constant += scale * o.constant;
  }
  void scale(double s) {
    for (auto& c : coefs) c.second *= s;
    constant *= s;
  }
};

}  // namespace

namespace {

// `cell_name`, where given, names a cell of an indexed variable as the model
// writes it (`x[1]`, `x[i]` in a loop): each cell so written is one column.
using CellName = std::function<std::string(const Value&)>;

std::optional<Linear> linear_of(const Inputs& in, const Value& node, const Value& iters,
                                const CellName* cell_name = nullptr) {
  DepthGuard guard(" while reading the numbers of an expression");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  Linear out;
  if (k == node_kind::kNumber) {
    const Value& v = n.get_or("value", Value());
    if (!v.is_number()) return std::nullopt;
    out.constant = v.to_double();
    return out;
  }
  if (k == node_kind::kName) {
    const Value& v = n.get_or("value", Value());
    if (!v.is_str() || (iters.is_map() && iters.map().contains(script_key(v)))) return std::nullopt;
    if (const Value* d = find_declaration(in, v)) {
      if (d->node_type() == node_kind::kDvar) {
        out.coefs.emplace_back(v.as_str(), 1.0);
        return out;
      }
      if (d->node_type() == node_kind::kDvarIndexed) return std::nullopt;
    }
    const Value* datum = in.data_dict.is_map() ? in.data_dict.map().find(v) : nullptr;
    if (!datum || !datum->is_number()) return std::nullopt;
    out.constant = datum->to_double();
    return out;
  }
  if (cell_name && nodes::truth_valued(n)) {
    // A truth in arithmetic: a 0/1 column of its own.
    std::ostringstream key;
    key << "?" << static_cast<const void*>(&n.map());
    out.coefs.emplace_back(key.str(), 1.0);
    return out;
  }
  if (k == node_kind::kIndexedName && cell_name) {
    const Value* base = n.get("name");
    const Value* d = base ? find_declaration(in, *base) : nullptr;
    if (!d || d->node_type() != node_kind::kDvarIndexed) return std::nullopt;
    out.coefs.emplace_back((*cell_name)(n), 1.0);
    return out;
  }
  if (k == node_kind::kUminus) {
    std::optional<Linear> inner = linear_of(in, n.get_or("value", Value()), iters, cell_name);
    if (inner) inner->scale(-1.0);
    return inner;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  if (!op || !op->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  if (o != "+" && o != "-" && o != "*" && o != "/") return std::nullopt;
  std::optional<Linear> l = linear_of(in, n.get_or("left", Value()), iters, cell_name);
  if (!l) return std::nullopt;
  std::optional<Linear> r = linear_of(in, n.get_or("right", Value()), iters, cell_name);
  if (!r) return std::nullopt;
  if (o == "+" || o == "-") {
    l->add(*r, o == "+" ? 1.0 : -1.0);
    return l;
  }
  if (o == "/") {
    if (!r->coefs.empty() || r->constant == 0.0) return std::nullopt;
    l->scale(1.0 / r->constant);
    return l;
  }
  if (l->coefs.empty()) std::swap(l, r);
  if (!r->coefs.empty()) return std::nullopt;
  l->scale(r->constant);
  return l;
}

}  // namespace

void check_constraint_values(const EmitParts& g, const Value& left, const std::string& op, const Value& right,
                             const Value& iters) {
  // A cell is named by its node, and written as the user wrote it only in a
  // refusal (writing an expression's text may write lines for it).
  std::vector<Value> cells;
  const CellName cell = [&](const Value& node) {
    cells.push_back(node);
    return "#" + std::to_string(cells.size() - 1);
  };
  auto name_of = [&](const std::string& name) {
    if (name.starts_with('?')) return std::string("a truth value");
    if (name.starts_with('#'))
      return str_repr(one_line(traverse_expression(g, cells[std::stoul(name.substr(1))], iters, true)));
    return str_repr(name);
  };
  std::optional<Linear> l = linear_of(inputs(g), left, iters, &cell);
  if (!l) return;
  std::optional<Linear> r = linear_of(inputs(g), right, iters, &cell);
  if (!r) return;
  const double rhs = r->constant - l->constant;
  l->add(*r, -1.0);
  const std::optional<int64_t> line = call_ctx(g).statement_line;  // (the file is added where it is caught)
  auto text = [&] {
    return traverse_expression(g, left, iters, true) + " " + op + " " + traverse_expression(g, right, iters, true);
  };
  // A column scaled by an infinity (`infinity`, or 1e20 and more) leaves its
  // constant part undefined too: the coefficient is the fault to name.
  for (const auto& [name, a] : l->coefs)
    if (!std::isfinite(a))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(a) + " of " + name_of(name) +
                              " in the constraint '" + text() + "' is " +
                              (std::isnan(a) ? "undefined (NaN)" : kInfiniteCoefficient) + ".",
                          line);
  if (std::isnan(rhs))
    throw SemanticError("Semantic Error: the constant part of the constraint '" + text() +
                            "' is undefined (NaN): infinities on both sides cancel nowhere.",
                        line);
  auto too_large = [&](const std::string& what, const char* why) {
    throw SemanticError(
        "Semantic Error: " + what + " in the constraint '" + text() + "' is too large for the solvers (" + why + ").",
        line);
  };
  if (std::isfinite(rhs) && std::fabs(rhs) >= kSolverInfinity)
    too_large("the constant " + float_repr(rhs),
              "they read 1e20 and more as infinite; write infinity for no bound, or scale the model");
  for (const auto& [name, a] : l->coefs)
    if (!(std::fabs(a) <= kSolverLargestEntry))
      too_large("the coefficient " + float_repr(a) + " of " + name_of(name), "at most 1e15; scale the model");
}

void check_objective_values(const Inputs& in, const Value& expression) {
  std::optional<Linear> lin = linear_of(in, expression, Value::new_map());
  if (!lin) return;
  for (const auto& [name, a] : lin->coefs)
    if (!std::isfinite(a) || std::fabs(a) >= kSolverInfinity)
      throw SemanticError(
          "Semantic Error: the objective coefficient " + float_repr(a) + " of column " + str_repr(name) + " is " +
              (std::isnan(a) ? std::string("undefined (NaN)") : "too large: solvers read 1e20 and more as infinite") +
              ".",
          std::nullopt);
  if (!std::isfinite(lin->constant) || std::fabs(lin->constant) >= kSolverInfinity)
    throw SemanticError(
        "Semantic Error: the objective's constant " + float_repr(lin->constant) + " is " +
            (std::isnan(lin->constant) ? std::string("undefined (NaN)") : "infinite or too large for the solvers") +
            ".",
        std::nullopt);
}

}  // namespace tarvo::gurobi
