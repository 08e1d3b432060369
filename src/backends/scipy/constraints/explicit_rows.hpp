// The direct way of a top-level constraint whose sides are sums of
// constants and constant multiples of variables (indices constant too):
// straight to its sparse row, as the general way would write it.
#pragma once

#include "backends/scipy/compiled_terms.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;
struct BuildState;

class ExplicitRows {
 public:
  explicit ExplicitRows(Generator& g);
  // Writes the row of `constr` and returns true, or returns false having
  // written nothing (the constraint is then the dispatcher's).
  bool emit(BuildState& state, const Value& constr);

 private:
  Generator& g_;
  bool enabled_;
  Value outer_;
  SlotValues slots_;
};

}  // namespace tarvo::scipy
