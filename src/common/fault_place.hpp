// Faults of the caller's input marked with where the work is. The layer that
// knows the places (the model's build places) makes one current while it
// works on it; faults found below it, in any layer, carry its text and line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/value.hpp"

namespace tarvo {

class FaultPlace {
 public:
  virtual ~FaultPlace() = default;
  // "constraint 3 'capacity'", "the declaration of 'x'"
  virtual std::string text() const = 0;
  // The input line the place stands on, when known.
  virtual std::optional<int64_t> line() const = 0;
};

// The place current on this thread; null outside any.
const FaultPlace* current_fault_place();
void set_current_fault_place(const FaultPlace* place);

// " (in constraint 3 'capacity')", " (in the declaration of 'x' at line 4)",
// or empty outside any place.
std::string where_text();
// A SemanticError for a fault of the model or its data found here: the text
// followed by the place, with the place's line when there is one.
SemanticError model_fault(const std::string& what);
// The same as a DataFault: for faults met where Python would raise a
// built-in error, which the forgiving steps must keep treating as such.
DataFault data_fault(const std::string& what);

}  // namespace tarvo
