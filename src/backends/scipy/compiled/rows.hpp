// Comparisons of a loop body compiled as general linear rows, written per
// combination into the build state (rows.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/scipy/compiled/terms.hpp"
#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct BuildState;

// One comparison of a loop body compiled as a general linear row: both sides
// compiled and nothing about the comparison that another encoding would
// claim. `emit` writes the row of one combination, exactly as the general
// linear row would, or returns false (nothing written) for the caller to
// dispatch the constraint as usual. Its first row normalises the node in
// the caller's tree as the dispatcher does (sides out of their parentheses),
// so that later messages and builds read the node the tree walk leaves.
class CompiledRow {
 public:
  static std::optional<CompiledRow> compile(const EvalParts& g, const Value& constr,
                                            const std::vector<std::string>& iterators, const Value& outer);
  bool emit(const EvalParts& g, BuildState& state, SlotValues& slots);

 private:
  CompiledRow(CompiledTerms l, CompiledTerms r, char op, Value node)
      : left_(std::move(l)), right_(std::move(r)), op_(op), node_(std::move(node)) {}
  CompiledTerms left_, right_;
  char op_;  // '=' (==), '<' (<=), '>' (>=)
  Value node_;              // the constraint node, shared with the caller's tree
  bool normalised_ = false;
  TermList lhs_, rhs_;
  std::vector<std::pair<int64_t, double>> row_;
};

// The row of a comparison `op` ('=' ==, '<' <=, '>' >=) between two sides
// read as a compiled row reads them, pushed as the general row would push
// it; false, having pushed nothing, where the general row must decide
// (a column outside the problem, a value the solvers cannot take, a huge
// coefficient). `row` is room for the entries.
bool push_side_row(const ColumnModel& columns, BuildState& state, const TermList& lhs, double lc, const TermList& rhs,
                   double rc, char op, std::vector<std::pair<int64_t, double>>& row);

}  // namespace tarvo::scipy
