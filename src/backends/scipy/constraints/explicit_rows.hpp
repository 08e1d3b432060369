// The direct way of a top-level constraint whose sides are sums of
// constants and constant multiples of variables (indices constant too):
// straight to its sparse row, as the general way would write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backends/scipy/column_index.hpp"
#include "backends/scipy/compiled/rows.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "common/value.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

struct BuildState;

class ExplicitRows {
 public:
  explicit ExplicitRows(const FormParts& g);
  // Writes the row of `constr` and returns true, or returns false having
  // written nothing (the constraint is then the dispatcher's).
  bool emit(BuildState& state, const Value& constr);
  // Whether rows now take the direct way (once one row took the compiled way).
  bool direct_ready() const { return enabled_ && compiled_any_; }
  // The columns of an indexed variable as the compiled rows take them, or null.
  const ColumnIndex::Block* block_of(const std::string& name);

 private:
  bool direct(BuildState& state, const Value& constr);
  bool side(const Value& node, double sign, TermList& out, double& constant, int depth);
  bool factor(const Value& node, std::optional<int64_t>& column, double& constant);
  std::optional<int64_t> cell_column(const Value& node);

  FormParts g_;
  bool enabled_;
  bool compiled_any_ = false;
  Value outer_;
  SlotValues slots_;
  std::unordered_map<std::string, const ColumnIndex::Block*> blocks_;
  // The two operands' terms at each depth of a side; never reallocated mid-walk.
  std::vector<std::pair<TermList, TermList>> scratch_;
  TermList lhs_, rhs_;
  std::vector<std::pair<int64_t, double>> row_;
};

}  // namespace tarvo::scipy
