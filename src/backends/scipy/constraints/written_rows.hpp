// Rows written out (common/written_rows.hpp) straight from the parsed
// model's block to sparse rows: each as the direct way of explicit_rows.hpp
// writes the constraint node it stands for, bit for bit, without the node.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backends/scipy/compiled/loop_values.hpp"
#include "backends/scipy/form_parts.hpp"
#include "common/written_rows.hpp"

namespace tarvo::scipy {

class ExplicitRows;
struct BuildState;

class WrittenRows {
 public:
  WrittenRows(const FormParts& g, const RowBlock& block, ExplicitRows& explicit_rows);
  // Writes row `r` and returns true, or returns false having written
  // nothing (its node then goes the way of any constraint).
  bool emit(BuildState& state, uint32_t r);

 private:
  bool side(uint32_t first, uint32_t count, TermList& out, double& constant);
  bool leaf(const RowBlock::Term& t, TermList& out, double& constant);
  std::optional<int64_t> cell_column(const RowBlock::Term& t);

  FormParts g_;
  const RowBlock& b_;
  ExplicitRows& explicit_;
  TermList lhs_, rhs_, level_[2], right_;
  std::vector<std::pair<int64_t, double>> row_;
};

}  // namespace tarvo::scipy
