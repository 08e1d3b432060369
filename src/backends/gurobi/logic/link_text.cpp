#include "backends/gurobi/logic/link_text.hpp"

#include <cmath>

#include "common/pyrepr.hpp"

namespace tarvo::gurobi {

namespace {

// A whole number without a decimal point, as the rows read best.
std::string number_text(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return float_repr(v);
}

// `c * name` after other terms: " + name", " - name", " + 2 * name".
std::string next_term(double c, const std::string& name) {
  const double m = std::fabs(c);
  return (c < 0 ? " - " : " + ") + (m == 1.0 ? name : number_text(m) + " * " + name);
}

std::string first_term(double c, const std::string& name) {
  const std::string t = next_term(c, name);
  return c < 0 ? "-" + t.substr(3) : t.substr(3);
}

}  // namespace

std::string link_row_text(const LinkRow& row, const std::string& result, const std::vector<std::string>& operands) {
  if (row.sense == LinkSense::Eq) {
    std::string text = row.result == 1.0 ? result : number_text(row.result) + " * " + result;
    for (size_t i = 0; i < operands.size(); ++i)
      if (row.operands[i] != 0.0) text += next_term(row.operands[i], operands[i]);
    return text + " == " + number_text(row.rhs);
  }
  // result * z <= rhs - sum(c x), over the result's coefficient (1 in every link).
  const double scale = row.result;
  const bool le = (row.sense == LinkSense::Le) == (scale > 0);
  const double rhs = row.rhs / scale;
  std::string expr;
  if (rhs > 0) expr = number_text(rhs);
  for (size_t i = 0; i < operands.size(); ++i) {
    if (row.operands[i] == 0.0) continue;
    const double c = -row.operands[i] / scale;
    expr += expr.empty() ? first_term(c, operands[i]) : next_term(c, operands[i]);
  }
  if (rhs < 0) expr += expr.empty() ? number_text(rhs) : " - " + number_text(-rhs);
  if (expr.empty()) expr = "0";
  return result + (le ? " <= " : " >= ") + expr;
}

}  // namespace tarvo::gurobi
