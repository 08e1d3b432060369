// Compiled rows (rows.hpp): which comparisons of a loop body compile, and the
// row of one combination written as the general linear row writes it.
#include "backends/scipy/compiled/rows.hpp"

#include <cmath>

#include "backends/scipy/build_state.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/constraints/form_operands.hpp"
#include "backends/scipy/constraints/forms_counts.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/sparse_rows.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "common/solver_numbers.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

std::optional<CompiledRow> CompiledRow::compile(const EvalParts& g, const Value& constr,
                                                const std::vector<std::string>& iterators, const Value& outer) {
  if (!constr.is_map() || kind_of(constr) != node_kind::kConstraint) return std::nullopt;
  const Value* op = constr.get("op");
  const Value* left = constr.get("left");
  const Value* right = constr.get("right");
  if (!op || !op->is_str() || !left || !right) return std::nullopt;
  const std::string& o = op->as_str();
  char code = o == "==" ? '=' : o == "<=" ? '<' : o == ">=" ? '>' : 0;
  if (!code) return std::nullopt;
  // A variable against a number also bounds the variable: the dispatcher's.
  auto var_like = [](const Value& n) {
    std::string_view k = kind_of(n);
    return k == node_kind::kName || k == node_kind::kIndexedName;
  };
  if ((var_like(*left) && kind_of(*right) == node_kind::kNumber) ||
      (var_like(*right) && kind_of(*left) == node_kind::kNumber))
    return std::nullopt;
  // Comparisons an encoding of 0/1 columns claims stay the dispatcher's: an
  // integer or boolean variable alone on a side of "==", and a boolean
  // variable related to anything but the name of a variable that is not boolean.
  auto discrete = [&g](const Value& n) {
    std::string_view k = kind_of(n);
    const Value* name = k == node_kind::kName ? n.get("value") : k == node_kind::kIndexedName ? n.get("name") : nullptr;
    if (!name || !name->is_str()) return false;
    for (const Value& d : model_input(g).decls.find_all(*name, nullptr)) {
      std::string_view dt = kind_of(d);
      const Value* t = d.get("var_type");
      if ((dt == node_kind::kDvar || dt == node_kind::kDvarIndexed) &&
          !(t && t->is_str() && t->as_str().rfind("float", 0) == 0))
        return true;
    }
    return false;
  };
  const Value lu = nodes::unwrap_parens(*left), ru = nodes::unwrap_parens(*right);
  if (code == '=') {
    if (discrete(*left) || discrete(*right) || discrete(lu) || discrete(ru)) return std::nullopt;
  } else {
    const bool lb = is_boolean_var_node(g, *left), rb = is_boolean_var_node(g, *right);
    if (lb != rb) {
      const Value& other = lb ? ru : lu;
      if (!var_like(other) || is_boolean_var_node(g, other)) return std::nullopt;
    } else if (!lb && is_boolean_var_node(g, lu) && is_boolean_var_node(g, ru)) {
      return std::nullopt;
    }
  }
  std::optional<CompiledTerms> l = CompiledTerms::compile_side(g, *left, iterators, outer);
  if (!l) return std::nullopt;
  std::optional<CompiledTerms> r = CompiledTerms::compile_side(g, *right, iterators, outer);
  if (!r) return std::nullopt;
  return CompiledRow(std::move(*l), std::move(*r), code, constr);
}

bool CompiledRow::emit(const EvalParts& g, BuildState& state, SlotValues& slots) {
  double lc = 0.0, rc = 0.0;
  if (!left_.side(g, slots, lhs_, lc) || !right_.side(g, slots, rhs_, rc)) return false;
  if (!push_side_row(g, state, lhs_, lc, rhs_, rc, op_, row_)) return false;
  if (!normalised_) {
    FormOperands w{node_.at("left"), node_.at("right"), node_.get_or("op", Value())};
    normalise_comparison_node(node_, w);
    normalised_ = true;
  }
  return true;
}

bool push_side_row(const ColumnModel& columns, BuildState& state, const TermList& lhs, double lc, const TermList& rhs,
                   double rc, char op, std::vector<std::pair<int64_t, double>>& row) {
  const int64_t width = static_cast<int64_t>(columns.var_names.size());
  row.clear();
  for (const auto& [key, coef] : lhs.entries) {
    const int64_t col = key_column(key);
    if (col < 0 || col >= width) return false;
    row.emplace_back(col, coef);
  }
  for (const auto& [key, coef] : rhs.entries) {
    const int64_t col = key_column(key);
    if (col < 0 || col >= width) return false;
    row.emplace_back(col, -coef);
  }
  row = row_from_terms(std::move(row));
  const double rhs_value = rc - lc;
  // Values the solvers cannot take: the general row refuses them with the constraint.
  if (!std::isfinite(rhs_value) || std::fabs(rhs_value) >= kSolverInfinity) return false;
  // (a huge coefficient goes the general way, which may tighten the row)
  for (const auto& e : row)
    if (!(std::fabs(e.second) < kDominantCoefficient)) return false;
  if (op == '=') {
    push_sparse_row(state, row, Value::real(rhs_value), true);
  } else if (op == '<') {
    push_sparse_row(state, row, Value::real(rhs_value), false);
  } else {
    for (auto& e : row) e.second = -e.second;
    push_sparse_row(state, row, Value::real(-rhs_value), false);
  }
  return true;
}

}  // namespace tarvo::scipy
