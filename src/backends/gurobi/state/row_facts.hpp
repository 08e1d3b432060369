// What the model's rows and data tell, worked out once: intervals of what is
// no decision variable, the bounds the linear rows imply, the truths they fix.
#pragma once

#include <compare>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/value.hpp"
#include "model/interval.hpp"

namespace tarvo::gurobi {

struct Generator;

// A comparison by the maps of its two sides and its operator: one model's
// comparisons may share their sides' maps (`d[2] > 2` and `d[2] == 2`).
struct ComparisonKey {
  const void* left;
  const void* right;  // (none: a truth of logic, `left` its own node)
  std::string op;
  auto operator<=>(const ComparisonKey&) const = default;
};

struct RowFacts {
  // Intervals of what is no decision variable, worked out once per name: a
  // loop variable over every range a loop of that name runs over, data over
  // every number it holds.
  std::unordered_map<std::string, std::optional<Interval>> loop_intervals, data_intervals;
  // The integrality tolerance the script sets: the smallest any switched
  // row of the model asked for (none while no row is switched).
  std::optional<double> int_feas_tol;
  // Set where an indicator constraint stands in for a big-M row that no
  // integrality tolerance holds below its gap: switched as tightly as that.
  bool tight_indicators = false;
  // Bounds of scalar decision variables implied by the model's linear rows
  // (worked out once, before the first row is written).
  std::unordered_map<std::string, double> implied_lbs, implied_ubs;
  // Bounds that also follow from the truths those rows fix (a truth held at
  // 1 holds its comparison, a count held at 0 fails every term): only a
  // big-M reads them. A bound that holds at every point of the model makes a
  // sound big-M whatever it came from; but a comparison decided by a bound
  // that came from itself would no longer be written, and its bound lost.
  std::unordered_map<std::string, double> switch_lbs, switch_ubs;
  // Set while a big-M is read: the bounds of a name include those above.
  bool reading_big_m = false;
  // Bounds a disjunction that must hold implies (the hull of its branches'),
  // by the variable or cell they bound, with its node: the script sets them
  // on the variables, as they may decide the very comparisons they came from.
  struct HullBound {
    Value node;
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
  };
  std::map<std::string, HullBound> hull_bounds;
  // Set when those rows alone leave no point: the model is infeasible
  // whatever a switched row says, so any big-M will do.
  bool rows_leave_no_point = false;
  // Truths of comparisons the model's rows fix (a count that must be 0, a
  // truth a row forces to 1), by the maps of the comparison's two sides
  // and its operator.
  std::map<ComparisonKey, bool> fixed_truths;
  // Truths of logic (and, or, not, =>) the rows fix, by the map of the node.
  std::map<const void*, bool> fixed_logic;
  // While the rows are read for their bounds: how many more loop values
  // (instances of a forall's rows, terms of a sum) may be written out.
  size_t unroll_budget = 0;
  // The interval every cell of a family a pattern of indices reaches takes
  // (`u[m]["a"]` over any m), by the pattern: what the rows imply for each
  // cell, read once per pass of the rows.
  std::unordered_map<std::string, std::optional<Interval>> cell_hulls;
  // While a consequent is read under its antecedent: the one variable or
  // cell the antecedent compares, and the region it leaves it.
  std::optional<std::pair<std::string, Interval>> narrowed;
};

RowFacts& row_facts(Generator& g);
const RowFacts& row_facts(const Generator& g);

}  // namespace tarvo::gurobi
